#!/usr/bin/env bash
# The packer's .exe under Wine against the Linux packer: the same tree, the
# same options, the same archive bytes; the .exe's list and verify on it;
# replacing an archive, a read-only one too; a name the ANSI code page
# cannot hold; names in code page 932.
# Usage: test-windows-pack.sh <Linux quenvadrix-pack> <quenvadrix-pack.exe> <scratch folder>
# QV_WINE names Wine; WINEPREFIX and WINEDEBUG come from the caller.
# Prints "ok <row>" for each row that passed; stops at the first failure.
set -euo pipefail
linux_pack="$(realpath "$1")"
exe="$(realpath "$2")"
scratch="$3"
wine="${QV_WINE:?QV_WINE names Wine}"

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

fail() { echo "FAILED: $*"; exit 1; }
ok() { echo "ok $*"; }
exe_pack() { "$wine" "$exe" "$@"; }
# Runs a command and checks its exit code: expect CODE COMMAND...
expect() {
  local want="$1" got=0
  shift
  "$@" >last.out 2>last.err || got=$?
  [[ "$got" == "$want" ]] || { cat last.out last.err; fail "exit $got, not $want: $*"; }
}

# A tree with nested folders: compressible and incompressible files, both
# in one piece and in several (pieces of 1 MiB), an empty
# file, a file stored by --store, names whose byte order differs from their
# letter order.
mkdir -p tree/gfx/sub/deeper tree/sfx tree/text
seq 1 900000 > tree/gfx/big.txt
head -c 100000 /dev/urandom > tree/gfx/noise.bin
head -c 5000000 /dev/urandom > tree/gfx/sub/deeper/noise-big.bin
: > tree/sfx/empty.dat
head -c 30000 /dev/urandom > tree/sfx/music.ogg
printf 'the same line again\n%.0s' $(seq 2000) > tree/text/readme.txt
echo "upper" > tree/text/B.txt
echo "lower" > tree/text/a.txt

expect 0 "$linux_pack" create -9 --store '*.ogg' linux.res tree
expect 0 exe_pack create -9 --store '*.ogg' win.res tree
cmp linux.res win.res || fail "the archives of tree differ"
ok "create: the same archive bytes as on Linux (nested tree, -9 --store)"

expect 0 "$linux_pack" create -C tree linux-c.res ./
expect 0 exe_pack create -C tree win-c.res ./
cmp linux-c.res win-c.res || fail "the archives of -C tree ./ differ"
ok "create -C DIR ./: the same archive bytes as on Linux"

expect 0 "$linux_pack" create -12 -j1 linux-12.res tree
expect 0 exe_pack create -12 -j3 win-12.res tree
cmp linux-12.res win-12.res || fail "the archives at -12 differ"
expect 0 "$linux_pack" create -1 -j1 linux-1.res tree
expect 0 exe_pack create -1 -j2 win-1.res tree
cmp linux-1.res win-1.res || fail "the archives at -1 differ"
ok "create -12 and -1: the same archive bytes as on Linux, whatever the threads"

expect 0 "$linux_pack" list linux.res
cp last.out linux-list.out
expect 0 exe_pack list win.res
sed 's/^win\.res/linux.res/' last.out | cmp - linux-list.out || fail "list differs"
expect 0 "$linux_pack" verify linux.res
cp last.out linux-verify.out
expect 0 exe_pack verify win.res
sed 's/^win\.res/linux.res/' last.out | cmp - linux-verify.out || fail "verify differs"
ok "list and verify: exit 0, the Linux program's output"

# A mask reaches the program as typed, not expanded by the C runtime, even
# with a file it would match in the current folder.
echo "bait" > bait.txt
expect 0 "$linux_pack" list linux.res '*.txt'
cp last.out linux-mask.out
expect 0 exe_pack list win.res '*.txt'
sed 's/^win\.res/linux.res/' last.out | cmp - linux-mask.out || fail "list with a mask differs"
ok "list with a mask: not expanded, the Linux program's output"

# cmd leaves "*.res" as typed; the program expands it itself, in name
# order, and a PATTERN after it selects entries.
mkdir -p cmdtest
cp linux.res cmdtest/b.res
cp linux-c.res cmdtest/a.res
win_exe="Z:${exe//\//\\}"
(cd cmdtest && "$wine" cmd /c "$win_exe verify *.res") >last.out 2>last.err ||
  { cat last.out last.err; fail "cmd /c verify *.res"; }
tr -d '\r' <last.out | grep -q '^2 archives verified: both will unpack$' ||
  { cat last.out last.err; fail "cmd /c verify *.res: no verdict for both"; }
grep -n 'a\.res: all' last.out | head -1 | grep -q '^1:' || { cat last.out; fail "not in name order"; }
(cd cmdtest && "$wine" cmd /c "$win_exe list *.res text\\a.txt nothing") >last.out 2>last.err &&
  fail "an unmatched pattern did not fail the run"
