#!/usr/bin/env bash
# The man pages format without a single warning from man, at two widths.
#   tests/man_pages_test.sh PAGE...
set -euo pipefail
command -v man >/dev/null || { echo "man is not installed"; exit 77; }
status=0
for page in "$@"; do
  for width in 80 120; do
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null)"
    if [[ -n "$warnings" ]]; then
      echo "$page at width $width:"
      echo "$warnings"
      status=1
    fi
  done
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^NAME' ||
    { echo "$page does not render"; status=1; }
done
exit "$status"
