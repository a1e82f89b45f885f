#!/usr/bin/env bash
# One start of the demo launcher, watched. Called by scripts/demo, on the user's display or inside
# xvfb-run. With DEMO_CAPTURE=1 it takes the screenshots, closes the window as a window manager does and
# checks that the launcher and the engine ended; otherwise it waits for the user to close the window.
# Every observation goes to $DEMO_OUT/marks.txt as "<epoch-ms> <name> [<value>]"; notes for the user go
# to descriptor 9, which the caller points at its own output (the rest of the session's chatter does not).
#
# Reads: DEMO_LAUNCHER DEMO_HOME DEMO_RUNTIME_DIR DEMO_OUT DEMO_PY DEMO_CAPTURE DEMO_PACE_SECONDS
#        DEMO_DIST_LOG DEMO_ARCHIVE_PATH DEMO_ENGINE_PORT
set -euo pipefail
helpers=$(cd "$(dirname "$0")" && pwd)
marks=$DEMO_OUT/marks.txt
engine_log=$DEMO_HOME/.local/share/dev.quillory.desktop/logs/server.log

now_ms() { date +%s%3N; }
mark() { echo "$(now_ms) $*" >> "$marks"; }
note() { echo "demo: $*" >&9; }
py() { "$DEMO_PY" "$@"; }

launcher_pid=
launcher_alive() { [[ -n $launcher_pid ]] && kill -0 "$launcher_pid" 2>/dev/null; }
# Waits up to $1 seconds for the command to succeed, checking five times a second; gives up early
# when the launcher has ended, since nothing it was to do will happen then.
wait_until() {
  local deadline=$(( $(now_ms) + $1 * 1000 )); shift
  while (( $(now_ms) < deadline )); do
    "$@" && return 0
    launcher_alive || { "$@" && return 0; return 1; }
    sleep 0.2
  done
  return 1
}
sleep_until_ms() {
  local delay=$(( $1 - $(now_ms) ))
  (( delay > 0 )) && sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
  return 0
}
screenshot() { import -window root "$1" 2>>"$DEMO_OUT/screenshots.err"; }
# True when the part of the picture in the geometry is not all one colour: something was drawn there.
drawn() {
  local spread
  spread=$(convert "$1" -crop "$2" +repage -colorspace gray -format '%[fx:standard_deviation]' info: 2>/dev/null) || return 1
  [[ -n $spread && $spread != 0 ]]
}
# Pictures are taken as PPM, pixels and a plain header only, so equal pictures are equal files.
same_picture() { cmp -s "$1" "$2"; }
keep() { convert "$1" "$DEMO_OUT/$2" 2>>"$DEMO_OUT/screenshots.err"; }
# The launcher page draws its icon, name and progress in the middle of the window; the engine's page
# has its header in the top strip, where the launcher page has nothing.
readonly launcher_content=640x240+320+300 engine_header=640x80+0+0