grep -q '"nothing" selects no entry' last.err || { cat last.err; fail "unmatched pattern not named"; }
ok "cmd /c verify *.res: expanded by the program, in name order; unmatched patterns named"

# update and delete: an archive changed by the .exe equals the one the
# Linux program changes, byte for byte, and diff says the same about it.
mkdir -p patch/tree/gfx patch/tree/new
seq 7 300000 > patch/tree/gfx/big.txt
head -c 70000 /dev/urandom > patch/tree/new/added.bin
printf 'one more line\n%.0s' $(seq 500) > patch/tree/new/Added.txt
echo "given by --as" > as.txt
cp linux.res upd-linux.res
cp linux.res upd-win.res
expect 0 "$linux_pack" update -9 -C patch upd-linux.res tree
expect 0 exe_pack update -9 -C patch upd-win.res tree
cmp upd-linux.res upd-win.res || fail "the updated archives differ"
expect 0 "$linux_pack" update upd-linux.res --as 'tree\text\a.txt' as.txt
expect 0 exe_pack update upd-win.res --as 'tree\text\a.txt' as.txt
cmp upd-linux.res upd-win.res || fail "the archives updated with --as differ"
ok "update (-C, replaced and new entries, --as): the same archive bytes as on Linux"

expect 1 "$linux_pack" diff -v linux.res upd-linux.res
cp last.out linux-diff.out
expect 1 exe_pack diff -v linux.res upd-win.res
cmp last.out linux-diff.out || fail "diff differs"
ok "diff -v: exit 1, the Linux program's output"

expect 0 "$linux_pack" delete upd-linux.res tree/gfx/sub 'tree\new'
expect 0 exe_pack delete upd-win.res tree/gfx/sub 'tree\new'
cmp upd-linux.res upd-win.res || fail "the archives after delete differ"
expect 1 exe_pack delete upd-win.res nothing
cmp upd-linux.res upd-win.res || fail "a delete that selected nothing changed the archive"
leftovers="$(find . -name '.quenvadrix-pack-tmp-*')"
[[ -z "$leftovers" ]] || fail "temporary files left: $leftovers"
ok "delete: the same archive bytes as on Linux; nothing deleted for a pattern that selects nothing"

# create never replaces an existing file unless --force says so; a
# read-only archive is replaced only with --force.
cp linux-c.res replaced.res
expect 2 exe_pack create -9 --store '*.ogg' replaced.res tree
grep -q '^quenvadrix-pack: replaced\.res exists ([0-9]* entries); use update to add files to it, or --force to replace it' last.err ||
  fail "no refusal of the existing archive: $(cat last.err)"
cmp linux-c.res replaced.res || fail "a refused create changed the archive"
echo "notes" > notes.txt
expect 2 exe_pack create notes.txt tree
grep -q 'notes\.txt exists and is not an archive; use --force to replace it' last.err ||
  fail "no refusal of the existing file: $(cat last.err)"
[[ "$(cat notes.txt)" == notes ]] || fail "a refused create changed the file"
expect 0 exe_pack create --force -9 --store '*.ogg' replaced.res tree
cmp linux.res replaced.res || fail "the replacing archive differs"
chmod a-w replaced.res
expect 2 exe_pack update -C tree replaced.res ./
grep -q 'read-only' last.err || fail "no read-only refusal: $(cat last.err)"
cmp linux.res replaced.res || fail "a refused run changed the archive"
expect 0 exe_pack create --force -C tree replaced.res ./
cmp linux-c.res replaced.res || fail "the forced archive differs"
[[ "$(stat -c %A replaced.res)" != *w* ]] || fail "the replaced archive is no longer read-only"
leftovers="$(find . -name '.quenvadrix-pack-tmp-*')"
[[ -z "$leftovers" ]] || fail "temporary files left: $leftovers"
ok "create over an existing file only with --force, over a read-only one too; no temporary file left"

# A name the ANSI code page cannot hold is reported, never packed under a
# look-alike name ("ā" would become "a", the name of another file).
mkdir -p odd/clean
echo "plain" > odd/clean/a.txt
echo "macron" > "odd/clean/ā.txt"
expect 2 exe_pack create odd.res odd/clean
if grep -q 'ANSI code page' last.err; then
  [[ ! -e odd.res ]] || fail "an archive was written despite the problem"
  expect 1 exe_pack create --skip-bad odd.res odd/clean
  mkdir -p odd/plain/clean
  cp odd/clean/a.txt odd/plain/clean/
  expect 0 "$linux_pack" create odd-linux.res odd/plain/clean
  cmp odd.res odd-linux.res || fail "--skip-bad did not pack exactly the other files"
  ok "a name the ANSI code page cannot hold: reported; --skip-bad packs the others"
