#!/usr/bin/env bash
# Starts an OpenSSH sshd on a free loopback port for the tests, in <peer_root>/sshd: its own host
# keys, config, log and pid file. A test user (created once as a system user when we run as root)
# gets a per-run password and an ed25519 key. Prints the export lines the tests read and writes
# <peer_root>/stop-sshd.sh. Tests may append their own public keys to $ZORVYN_TEST_SSH_AUTHORIZED_KEYS.
# ZORVYN_SSHD_SFTP, when set, is the command of the "sftp" subsystem (a test's own server);
# ZORVYN_SSHD_EXTRA holds more configuration lines (";" between them), e.g. a cipher list.
#   tests/peers/start-sshd.sh <peer_root>
set -euo pipefail
root=${1:?peer folder}
dir="$root/sshd"
mkdir -p "$dir"
chmod 755 "$root" "$dir"

sshd_bin=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd_bin" ] || { echo "start-sshd: sshd is not installed (package openssh-server)" >&2; exit 1; }

user=zorvyn-test
if [ "$(id -u)" -eq 0 ]; then
  id "$user" >/dev/null 2>&1 || useradd --system --create-home --shell /bin/sh "$user"
  # One password per machine, kept root-only: peers of parallel runs share the system user, and a
  # fresh password per run would lock the earlier runs out.
  pwfile=/var/lib/zorvyn-test/ssh-password
  if [ ! -s "$pwfile" ]; then
    mkdir -p "$(dirname "$pwfile")" && chmod 700 "$(dirname "$pwfile")"
    (umask 077; openssl rand -hex 12 > "$pwfile.$$" && mv "$pwfile.$$" "$pwfile")
  fi
  password=$(cat "$pwfile")
  echo "$user:$password" | chpasswd
  mkdir -p /run/sshd && chmod 755 /run/sshd
else
  # Without root no user can be created or given a password: key logins as ourselves only.
  user=$(id -un)
  password=
  echo "start-sshd: not root; password logins are unavailable" >&2
fi

[ -f "$dir/host_ed25519" ] || ssh-keygen -q -t ed25519 -N '' -C zorvyn-test-host -f "$dir/host_ed25519"
[ -f "$dir/host_rsa" ] || ssh-keygen -q -t rsa -b 3072 -N '' -C zorvyn-test-host -f "$dir/host_rsa"
[ -f "$dir/user_ed25519" ] || ssh-keygen -q -t ed25519 -N '' -C zorvyn-test-user -f "$dir/user_ed25519"
cp "$dir/user_ed25519.pub" "$dir/authorized_keys"
chmod 644 "$dir/authorized_keys"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

cat > "$dir/sshd_config" <<CFG
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_ed25519
HostKey $dir/host_rsa
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers $user
UsePAM no
StrictModes no
AllowTcpForwarding yes
GatewayPorts clientspecified
PermitTunnel no
X11Forwarding no
PrintMotd no
LogLevel VERBOSE
Subsystem sftp ${ZORVYN_SSHD_SFTP:-internal-sftp}
CFG
[ -z "${ZORVYN_SSHD_EXTRA:-}" ] || tr ';' '\n' <<<"$ZORVYN_SSHD_EXTRA" >> "$dir/sshd_config"

"$sshd_bin" -t -f "$dir/sshd_config"
"$sshd_bin" -f "$dir/sshd_config" -E "$dir/sshd.log"

for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.05
done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "start-sshd: sshd did not start; see $dir/sshd.log" >&2; exit 1; }

cat > "$root/stop-sshd.sh" <<STOP
#!/usr/bin/env bash
[ -f "$dir/sshd.pid" ] && kill "\$(cat "$dir/sshd.pid")" 2>/dev/null || true
STOP

echo "export ZORVYN_TEST_SSH_HOST=127.0.0.1 ZORVYN_TEST_SSH_PORT=$port ZORVYN_TEST_SSH_USER=$user" \
     "ZORVYN_TEST_SSH_PASSWORD=$password ZORVYN_TEST_SSH_KEY=$dir/user_ed25519" \
     "ZORVYN_TEST_SSH_HOST_KEY_PUB=$dir/host_ed25519.pub ZORVYN_TEST_SSH_AUTHORIZED_KEYS=$dir/authorized_keys"
