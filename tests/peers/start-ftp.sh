#!/usr/bin/env bash
# Starts Debian's pyftpdlib on a free loopback port for the tests, in <peer_root>/ftp: its own
# served folder and log, one user with a per-run password, write access. Its passive replies name
# 127.0.0.2 (the server's NAT-address setting) while it listens on 127.0.0.1 only, so a client
# that trusts the address in a passive reply fails every transfer: each transfer test shows that
# data goes to the control connection's peer. Prints the export lines the tests read and writes
# <peer_root>/stop-ftp.sh.
#   tests/peers/start-ftp.sh <peer_root>
set -euo pipefail
root=${1:?peer folder}
dir="$root/ftp"
mkdir -p "$dir/files"
chmod 755 "$root" "$dir" "$dir/files"

# Debian's interpreter: a python3 earlier on PATH (pyenv) lacks the distribution's modules.
python=/usr/bin/python3
"$python" -c 'import pyftpdlib' 2>/dev/null || { echo "start-ftp: pyftpdlib is not installed (package python3-pyftpdlib)" >&2; exit 1; }

user=zorvyn-ftp
password=$(openssl rand -hex 12)
port=$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

# The password reaches the server through its command line only inside this folder's start file,
# readable by its owner alone.
umask 077
cat > "$dir/run.sh" <<RUN
#!/bin/sh
exec "$python" -m pyftpdlib -i 127.0.0.1 -p $port -w -d "$dir/files" -u $user -P $password -n 127.0.0.2
RUN
umask 022
setsid sh "$dir/run.sh" >"$dir/ftp.log" 2>&1 </dev/null &
echo $! >"$dir/ftp.pid"

for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.05
done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "start-ftp: pyftpdlib did not start; see $dir/ftp.log" >&2; exit 1; }

cat > "$root/stop-ftp.sh" <<STOP
#!/usr/bin/env bash
[ -f "$dir/ftp.pid" ] && kill "\$(cat "$dir/ftp.pid")" 2>/dev/null || true
STOP

echo "export ZORVYN_TEST_FTP_HOST=127.0.0.1 ZORVYN_TEST_FTP_PORT=$port ZORVYN_TEST_FTP_USER=$user" \
     "ZORVYN_TEST_FTP_PASSWORD=$password ZORVYN_TEST_FTP_ROOT=$dir/files"
