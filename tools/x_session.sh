# A private X display (Xvfb) with a real window manager (openbox), for checks and
# pictures of the window as users see it. Source it, then call StartXSession; the
# display and the window manager end with the calling script.
#
# StartXSession exits with 77 (skipped) when the programs are missing or the
# display cannot start; tools/setup.sh test installs them.

x_session_programs=(Xvfb openbox xdotool wmctrl xprop xwininfo)

StartXSession() {
  local missing=() program
  for program in "${x_session_programs[@]}"; do
    command -v "$program" >/dev/null || missing+=("$program")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "skipped: ${missing[*]} not installed (tools/setup.sh test installs them)"
    exit 77
  fi
  x_session_dir=$(mktemp -d)
  trap StopXSession EXIT
  # -displayfd picks a free display and writes its number once the server is ready.
  Xvfb -displayfd 3 -screen 0 "${1:-1280x1024x24}" -nolisten tcp \
    3>"$x_session_dir/display" >"$x_session_dir/xvfb.log" 2>&1 &
  x_session_xvfb=$!
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    [ -s "$x_session_dir/display" ] && break
    kill -0 "$x_session_xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$x_session_dir/display" ]; then
    echo "skipped: Xvfb did not start: $(tail -n 3 "$x_session_dir/xvfb.log")"
    exit 77
  fi
  export DISPLAY=":$(head -n 1 "$x_session_dir/display")"
  openbox --sm-disable >"$x_session_dir/openbox.log" 2>&1 &
  x_session_wm=$!
  for ((tries = 0; tries < 100; tries++)); do
    wmctrl -m >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "skipped: openbox did not start: $(tail -n 3 "$x_session_dir/openbox.log")"
  exit 77
}

StopXSession() {
  [ -n "${x_session_wm:-}" ] && kill "$x_session_wm" 2>/dev/null
  [ -n "${x_session_xvfb:-}" ] && kill "$x_session_xvfb" 2>/dev/null
  wait 2>/dev/null
  [ -n "${x_session_dir:-}" ] && rm -rf "$x_session_dir"
  return 0
}

# The id of the first window whose title matches the regular expression $1 (of the
# process $2 when given), waiting up to 60 s; fails when none appears.
WaitForWindow() {
  local found
  if [ -n "${2:-}" ]; then
    found=$(timeout 60 xdotool search --sync --onlyvisible --pid "$2" --name "$1" 2>/dev/null)
  else
    found=$(timeout 60 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null)
  fi
  [ -n "$found" ] || return 1
  echo "${found%%$'\n'*}"
}

# The title the window manager shows for window $1. xprop writes characters beyond
# ASCII as octal escapes unless the locale is UTF-8, as it is not for a user with
# no LANG set.
WindowTitle() {
  LC_ALL=C.UTF-8 xprop -id "$1" -notype _NET_WM_NAME | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p'
}

# The frame (outer) geometry of window $1 as "X Y WIDTH HEIGHT": the client's
# geometry widened by the frame extents the window manager announces.
FrameGeometry() {
  local info x y width height extents left right top bottom
  info=$(xwininfo -id "$1")
  x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  width=$(sed -n 's/^ *Width: *//p' <<<"$info")
  height=$(sed -n 's/^ *Height: *//p' <<<"$info")
  extents=$(xprop -id "$1" -notype _NET_FRAME_EXTENTS | sed -n 's/^_NET_FRAME_EXTENTS = //p')
  IFS=', ' read -r left right top bottom <<<"${extents:-0, 0, 0, 0}"
  echo "$((x - left)) $((y - top)) $((width + left + right)) $((height + top + bottom))"
}

# Waits up to 30 s until FrameGeometry of window $1 matches the glob $2 ("* * 530 322"
# for a size alone); prints the last one.
WaitForFrame() {
  local geometry tries
  for ((tries = 0; tries < 300; tries++)); do
    geometry=$(FrameGeometry "$1")
    # shellcheck disable=SC2053
    [[ "$geometry" == $2 ]] && break
    sleep 0.1
  done
  echo "$geometry"
}
