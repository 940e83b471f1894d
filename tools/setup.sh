#!/usr/bin/env bash
# Installs the Debian packages that Knappwerk needs. `tools/setup.sh run` (the
# default) installs what building and running the two programs take;
# `tools/setup.sh test` adds what the tests, the sanitizer build, the fuzzing and
# the pictures take, and the German locale that the number-format tests read.
# Runs apt-get only when something is missing; uses sudo when not root.
set -euo pipefail

purpose=${1:-run}
case "$purpose" in
  run | test) ;;
  *)
    echo "usage: tools/setup.sh [run|test]" >&2
    exit 2
    ;;
esac

# Configuring the project looks for every library its targets use, the tests' too.
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  libxkbcommon-dev   # Qt's configuration looks for it ("Could NOT find XKB" otherwise)
  qt6-tools-dev qt6-l10n-tools # the English translation: lupdate and lrelease
  zlib1g-dev libbrotli-dev     # the dry run's compressed sizes
  xdg-utils          # opening files and finding the text editor
  fonts-dejavu-core fonts-dejavu-extra # the window's face and the title strip's italic
)
if [ "$purpose" = test ]; then
  packages+=(
    clang libclang-rt-14-dev   # the fuzz targets and LeakSanitizer
    locales            # to generate de_DE.UTF-8
    desktop-file-utils # the menu entry's test
    xvfb xauth openbox xdotool wmctrl x11-utils   # the window manager test
    imagemagick        # tools/screenshots.sh
    chromium python3   # the browser test
    chromium-sandbox   # chromium's sandbox where user namespaces are switched off
    postgresql-doc-15 debian-reference-en # real pages for it and the benchmarks
  )
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
locale=false
if [ "$purpose" = test ] && ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  locale=true
fi

# Without sudo, say what root has to do instead of "sudo: command not found".
if [ ${#sudo[@]} -gt 0 ] && ! command -v sudo >/dev/null &&
  { [ ${#missing[@]} -gt 0 ] || $locale; }; then
  echo "tools/setup.sh needs root, and sudo is not installed. As root, run" >&2
  [ ${#missing[@]} -eq 0 ] || echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
  $locale && echo "  and generate the locale de_DE.UTF-8 (dpkg-reconfigure locales)" >&2
  echo "or install sudo, then run this again." >&2
  exit 1
fi

if [ ${#missing[@]} -gt 0 ]; then
  # sudo drops the environment, so the setting goes through env.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Named in /etc/locale.gen, so that a later locale-gen keeps it.
if $locale; then
  "${sudo[@]}" sh -c '
    sed -i "s/^# *\(de_DE\.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^de_DE\.UTF-8 UTF-8" /etc/locale.gen || echo "de_DE.UTF-8 UTF-8" >> /etc/locale.gen
    locale-gen'
fi
