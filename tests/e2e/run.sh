#!/usr/bin/env bash
# Runs the end-to-end tests against the real program in a real window: Xvfb + openbox, and
# WebKitWebDriver driving the program started with --automation.
#   tests/e2e/run.sh <zorvyn executable> <folder for screenshots> [test files...]
set -euo pipefail
# Each run gets its own D-Bus session and keyring: window tests run side by side, and the remembered
# vault password is one keyring item that two programs would otherwise overwrite for each other.
if [ -z "${ZORVYN_E2E_BUS:-}" ]; then ZORVYN_E2E_BUS=1 exec dbus-run-session -- bash "$0" "$@"; fi
exe=${1:?executable}
out=${2:?output folder}
here=$(cd "$(dirname "$0")" && pwd)
shift 2
tests=("$@")
[ ${#tests[@]} -gt 0 ] || tests=("$here"/*.e2e.mjs)
mkdir -p "$out"
work=$(mktemp -d /tmp/zorvyn-e2e.XXXXXX)
pids=()
# Processes that still run with the private home once the tests are done (a program the driver
# started and is still closing, the shell of its terminal writing its history as it hangs up, its
# web processes, the keyring daemon) would write into the folder while it is removed; they are ended
# first, and a folder that still cannot go never fails the run.
home_users() {
  local p
  for p in $(grep -lsFxz "HOME=$work/home" /proc/[0-9]*/environ | cut -d/ -f3); do
    [ "$p" != $$ ] && [ -e "/proc/$p" ] && echo "$p"
  done
}
cleanup() {
  set +e
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  local left
  for i in $(seq 50); do
    left=$(home_users)
    [ -n "$left" ] || break
    # An interactive shell ignores TERM.
    [ "$i" = 10 ] && kill -KILL $left 2>/dev/null
    kill $left 2>/dev/null; sleep 0.1
  done
  [ -z "$left" ] || echo "still running with the test home: $(ps -o pid=,comm= -p "${left//$'\n'/,}" | tr '\n' ' ')"
  rm -rf "$work" || echo "could not remove $work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Xvfb picks a free display itself and writes its number once it listens, so window tests can run
# side by side without racing for a display.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=$(head -n 1 "$work/display")
[ -n "$display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$display"
openbox >"$work/openbox.log" 2>&1 & pids+=($!)
port=$(free_port)
# A private home for the program (its config, data and webview profile); the driver starts the
# program, so it must see it.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_STATE_HOME="$work/home/.local/state" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Started after HOME is private, so its keyring files live in the run's own folder.
echo -n zorvyn-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# No GPU here (Mesa on the CPU): the program then draws without WebKit's compositor by itself, as it
# does for a user without one; nothing here turns the compositor off behind its back.
export LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=0
WebKitWebDriver --port="$port" --host=127.0.0.1 >"$work/driver.log" 2>&1 & pids+=($!)
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

status=0
ZORVYN_EXE="$exe" ZORVYN_E2E_OUT="$out" WEBDRIVER_PORT="$port" node --test --test-concurrency=1 "${tests[@]}" || status=$?
if [ $status -ne 0 ]; then echo "--- WebKitWebDriver log"; tail -n 40 "$work/driver.log"; fi
exit $status
