# Sourced by scripts/demo.sh and scripts/screens.sh: starts the central-service
# stand-in with its synchronisation server on loopback.
#
#   start_central BIN_DIR STATE_DIR [vorel-central options]
#
# The service listens on the first port from 8080 to 8099, then 9080 to 9099,
# that nothing answers on: a port of four digits, which the console's port box shows whole (the
# synchronisation server's port, which the service hands out itself, is
# picked by the system). Sets central_pid and central_port; stop_central
# stops the stand-in.
start_central() {
  local bin=$1 dir=$2 p
  shift 2
  central_pid=""
  central_port=""
  for p in $(seq 8080 8099) $(seq 9080 9099); do
    # A port that answers is taken (the stand-in shares a port with another
    # listener instead of failing, so a successful start proves nothing).
    if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then continue; fi
    "$bin/vorel-central" --state "$dir/central-state.db" --host 127.0.0.1 --port "$p" --sync-port 0 "$@" \
      >"$dir/central.out" 2>"$dir/central.err" &
    central_pid=$!
    for _ in $(seq 1 200); do
      if grep -q "SyncServices at http://127\.0\.0\.1:$p/" "$dir/central.out"; then
        central_port=$p
        return 0
      fi
      kill -0 "$central_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$central_pid" 2>/dev/null || true
    wait "$central_pid" 2>/dev/null || true
    central_pid=""
  done
  echo "the central-service stand-in found no free port:" >&2
  cat "$dir/central.err" >&2
  return 1
}

stop_central() {
  if [ -n "${central_pid:-}" ]; then
    kill "$central_pid" 2>/dev/null || true
    wait "$central_pid" 2>/dev/null || true
  fi
}
