#!/usr/bin/env bash
# Starts MariaDB (mariadbd) on a temporary datadir under the peer root, on a free loopback port, with
# a test account whose password is generated here. No TLS: the tests check that TLS "require" is
# refused by a server without it. Prints the ZORVYN_TEST_MYSQL_* exports; writes stop-mariadb.sh.
set -euo pipefail
root=${1:?peer folder}
dir="$root/mariadb"
mkdir -p "$dir"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password=$(openssl rand -hex 16)
user=zt
sock="$dir/mysqld.sock"
self=$(id -un)

mariadb-install-db --no-defaults --datadir="$dir/data" --user="$self" \
  --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 \
  || { cat "$dir/install.log" >&2; exit 1; }
mariadbd --no-defaults --datadir="$dir/data" --socket="$sock" --port="$port" --bind-address=127.0.0.1 \
  --skip-name-resolve --user="$self" --pid-file="$dir/mysqld.pid" --log-error="$dir/error.log" \
  --innodb-flush-log-at-trx-commit=0 --innodb-buffer-pool-size=64M --max-connections=200 \
  </dev/null >/dev/null 2>&1 &
pid=$!

ok=
for _ in $(seq 1 120); do
  if mariadb --no-defaults -S "$sock" -u root -e 'select 1' >/dev/null 2>&1; then ok=1; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.25
done
[ -n "$ok" ] || { cat "$dir/error.log" >&2; kill "$pid" 2>/dev/null || true; exit 1; }

mariadb --no-defaults -S "$sock" -u root -e \
  "CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password'; GRANT ALL ON *.* TO '$user'@'127.0.0.1' WITH GRANT OPTION;"

cat >"$root/stop-mariadb.sh" <<STOP
#!/usr/bin/env bash
kill $pid 2>/dev/null || exit 0
for _ in \$(seq 1 100); do kill -0 $pid 2>/dev/null || exit 0; sleep 0.1; done
kill -9 $pid 2>/dev/null || true
STOP
echo "export ZORVYN_TEST_MYSQL_HOST=127.0.0.1 ZORVYN_TEST_MYSQL_PORT=$port ZORVYN_TEST_MYSQL_USER=$user ZORVYN_TEST_MYSQL_PASSWORD=$password"
