#!/usr/bin/env bash
# Installs the Debian packages that building and testing Knappwerk need, and the
# German locale that the number-format tests read. Runs apt-get only when
# something is missing; uses sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
  clang libclang-rt-14-dev
  xdg-utils
  locales            # to generate de_DE.UTF-8
  fonts-dejavu-extra # the italic face of the window's title strip
  desktop-file-utils # the menu entry's test
  xvfb xauth openbox xdotool wmctrl x11-utils
  imagemagick        # tools/screenshots.sh
  chromium python3 fonts-dejavu-core   # the browser test
  postgresql-doc-15 debian-reference-en # real pages for it and the benchmarks
)

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  # sudo drops the environment, so the setting goes through env.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Named in /etc/locale.gen, so that a later locale-gen keeps it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  "${sudo[@]}" sh -c '
    sed -i "s/^# *\(de_DE\.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^de_DE\.UTF-8 UTF-8" /etc/locale.gen || echo "de_DE.UTF-8 UTF-8" >> /etc/locale.gen
    locale-gen'
fi
