#!/usr/bin/env bash
# Makes the README's pictures from the real window under Xvfb with openbox:
# docs/pictures/main_window.png (the window on a folder of pages, two selected)
# and docs/pictures/summary.png (the summary after compacting them), in German, and
# the same in English as main_window_en.png and summary_en.png.
# Usage: tools/screenshots.sh [PROGRAM]; without one it builds build/bin/knappwerk.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ge 1 ]; then
  program=$(realpath "$1")
else
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target knappwerk >/dev/null
  program=$PWD/build/bin/knappwerk
fi
command -v import >/dev/null || {
  echo "ImageMagick's import is not installed (tools/setup.sh test installs it)" >&2
  exit 1
}
source tools/x_session.sh
StartXSession 1024x768x24 || exit 1
pictures=$PWD/docs/pictures
mkdir -p "$pictures"

work=$(mktemp -d /tmp/knappwerk.XXXXXX)
trap 'rm -rf "$work"; StopXSession' EXIT

Page() {  # name, title: an indented page as editors write them
  printf '<html>\r\n  <head>\r\n    <title>%s</title>\r\n  </head>\r\n  <body>\r\n' "$2"
  for paragraph in 1 2 3 4 5 6; do
    printf '    <p>\r\n      %s, Absatz %s:\r\n      <b>Text</b>   mit   Leerraum.\r\n    </p>\r\n' \
      "$2" "$paragraph"
  done
  printf '  </body>\r\n</html>\r\n'
}

# The two pictures with the user's locale `locale` (its numbers, its language), their
# names ending in `suffix`.
Shoot() {
  local locale=$1 suffix=$2
  rm -rf "${work:?}"/*
  # A copy of the program keeps its settings file beside it, away from the build's.
  mkdir -p "$work/bin" "$work/web/bilder" "$work/web/css"
  cp "$program" "$work/bin/knappwerk"
  # Without tooltips, so that none covers the picture; the status bar shows the hint.
  printf '[Options]\r\nPath=%s\r\nHints=0\r\n' "$work/web" >"$work/bin/knappwerk.ini"
  Page index.html Startseite >"$work/web/index.html"
  Page kontakt.html Kontakt >"$work/web/kontakt.html"
  Page impressum.html Impressum >"$work/web/impressum.html"
  Page produkte.htm Produkte >"$work/web/produkte.htm"
  Page neuigkeiten.shtml Neuigkeiten >"$work/web/neuigkeiten.shtml"

  # The locale need not be installed: the language comes from LANGUAGE.
  env -u LC_ALL -u LC_MESSAGES LANG="$locale" LANGUAGE="${locale%%_*}" \
    "$work/bin/knappwerk" 2>/dev/null &
  started=$!
  window=$(WaitForWindow '^Knappwerk 1\.0' "$started")
  read -r x y width height <<<"$(WaitForFrame "$window" "* * 530 402")"
  # Picture of the frame and what lies on it, as the screen shows it.
  Take() { import -window root -crop "${width}x${height}+$x+$y" +repage -strip "$pictures/$1"; }
  Click() { xdotool mousemove --window "$window" "$@" click 1; }

  # Rows are 16 px high from the list's top at 61 px; the list starts at 243 px.
  Click 300 69                            # impressum.html
  xdotool keydown shift; Click 300 85; xdotool keyup shift   # and index.html
  xdotool mousemove --window "$window" 400 200
  sleep 1
  Take "main_window$suffix.png"

  Click 45 14                             # BtnOptimize
  for ((tries = 0; tries < 100; tries++)); do
    xdotool search --onlyvisible --pid "$started" --name '^Knappwerk$' >/dev/null && break
    sleep 0.1
  done
  sleep 1
  Take "summary$suffix.png"
  xdotool key Return
  wmctrl -i -c "$window"
  wait "$started"
}

Shoot de_DE.UTF-8 ""
Shoot en_GB.UTF-8 _en
ls -l "$pictures"
