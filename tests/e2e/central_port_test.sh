#!/usr/bin/env bash
# The central service that scripts/demo.sh and scripts/screens.sh start
# (scripts/central.sh) listens on a port of four digits, which the console's
# port box shows whole, also when the first port is taken, and answers there.
#   central_port_test.sh BIN_DIR
set -euo pipefail
bin=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d)
. "$root/scripts/central.sh"
first_pid=""
finish() {
  stop_central
  if [ -n "$first_pid" ]; then kill "$first_pid" 2>/dev/null || true; wait "$first_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap finish EXIT

mkdir -p "$dir/one" "$dir/two"
start_central "$bin" "$dir/one"
first_pid=$central_pid
first_port=$central_port
start_central "$bin" "$dir/two"
second_port=$central_port
for p in "$first_port" "$second_port"; do
  if ! [[ "$p" =~ ^[1-9][0-9]{3}$ ]]; then
    echo "FAIL: port «$p» is not of four digits" >&2
    exit 1
  fi
  wsdl=$(curl -sf --max-time 30 "http://127.0.0.1:$p/syncservice/syncservices.asmx?wsdl" || true)
  if [[ "$wsdl" != *SyncServices* ]]; then
    echo "FAIL: nothing answers as SyncServices on port $p" >&2
    exit 1
  fi
done
if [ "$first_port" = "$second_port" ]; then
  echo "FAIL: the second service took the first one's port $first_port" >&2
  exit 1
fi
echo "ok: ports $first_port and $second_port"
