#!/usr/bin/env bash
# Makes a screenshot of each window of the module as an operator sees it: on
# a virtual X display (Xvfb) with a window manager (openbox), the host
# started interactively on demo installations and driven with the keyboard
# and the mouse (xdotool), each window captured with its frame (ImageMagick).
#
#   scripts/screens.sh [OUT_DIR]      (default ./screens)
#
# SCREENS_DISPLAY chooses the X display (default :92); SCREENS_KEEP=1 keeps
# the installations and logs. Installs what is
# missing (scripts/setup.sh screens) and builds first. The pictures are
# named by step and window class (01_w_main.png, 02_w_halvoryhro.png ...):
# among them the console at its opening with its focus, the help window,
# the restore's file dialog in DBBak and w_mesg during a backup.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh screens
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja
cmake --build build -j "${JOBS:-8}"

bin="$root/build/bin"
out=$(mkdir -p "${1:-$root/screens}" && cd "${1:-$root/screens}" && pwd)
work=$(mktemp -d)
display=${SCREENS_DISPLAY:-:92}
export DISPLAY=$display
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

. scripts/central.sh
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "${SCREENS_KEEP:-}" ]; then echo "screens: the installations are kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
  echo "screens: $*" >&2
  import -window root "$out/failed.png" 2>/dev/null || true
  echo "screens: the screen at that moment: $out/failed.png" >&2
  exit 1
}

# ----------------------------------------------------------------- display
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done
xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb did not start on $display"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

