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

# The central service on a port of four digits (the console's port box holds
# four), its synchronisation server on a port that the system picks.
. scripts/central.sh
trap stop_central EXIT
start_central "$bin" "$demo" || exit 1
port=$central_port
cat "$demo/central.out"

# The database password and key are made at random and kept in the
# installation's secrets file only; to choose them, give --secrets-file FILE
# or --secrets-stdin (never --pwd/--dbkey: a command line is readable by every
# local user).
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
