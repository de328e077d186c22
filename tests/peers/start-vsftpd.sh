#!/usr/bin/env bash
# Starts vsftpd on a free loopback port for the tests, in <peer_root>/vsftpd: its own config, log,
# pid and empty chroot folder; the system's /etc/vsftpd.conf is not read. A local test user of its
# own (a system user made for this run, shell /bin/sh so PAM admits it, removed again on stop) gets a
# per-run password and, as its home, a served folder in the peer folder: runs side by side on one
# machine never change each other's login. Needs root: vsftpd checks local logins through PAM.
# Prints the export lines the tests read and writes <peer_root>/stop-vsftpd.sh.
#   tests/peers/start-vsftpd.sh <peer_root>
set -euo pipefail
root=${1:?peer folder}
dir="$root/vsftpd"
mkdir -p "$dir/empty" "$dir/files"
chmod 755 "$root" "$dir" "$dir/empty"

vsftpd_bin=$(command -v vsftpd || echo /usr/sbin/vsftpd)
[ -x "$vsftpd_bin" ] || { echo "start-vsftpd: vsftpd is not installed (package vsftpd)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "start-vsftpd: needs root (local users log in through PAM)" >&2; exit 1; }

user="zorvyn-ftp-$(openssl rand -hex 4)"
useradd --system --no-create-home --shell /bin/sh "$user"
password=$(openssl rand -hex 12)
echo "$user:$password" | chpasswd
# vsftpd enters the home folder at login: point it at this run's served folder.
usermod --home "$dir/files" "$user"
chown "$user" "$dir/files"
chmod 755 "$dir/files"

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
port=$(free_port)
# A second server on the same files that ends idle sessions after 2 s, for the tests of a session
# the server dropped.
idle_port=$(free_port)

cat > "$dir/vsftpd.conf" <<CFG
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$dir/files
chroot_local_user=NO
userlist_enable=NO
pasv_enable=YES
pasv_address=127.0.0.1
seccomp_sandbox=NO
secure_chroot_dir=$dir/empty
xferlog_enable=NO
vsftpd_log_file=$dir/vsftpd.log
dual_log_enable=NO
use_localtime=NO
CFG
chmod 600 "$dir/vsftpd.conf"
sed -e "s/^listen_port=.*/listen_port=$idle_port/" -e "s|^vsftpd_log_file=.*|vsftpd_log_file=$dir/vsftpd-idle.log|" \
  "$dir/vsftpd.conf" >"$dir/vsftpd-idle.conf"
echo "idle_session_timeout=2" >>"$dir/vsftpd-idle.conf"
chmod 600 "$dir/vsftpd-idle.conf"

setsid "$vsftpd_bin" "$dir/vsftpd.conf" >"$dir/stderr.log" 2>&1 </dev/null &
echo $! >"$dir/vsftpd.pid"
setsid "$vsftpd_bin" "$dir/vsftpd-idle.conf" >"$dir/stderr-idle.log" 2>&1 </dev/null &
echo $! >"$dir/vsftpd-idle.pid"

for p in "$port" "$idle_port"; do
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then break; fi
    sleep 0.05
  done
  (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "start-vsftpd: vsftpd did not start; see $dir/stderr*.log" >&2; exit 1; }
done

cat > "$root/stop-vsftpd.sh" <<STOP
#!/usr/bin/env bash
for f in "$dir/vsftpd.pid" "$dir/vsftpd-idle.pid"; do
  [ -f "\$f" ] && kill "\$(cat "\$f")" 2>/dev/null || true
done
userdel "$user" 2>/dev/null || true
STOP

echo "export ZORVYN_TEST_VSFTPD_HOST=127.0.0.1 ZORVYN_TEST_VSFTPD_PORT=$port ZORVYN_TEST_VSFTPD_USER=$user" \
     "ZORVYN_TEST_VSFTPD_PASSWORD=$password ZORVYN_TEST_VSFTPD_ROOT=$dir/files" \
     "ZORVYN_TEST_VSFTPD_IDLE_PORT=$idle_port"
