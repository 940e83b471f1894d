#!/bin/bash
# The English translation file words/knappwerk_en.ts and Qt's lupdate, which reads
# the marked texts out of the sources.
#   translations.sh update LUPDATE   brings the file up to date: new texts come in
#                                    unfinished, texts no longer used go
#   translations.sh check LUPDATE    fails unless the file is current and every text
#                                    in it has its translation
set -euo pipefail
mode=$1
lupdate=$2
cd "$(dirname "$0")/.."
file=words/knappwerk_en.ts

run_lupdate() {
  "$lupdate" -silent -I . -tr-function-alias translate+=Tr -locations none -no-obsolete \
    core words cli gui -ts "$1"
}

case $mode in
  update)
    run_lupdate "$file"
    if grep -q 'type="unfinished"' "$file"; then
      echo "$file: translate the texts marked unfinished"
    fi
    ;;
  check)
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    cp "$file" "$scratch/current.ts"
    run_lupdate "$scratch/current.ts"
    if grep -q 'type="unfinished"' "$scratch/current.ts" || ! cmp -s "$scratch/current.ts" "$file"
    then
      echo "$file is not current: build the target update_translations and translate."
      diff "$file" "$scratch/current.ts" || true
      exit 1
    fi
    ;;
  *)
    echo "usage: translations.sh update|check LUPDATE" >&2
    exit 2
    ;;
esac
