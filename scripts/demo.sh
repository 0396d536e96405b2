#!/usr/bin/env bash
# Installs what is missing, builds, lays out a fresh demo installation in
# ./demo, starts the central-service stand-in with its synchronisation server
# on loopback (stopped again when this script ends) and runs the main job: a
# whole synchronisation session started from the console.
#
# On a display the host runs interactively (menu 数据同步 -> 数据同步, then
# the console's start button). Without
# one it runs in the scripted mode with tests/e2e/scripts/whole_road.json and
# prints the transcript.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"

bin="$root/build/bin"
demo="$root/demo"
rm -rf "$demo"
mkdir -p "$demo"

# The central service and its synchronisation server on ports that the
# system picks; the program names them on its standard output.
"$bin/vorel-central" --state "$demo/central-state.db" --host 127.0.0.1 --port 0 --sync-port 0 \
  >"$demo/central.out" 2>"$demo/central.err" &
central_pid=$!
stop_central() {
  kill "$central_pid" 2>/dev/null || true
  wait "$central_pid" 2>/dev/null || true
}
trap stop_central EXIT

port=""
for _ in $(seq 1 200); do
  port=$(sed -n 's#.*SyncServices at http://127\.0\.0\.1:\([0-9]*\)/.*#\1#p' "$demo/central.out")
  [ -n "$port" ] && break
  if ! kill -0 "$central_pid" 2>/dev/null; then
    echo "demo: the central-service stand-in did not start:" >&2
    cat "$demo/central.err" >&2
    exit 1
  fi
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "demo: the central-service stand-in named no port" >&2
  exit 1
fi
cat "$demo/central.out"

"$bin/vorel-install" "$demo" --center "127.0.0.1:$port"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: starting the host; choose 数据同步 -> 数据同步 and press the console's start button"
  "$bin/vorel" --install "$demo"
  exit $?
fi

# No display: the scripted mode. The script's clock starts at the machine's
# time, which is also the synchronisation server's, so that the session's
# clock check finds the clock right.
now=$(date '+%Y-%m-%d %H:%M:%S')
sed "s/@NOW@/$now/" tests/e2e/scripts/whole_road.json >"$demo/whole_road.json"
status=0
QT_QPA_PLATFORM=offscreen "$bin/vorel" --install "$demo" --script "$demo/whole_road.json" \
  --transcript "$demo/transcript.json" || status=$?
if [ -f "$demo/transcript.json" ]; then
  cat "$demo/transcript.json"
  echo
fi
echo "demo: archives in $demo/c/Kestrin/DBBak:"
ls -1 "$demo/c/Kestrin/DBBak"
if [ "$status" -eq 0 ]; then
  echo "demo: the session ran to its end (transcript: $demo/transcript.json)"
else
  echo "demo: the scripted session did not match (exit status $status)" >&2
fi
exit "$status"