else
  cat last.out last.err
  fail "the name with a character outside the ANSI code page was not reported"
fi

# Code page 932: Wine turns the UTF-8 names of the Linux folder into
# Shift-JIS, and the entries carry those bytes, as the Linux packer writes
# names that are Shift-JIS bytes already.
mkdir -p dbcs/utf8/日本 dbcs/sjis/$'\x93\xfa\x96\x7b'
echo "nihon" > dbcs/utf8/日本/語.txt
echo "nihon" > dbcs/sjis/$'\x93\xfa\x96\x7b'/$'\x8c\xea'.txt
(cd dbcs/sjis && "$linux_pack" create ../linux-932.res ./) >/dev/null
(cd dbcs/utf8 && LC_ALL=ja_JP.UTF-8 "$wine" "$exe" create ../win-932.res ./) >/dev/null
cmp dbcs/linux-932.res dbcs/win-932.res || fail "the code page 932 archives differ"
ok "code page 932: entry names in Shift-JIS, the same bytes as on Linux"

# The packer's command line is split as the unpacker's: in cmd.exe a
# trailing "\" before the closing quote is a "\", not an escaped quote.
mkdir -p "cmdline/my mods/sub"
echo "a" > "cmdline/my mods/a.txt"
echo "b" > "cmdline/my mods/sub/b.txt"
printf '@"%s" create trailing.res "my mods\\"\r\n' "$win_exe" > cmdline/trailing.cmd
(cd cmdline && "$wine" cmd /c trailing.cmd) >last.out 2>last.err ||
  { cat last.out last.err; fail "cmd /c create ... \"my mods\\\""; }
(cd cmdline && "$linux_pack" create ../trailing-linux.res "my mods/") >/dev/null
cmp cmdline/trailing.res trailing-linux.res || fail "a trailing \\\" did not name the folder's contents"
ok "cmd: create m1.res \"my mods\\\" packs the folder's contents, as on Linux with \"my mods/\""

# /? is the packer's help; the unpacker keeps the specified answer.
expect 0 exe_pack '/?'
grep -q '^Examples:' last.out || { cat last.out; fail "/? gave no help"; }
"$wine" "$(dirname "$exe")/quenvadrix.exe" '/?' >last.out 2>last.err || fail "quenvadrix.exe /?"
tr -d '\r' <last.out | grep -q '^File /? not found$' || { cat last.out; fail "quenvadrix.exe /?"; }
ok "/?: the packer's help; quenvadrix.exe /? is \"File /? not found\""

# Names in three scripts under --skip-bad, in code page 1252: the Latin
# folder is packed; the Greek and Japanese folders and a Greek file are each
# named once, and every file in them is counted. Paths are shown with "\",
# and "Ü" as the character it is in the code page, not as an escape.
mkdir -p "scripts/tree/Überwelt" "scripts/tree/Ελληνικά/βαθύ" "scripts/tree/日本語"
echo "u" > "scripts/tree/Überwelt/a.txt"
: > "scripts/tree/Überwelt/self.res"
for i in $(seq 1 20); do echo "g$i" > "scripts/tree/Ελληνικά/$i.txt"; done
for i in $(seq 1 7); do echo "d$i" > "scripts/tree/Ελληνικά/βαθύ/$i.txt"; done
for i in $(seq 1 26); do echo "j$i" > "scripts/tree/日本語/$i.txt"; done
echo "file" > "scripts/tree/λέξη.txt"
(cd scripts && "$wine" "$exe" create --force --skip-bad 'tree\Überwelt\self.res' tree) >last.out 2>last.err &&
  fail "--skip-bad with names left out exited 0"
grep -q '54 files were left out' last.err || { cat last.err; fail "not 54 files counted as left out"; }
[[ "$(grep -c 'cannot hold' last.err)" == 3 ]] || { cat last.err; fail "not each folder and file named once"; }
grep -q 'the 27 files in it are left out' last.err || { cat last.err; fail "the Greek folder's files"; }
grep -q 'the 26 files in it are left out' last.err || { cat last.err; fail "the Japanese folder's files"; }
grep -qF "\"tree\\"$'\xdc'"berwelt\\self.res\": it is the archive itself" last.err ||
  { cat last.err; fail "the archive's path not shown with \\ and the character"; }
! grep -q '/' last.err || { cat last.err; fail "a path shown with /"; }
! grep -qi '\\xdc' last.err || { cat last.err; fail "a character of the code page escaped"; }
expect 0 exe_pack list 'scripts\tree\Überwelt\self.res'
grep -qF "tree\\"$'\xdc'"berwelt\\a.txt" last.out || { cat last.out; fail "the entry not listed"; }
ok "--skip-bad with names in three scripts: every file counted, each folder named once, shown as text"
