#!/usr/bin/env bash
# Runs the built program under Xvfb with openbox, as users run it: the captions
# the window manager shows, the stored size over three start-close cycles, the
# minimum and the centring, all measured on the frame (the outer size). Every wait
# is for a state of the display or the program, with a deadline far above what a
# loaded machine or a sanitizer build needs.
# Usage: window_manager_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/../../tools/x_session.sh"
StartXSession 1280x1024x24
readonly screen_width=1280 screen_height=1024

failures=0
Check() {  # description, actual, expected
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: got '$2', expected '$3'"
    failures=$((failures + 1))
  fi
}

# The program reads and writes the settings file beside itself: give it a copy of its own.
work="$x_session_dir/work"
mkdir -p "$work/bin" "$work/site"
cp "$1" "$work/bin/knappwerk"
settings="$work/bin/knappwerk.ini"
printf '<p>\r\n  Seite  </p>\r\n' >"$work/site/page.html"
printf '[Options]\r\nPath=%s\r\n' "$work/site" >"$settings"

Stored() { tr -d '\r' <"$settings" | sed -n "s/^$1=//p" | head -n 1; }
# Once the program has read its settings, takes the window's out of the file, so
# that what is found there after the close was written by that run.
Forget() { printf '[Options]\r\nPath=%s\r\n' "$work/site" >"$settings"; }
Centred() { echo "$(((screen_width - $1) / 2)) $(((screen_height - $2) / 2)) $1 $2"; }

started=
Start() {
  "$work/bin/knappwerk" 2>"$x_session_dir/program.log" &
  started=$!
  window=$(WaitForWindow '^Knappwerk 1\.0' "$started") || {
    echo "FAIL: the main window did not appear: $(tail -n 5 "$x_session_dir/program.log")"
    exit 1
  }
}
Close() {
  wmctrl -i -c "$window"
  timeout 60 tail --pid="$started" -f /dev/null || {
    echo "FAIL: the program did not end"
    failures=$((failures + 1))
    kill "$started"
  }
  wait "$started"
  local status=$?
  [ "$status" -eq 0 ] || cat "$x_session_dir/program.log"
  Check "exit status" "$status" 0
}

# Three start-close cycles without touching the window: the first opens at the
# default outer size, each later one at what the one before stored, centred.
width=530 height=402
for cycle in 1 2 3; do
  Start
  Check "cycle $cycle: frame" "$(WaitForFrame "$window" "$(Centred $width $height)")" \
    "$(Centred $width $height)"
  [ "$cycle" = 1 ] && Check "main window caption" "$(WindowTitle "$window")" "Knappwerk 1.0"
  Forget
  Close
  Check "cycle $cycle: stored size" "$(Stored Width) $(Stored Height)" "$width $height"
  Check "cycle $cycle: stored position" "$(Stored Left) $(Stored Top) $width $height" \
    "$(Centred $width $height)"
  width=$(Stored Width) height=$(Stored Height)
done

# The window manager cannot make the frame smaller than 530 by 322.
Start
WaitForFrame "$window" "$(Centred $width $height)" >/dev/null
wmctrl -i -r "$window" -e 0,-1,-1,100,100
frame=$(WaitForFrame "$window" "* * 530 322")
Check "minimum outer size" "${frame#* * }" "530 322"

# The boxes carry their captions alone. The toolbar buttons lie 32 px right of the
# window's edge (the title strip), their centres 12 px into each 25 px button.
Click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
# A box or dialog is a dialog of the main window: its type, transient for the main
# window, and a fixed size with no maximise. Its Motif hints ask for no minimise
# either; openbox keeps minimising for every dialog whatever a program asks (a
# transient dialog is minimised with its window), so the allowed actions are not
# checked for it.
CheckDialog() {  # caption, window
  local type transient actions motif
  type=$(xprop -id "$2" -notype _NET_WM_WINDOW_TYPE | sed -n 's/^_NET_WM_WINDOW_TYPE = //p')
  transient=$(xprop -id "$2" -notype WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')
  actions=$(xprop -id "$2" -notype _NET_WM_ALLOWED_ACTIONS)
  motif=$(xprop -id "$2" -notype _MOTIF_WM_HINTS | sed -n 's/^_MOTIF_WM_HINTS = //p')
  Check "'$1' is a dialog" "${type%%,*}" "_NET_WM_WINDOW_TYPE_DIALOG"
  Check "'$1' is transient for the main window" "$((transient))" "$((window))"
  Check "'$1' cannot be maximised or resized" \
    "$(grep -oE '_NET_WM_ACTION_(MAXIMIZE_[A-Z]+|RESIZE)' <<<"$actions")" ""
  local flags functions decorations
  IFS=', ' read -r flags functions decorations _ <<<"$motif"
  # Functions 8 and 16 and decorations 32 and 64 are minimise and maximise.
  Check "'$1' asks for no minimise or maximise" \
    "$(((flags & 1) && !(functions & 24))) $(((flags & 2) && !(decorations & 96)))" "1 1"
}
CloseBox() {  # caption [key]: a new window of the program whose title is exactly the caption;
  # it is closed by its close box or answered with the key
  local box= candidate tries
  for ((tries = 0; tries < 300; tries++)); do
    for candidate in $(xdotool search --onlyvisible --pid "$started" --name "^$1" 2>/dev/null); do
      [ "$candidate" != "$window" ] && box=$candidate
    done
    [ -n "$box" ] && break
    sleep 0.1
  done
  if [ -n "$box" ]; then
    Check "caption of the box '$1'" "$(WindowTitle "$box")" "$1"
    CheckDialog "$1" "$box"
    if [ -n "${2:-}" ]; then
      xdotool windowactivate --sync "$box" key "$2" 2>/dev/null || xdotool key "$2"
    else
      wmctrl -i -c "$box"
    fi
    timeout 60 bash -c "while xwininfo -id $box >/dev/null 2>&1; do sleep 0.1; done"
  else
    echo "FAIL: no box '$1' appeared"
    failures=$((failures + 1))
  fi
}
Click 317 14  # BtnOptions
CloseBox "Einstellungen"
Click 260 69  # the first row of the file list
Click 193 14  # BtnDel; the box's close box answers No
CloseBox "Bestätigen"
Check "page kept after No" "$(cat "$work/site/page.html")" "$(printf '<p>\r\n  Seite  </p>\r\n')"
Click 45 14  # BtnOptimize: the summary in a plain box
CloseBox "Knappwerk"
Close

# Closed as soon as it appears, before or after the frame arrives, the window
# stores the same outer geometry: the one it was started with.
width=$(Stored Width) height=$(Stored Height)
Start
Forget
Close
Check "closed at once: stored geometry" \
  "$(Stored Left) $(Stored Top) $(Stored Width) $(Stored Height)" "$(Centred $width $height)"

# A stored size below the minimum opens at the minimum, and the minimum is stored.
Forget
printf '[Window]\r\nWidth=1\r\nHeight=1\r\n' >>"$settings"
Start
Check "from a size below the minimum: frame" \
  "$(WaitForFrame "$window" "$(Centred 530 322)")" "$(Centred 530 322)"
Forget
Close
Check "from a size below the minimum: stored size" "$(Stored Width) $(Stored Height)" "530 322"

[ "$failures" -eq 0 ] || exit 1
echo "passed"
