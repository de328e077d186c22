#!/usr/bin/env bash
# Stops every peer started under the given peer folder: each start script leaves a stop-*.sh there.
root=${1:?peer folder}
for s in "$root"/stop-*.sh; do
  [ -e "$s" ] || continue
  bash "$s" || true
done
