#!/usr/bin/env bash
# Starts s3rver (an S3-compatible server that checks SigV4 signatures) on a free loopback port in
# its own folder under the peer root, with a fresh key pair, and prints the variables the S3
# integration tests read. Writes stop-s3.sh into the peer root.
set -euo pipefail
root=${1:?peer folder}
here=$(cd "$(dirname "$0")" && pwd)
dir="$root/s3"
mkdir -p "$dir/data"

if [ ! -d "$here/s3rver/node_modules" ]; then
  (cd "$here/s3rver" && npm ci --no-audit --no-fund --loglevel=error) >&2
fi

access_key="zorvyn-test-$(od -An -N4 -tx4 /dev/urandom | tr -d ' \n')"
secret_key="$(od -An -N20 -tx1 /dev/urandom | tr -d ' \n')"

# The legacy provider brings back DES, which s3rver's continuation tokens use; without it every
# truncated listing answers 500.
ZORVYN_S3RVER_ACCESS_KEY="$access_key" ZORVYN_S3RVER_SECRET_KEY="$secret_key" \
  node --openssl-legacy-provider --no-warnings "$here/s3rver/launch.js" \
  -d "$dir/data" -a 127.0.0.1 -p 0 --silent --no-vhost-buckets >"$dir/log" 2>&1 &
pid=$!
echo "$pid" >"$dir/pid"
printf 'kill %s 2>/dev/null || true\n' "$pid" >"$root/stop-s3.sh"

port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^S3rver listening on [^:]*:\([0-9]*\)$/\1/p' "$dir/log" | head -n 1)
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "[start-s3] s3rver did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
echo "export ZORVYN_TEST_S3_ENDPOINT=http://127.0.0.1:$port ZORVYN_TEST_S3_ACCESS_KEY=$access_key ZORVYN_TEST_S3_SECRET_KEY=$secret_key"