cleanup() {
  # Only the launcher this script started; its engine follows it when its standard input closes.
  if launcher_alive; then kill "$launcher_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The launcher gets its own home, data, state and runtime folders; everything else it needs from the
# session (display, fonts, GSettings schemas) stays as it is.
launcher_env=(env "HOME=$DEMO_HOME"
  "XDG_DATA_HOME=$DEMO_HOME/.local/share" "XDG_STATE_HOME=$DEMO_HOME/.local/state"
  "XDG_CONFIG_HOME=$DEMO_HOME/.config" "XDG_CACHE_HOME=$DEMO_HOME/.cache"
  "XDG_RUNTIME_DIR=$DEMO_RUNTIME_DIR")
# X11 looks for its cookie in $HOME and Wayland for its socket in $XDG_RUNTIME_DIR: keep the user's.
if [[ -z ${XAUTHORITY:-} && -n ${HOME:-} && -f $HOME/.Xauthority ]]; then
  launcher_env+=("XAUTHORITY=$HOME/.Xauthority")
fi
if [[ -n ${WAYLAND_DISPLAY:-} && $WAYLAND_DISPLAY != /* && -n ${XDG_RUNTIME_DIR:-} ]]; then
  launcher_env+=("WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY")
fi

mark launcher-started
started=$(now_ms)
"${launcher_env[@]}" "$DEMO_LAUNCHER" > "$DEMO_OUT/launcher.out" 2>&1 &
launcher_pid=$!

engine_stopped_check() {
  local engine_pid=$1
  if [[ -z $engine_pid ]]; then
    mark engine-unknown
  elif wait_until_engine_gone "$engine_pid"; then
    mark engine-stopped "$engine_pid"
  else
    mark engine-running "$engine_pid"
  fi
}
wait_until_engine_gone() {
  local deadline=$(( $(now_ms) + 15000 ))
  while (( $(now_ms) < deadline )); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.2
  done
  return 1
}
engine_pid() { py "$helpers/port_users.py" listening "$DEMO_ENGINE_PORT" 2>/dev/null | head -n1 || true; }

if [[ $DEMO_CAPTURE != 1 ]]; then
  note "the launcher is running (pid $launcher_pid); close its window to end the demo"
  engine=
  # Remember the engine while it runs, to check afterwards that it stopped with the launcher.
  while launcher_alive; do
    [[ -n $engine ]] || engine=$(engine_pid)
    sleep 0.5
  done
  status=0
  wait "$launcher_pid" || status=$?
  mark launcher-exited "$status"
  engine_stopped_check "$engine"
  exit 0
fi

if window=$(py "$helpers/x11_window.py" wait-shown "$launcher_pid" 120); then
  mark window-shown "$window"
else
  note "the launcher's window did not appear within 120 s"
fi

manifest_done() { py "$helpers/demo_logs.py" request-finished "$DEMO_DIST_LOG" /manifest-linux-x64.json "$started" >/dev/null; }
archive_done() { py "$helpers/demo_logs.py" request-finished "$DEMO_DIST_LOG" "$DEMO_ARCHIVE_PATH" "$started" >/dev/null; }
engine_listening() { py "$helpers/demo_logs.py" engine-listening "$engine_log" "$started" >/dev/null; }
page_requested() { py "$helpers/port_users.py" connected "$DEMO_ENGINE_PORT" WebKit >/dev/null; }

# The archive follows the manifest at once and takes the pace to arrive: from halfway through it, the
# first picture in which the launcher page has drawn itself shows the progress. A busy machine may draw
# late; then the last picture taken before the download ended is kept.
shots=$(mktemp -d "${TMPDIR:-/tmp}/quillory-demo-shots.XXXXXX")
trap 'cleanup; rm -rf "$shots"' EXIT
if wait_until 60 manifest_done; then
  manifest_at=$(py "$helpers/demo_logs.py" request-finished "$DEMO_DIST_LOG" /manifest-linux-x64.json "$started")
  pace_ms=$("$DEMO_PY" -c "import sys; print(round(float(sys.argv[1]) * 1000))" "$DEMO_PACE_SECONDS")
  sleep_until_ms $(( manifest_at + pace_ms / 2 ))
else
  note "the launcher did not fetch the manifest within 60 s"
fi
download_shot=
while screenshot "$shots/downloading.ppm"; do
  if archive_done; then
    [[ -n $download_shot ]] || { download_shot=late; keep "$shots/downloading.ppm" 1-downloading.png; }
    break
  fi
  keep "$shots/downloading.ppm" 1-downloading.png
  download_shot=taken
  drawn "$shots/downloading.ppm" "$launcher_content" && break
  launcher_alive || break
  sleep 0.3
done
case $download_shot in
  taken) mark download-screenshot ;;
  late) mark download-screenshot late ;;
esac

# The engine's page: the window asks the engine for it, draws it, and fills in what the launcher
# reports through the bridge. The picture is taken once the part of the window that $1 names shows
# something and two pictures in a row are the same.
settled_picture() {
  screenshot "$shots/page.ppm" || return 1
  if drawn "$shots/page.ppm" "$1" && [[ -f $shots/previous.ppm ]] && same_picture "$shots/previous.ppm" "$shots/page.ppm"; then
    return 0
  fi
  mv "$shots/page.ppm" "$shots/previous.ppm"
  sleep 0.2
  return 1
}
startup_failed() { grep -q '\]\[ERROR\] startup failed: ' "$DEMO_OUT/launcher.out" 2>/dev/null; }
engine_up_or_failed() { engine_listening || startup_failed; }
if wait_until 120 engine_up_or_failed && ! startup_failed; then
  if wait_until 60 page_requested; then
    mark page-requested
    if wait_until 60 settled_picture "$engine_header"; then
      mark page-drawn
      keep "$shots/page.ppm" 2-engine-page.png && mark page-screenshot
    else
      note "the window did not finish drawing the engine's page within 60 s"
    fi
  else
    note "the window did not request the engine's page within 60 s"
  fi
elif startup_failed; then
  note "the launcher reported a start-up failure; the screenshot shows its error page"
  wait_until 30 settled_picture "$launcher_content" && keep "$shots/page.ppm" 2-error-page.png && mark error-screenshot
else
  note "the engine did not start within 120 s; the screenshot shows what the window shows instead"
fi
if [[ ! -f $DEMO_OUT/2-engine-page.png && ! -f $DEMO_OUT/2-error-page.png ]] && screenshot "$shots/page.ppm"; then
  keep "$shots/page.ppm" 2-engine-page.png && mark page-screenshot
fi

engine=$(engine_pid)
if launcher_alive; then
  mark close-sent
  py "$helpers/x11_window.py" close "$launcher_pid" >/dev/null || note "the launcher had no window to close"
  wait_until 30 bash -c "! kill -0 $launcher_pid 2>/dev/null" || note "the launcher did not exit within 30 s of the close request"
fi
if launcher_alive; then
  mark launcher-exited still-running
  exit 0
fi
status=0
wait "$launcher_pid" || status=$?
mark launcher-exited "$status"
engine_stopped_check "$engine"
