#!/usr/bin/env bash
# Starts PostgreSQL 15 on a free loopback port with TLS (self-signed) and a generated password, in its
# own folder under the peer root. Prints the ZORVYN_TEST_PG_* exports; writes stop-postgres.sh.
# The server runs as an unprivileged account (postgres refuses root): the distribution's "postgres"
# account when present, else a system account "zorvyn-pg" created here once.
set -euo pipefail
root=${1:?peer folder}
bindir=$(ls -d /usr/lib/postgresql/15/bin 2>/dev/null || dirname "$(command -v pg_ctl)")
dir="$root/postgres"
mkdir -p "$dir"

run_as=()
if [ "$(id -u)" = 0 ]; then
  user=postgres
  if ! id "$user" >/dev/null 2>&1; then
    user=zorvyn-pg
    id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  fi
  chmod o+x "$root"  # the server account must reach its folder; nothing else is opened to it
  chown "$user" "$dir"
  run_as=(runuser -u "$user" --)
fi

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
password=$(openssl rand -hex 16)
pg_user=zorvyn
umask 077
printf '%s\n' "$password" >"$dir/pwfile"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -keyout "$dir/server.key" -out "$dir/server.crt" >/dev/null 2>&1
[ ${#run_as[@]} -eq 0 ] || chown "$user" "$dir/pwfile" "$dir/server.key" "$dir/server.crt"

"${run_as[@]}" "$bindir/initdb" -D "$dir/data" -U "$pg_user" -A scram-sha-256 --pwfile="$dir/pwfile" \
  -E UTF8 --locale=C >"$dir/initdb.log" 2>&1
rm -f "$dir/pwfile"
"${run_as[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
  -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c ssl=on -c ssl_cert_file=$dir/server.crt -c ssl_key_file=$dir/server.key -c max_connections=60 -c fsync=off" \
  start >"$dir/pg_ctl.log" 2>&1 || { cat "$dir/server.log" >&2; exit 1; }

# pg_ctl -w returns once the server accepts connections; confirm over TCP with the password.
for _ in $(seq 1 60); do
  PGPASSWORD=$password psql -X -q -h 127.0.0.1 -p "$port" -U "$pg_user" -d postgres -c 'select 1' \
    >/dev/null 2>&1 && break
  sleep 0.25
done
# A database named after the user, as clients connect to it when they name none.
PGPASSWORD=$password psql -X -q -h 127.0.0.1 -p "$port" -U "$pg_user" -d postgres \
  -c "CREATE DATABASE $pg_user" >/dev/null

cat >"$root/stop-postgres.sh" <<STOP
#!/usr/bin/env bash
${run_as[*]} "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
STOP
echo "export ZORVYN_TEST_PG_HOST=127.0.0.1 ZORVYN_TEST_PG_PORT=$port ZORVYN_TEST_PG_USER=$pg_user ZORVYN_TEST_PG_PASSWORD=$password"
