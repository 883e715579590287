#!/usr/bin/env bash
# The packer's bash completion, run as bash runs it: COMP_WORDS and
# COMP_CWORD set, the function called, COMPREPLY compared (sorted). Beyond
# the archive it offers the archive's entries, level by level, from the
# program's "list -1".
#   tests/completion_test.sh COMPLETION_FILE PACK_PROGRAM
set -euo pipefail
completion="$1" program="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/in/gfx/ui" "$scratch/in/with space"
for file in a.txt readme.md gfx/logo.bmp gfx/ui/button.png "with space/my file.txt"; do
  printf '%s\n' "$file" >"$scratch/in/$file"
done
(cd "$scratch/in" && "$program" create ../data.res a.txt readme.md gfx "with space" >/dev/null)
cd "$scratch"
export PATH="$(dirname "$program"):$PATH"
# Completion runs in the interactive shell, without -e or -u.
set +eu
# shellcheck disable=SC1090
source "$completion"

status=0
# check EXPECTED CWORD WORD...: completing word CWORD of the command line
# gives EXPECTED, the offers sorted and each followed by "|".
check() {
  local expected="$1" got
  COMP_CWORD="$2"
  shift 2
  COMP_WORDS=(quenvadrix-pack "$@")
  COMPREPLY=()
  _quenvadrix_pack quenvadrix-pack 2>"$scratch/stderr"
  got="$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' '|')"
  [[ "$got" == "|" ]] && got=""
  if [[ "$got" != "$expected" || -s "$scratch/stderr" ]]; then
    echo "FAILED: $* (word $COMP_CWORD): got '$got', expected '$expected'"
    cat "$scratch/stderr"
    status=1
  fi
}

# The archive's entries, "/" between folders, one level at a time.
check 'a.txt|gfx/|readme.md|with space/|' 3 list data.res ''
check 'gfx/logo.bmp|gfx/ui/|' 3 list data.res gfx/
check 'gfx/ui/|' 3 list data.res gfx/u
check 'gfx/ui/button.png|' 3 list data.res "'gfx\\ui\\"
check 'gfx/ui/button.png|' 5 delete -v data.res a.txt gfx/ui/
# Names with spaces, however the word is quoted so far.
check 'with space/|' 3 list data.res 'with\ sp'
check 'with space/my file.txt|' 3 verify data.res "'with space/m"
check 'with space/my file.txt|' 3 list data.res '"with space/my'
# Options and their values are skipped to find the archive.
check 'readme.md|' 5 x -C out data.res r
check 'readme.md|' 6 extract -O cp1252 -- data.res r
check 'a.txt|' 4 list -1 data.res a
# update --as: the archive's entries, the archive before or after it.
check 'gfx/logo.bmp|' 5 update data.res new.bin --as gfx/l
check 'a.txt|gfx/|readme.md|with space/|' 3 update --as '' data.res new.bin
# No archive, no entries, no word on stderr.
check '' 3 list missing.res ''
check '' 3 list in ''
# Before the entries: archives and paths are files.
check 'data.res|' 2 list da
check 'data.res|' 3 create new.res da
check 'data.res|' 4 diff -v data.res da
# The options of each command, the new ones too.
check '--json|' 2 list --j
check '--verbose|' 4 delete data.res x --verb
check '--quiet|' 2 update --qu
check '--stdout|--strip-components|' 2 x --st
check '--quiet|' 2 create --q
check '' 3 x --strip-components ''
check 'list|' 2 help li
check 'create|' 1 cr

if [[ "$status" == 0 ]]; then echo "completion offers entries, files and options as expected"; fi
exit "$status"