# ----------------------------------------------------------------- helpers
# wait_window TITLE_REGEX [SECONDS]: the id of the visible window with that
# title, once it is there.
wait_window() {
  local id
  for _ in $(seq 1 $((${2:-10} * 10))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  fail "no window titled /$1/ appeared"
}
# wait_gone WINDOW_ID: until the window is no longer mapped.
wait_gone() {
  for _ in $(seq 1 100); do
    xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
    xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || return 0
    sleep 0.1
  done
  fail "window $1 did not close"
}
# shot WINDOW_ID NAME: the window with its frame.
shot() {
  sleep 0.4  # let the window manager and the window finish painting
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  import -frame -window "$1" "$out/$2.png" 2>/dev/null || import -window root "$out/$2.png"
  echo "screens: $out/$2.png"
}
# click WINDOW_ID X Y W H: clicks the middle of a control given in layout
# units (the module's 7/32 and 1/4 pixel per unit).
click() {
  local x=$((($2 + $4 / 2) * 7 / 32)) y=$((($3 + $5 / 2) / 4))
  xdotool mousemove --window "$1" "$x" "$y" click 1
}
# menu INDEX: the main window's menu INDEX (0 系统, 1 数据同步, 2 系统维护)
# opened from the keyboard, its first entry chosen after DOWNS more moves.
menu() {
  key "$main" alt
  sleep 0.3
  for _ in $(seq 1 "$1"); do xdotool key Right; done
  xdotool key Down
  for _ in $(seq 1 "${2:-0}"); do xdotool key Down; done
  xdotool key Return
}
# start_host NAME CENTRAL_PORT [vorel-install options]: a fresh installation
# with its central service, and the host on it; sets main.
start_host() {
  local name=$1 port=$2
  shift 2
  "$bin/vorel-install" "$work/$name" --center "127.0.0.1:$port" "$@" >"$work/$name.install.log"
  "$bin/vorel" --install "$work/$name" >"$work/$name.host.log" 2>&1 &
  host_pid=$!
  pids+=($host_pid)
  main=$(wait_window '^Kestrin社区管理信息系统' 20)
}
stop_host() {
  kill "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
}
# central NAME [vorel-central options]: a central service of its own.
central() {
  local name=$1
  shift
  mkdir -p "$work/central-$name"
  start_central "$bin" "$work/central-$name" "$@" || fail "no central service"
  pids+=($central_pid)
}
# key WINDOW_ID KEY...: keys typed into the window, made active first.
key() {
  local id=$1
  shift
  xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
  sleep 0.2
  xdotool key "$@"
}
# press_yes WINDOW_ID: answers the question box with its first button (是)
# from the keyboard; the preselected button is the second (否).
press_yes() {
  key "$1" shift+Tab
  sleep 0.2
  xdotool key space
}

# ------------------------------------------------------------ a whole session
# The central service answers its first call after three seconds, so that
# the please-wait box w_msg can be seen.
central main --scenario GetVorelVersion=delay:3000
start_host main "$central_port"
shot "$main" 01_w_main

menu 1
console=$(wait_window '^数据同步$')
shot "$console" 02_w_halvoryhro  # at its opening: the focus on 修改设置 (tab 60)
key "$console" alt+m  # 修改设置(&M): the address unlocked
shot "$console" 03_w_halvoryhro_unlocked

click "$console" 279 692 398 96  # cb_netcondition
survey=$(wait_window '^网络状况调查$')
shot "$survey" 04_w_netcondition
click "$survey" 1170 572 279 96  # cb_exit
wait_gone "$survey"

click "$console" 1111 692 279 96  # cb_help: the help window at 数据上传
help=$(wait_window '^帮助$')
shot "$help" 05_help_window
key "$help" alt+F4
wait_gone "$help"

click "$console" 754 692 279 96  # p_halvoryro
question=$(wait_window '^提示$')
shot "$question" 06_question
press_yes "$question"
sleep 1.5  # the opening checks wait for the service's first answer: w_msg
import -window root "$out/07_w_msg.png"
echo "screens: $out/07_w_msg.png"
done_box=$(wait_window '^信息提示$' 60)
shot "$done_box" 08_backup_message
key "$done_box" Return
session=$(wait_window '^数据同步状态显示$')
shot "$session" 09_w_dbsync
click "$session" 905 1336 279 96  # cb_ok
wait_gone "$session"
click "$console" 1467 692 279 96  # p_close
wait_gone "$console"

menu 2
backup=$(wait_window '^备份与恢复$')
shot "$backup" 10_w_dbbackup
# 恢复系统数据库: the question, then the file dialog, opened into DBBak
# where the session's archive pair lies.
click "$backup" 1463 400 398 72  # shl_6
question=$(wait_window '^提示$')
press_yes "$question"
dialog=$(wait_window '^确认要恢复')
key "$dialog" D B B a k Return
sleep 1
# The name box's completion list, left open by the typing, goes first.
key "$dialog" Escape
sleep 0.7
xwininfo -id "$dialog" 2>/dev/null | grep -q IsViewable || fail "the file dialog closed too early"
shot "$dialog" 11_file_dialog_DBBak
# Escape cancels the dialog.
for _ in 1 2 3; do
  xwininfo -id "$dialog" 2>/dev/null | grep -q IsViewable || break
  key "$dialog" Escape
  sleep 0.7
done
wait_gone "$dialog"
click "$backup" 1486 972 279 96  # cb_close
wait_gone "$backup"
stop_host

# ------------------------------------------------------------ w_mesg
# A paired backup of a resource database of 600 MB: while it is written the
# host's please-wait box w_mesg (named by its text) stands over the backup
# window. The host is held (SIGSTOP) for the picture and let go again.
central backup
"$bin/vorel-install" "$work/backup" --center "127.0.0.1:$central_port" >"$work/backup.install.log"
sqlite3 "$work/backup/c/Kestrin/data/vorelres.db" \
  "CREATE TABLE screens_filler(b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) INSERT INTO screens_filler SELECT randomblob(1000000) FROM n;"
"$bin/vorel" --install "$work/backup" >"$work/backup.host.log" 2>&1 &
host_pid=$!
pids+=($host_pid)
main=$(wait_window '^Kestrin社区管理信息系统' 20)
menu 2
backup=$(wait_window '^备份与恢复$')
click "$backup" 837 400 407 72  # shl_5
held=
for _ in $(seq 1 400); do
  if [ -n "$(xdotool search --onlyvisible --name '^正在备份数据$' 2>/dev/null)" ]; then
    kill -STOP "$host_pid"
    held=1
    break
  fi
  sleep 0.01
done
[ -n "$held" ] || fail "w_mesg did not appear during the backup"
sleep 0.3
import -window root "$out/12_w_mesg_backup.png"
echo "screens: $out/12_w_mesg_backup.png"
kill -CONT "$host_pid"
done_box=$(wait_window '^数据备份成功$' 60)
key "$done_box" Return
stop_host

# --------------------------------------- a central offset above the local one
# The opening checks refuse with the one box that has an empty title.
central ahead --offset 3201=999999
start_host ahead "$central_port"
menu 1
console=$(wait_window '^数据同步$')
click "$console" 754 692 279 96
question=$(wait_window '^提示$')
press_yes "$question"
wait_gone "$question"
refusal=$(wait_window '^ $' 20)
shot "$refusal" 13_offset_refusal
stop_host

# ------------------------------------------------------------ the queue
# The service puts the office in the queue with three offices ahead.
central queue --scenario 'GetServerPort=answer::7@3' --scenario 'GetSortId=answer::3'
start_host queue "$central_port"
menu 1
console=$(wait_window '^数据同步$')
click "$console" 754 692 279 96
question=$(wait_window '^提示$')
press_yes "$question"
wait_gone "$question"
queue=$(wait_window '^数据同步等待$' 20)
shot "$queue" 14_w_syncsort
stop_host

echo "screens: done; the pictures are in $out"
