#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks that exactly the files
# a user needs are there, and runs what was installed.
#   tests/install_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$1" version="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

expected="bin/quenvadrix
bin/quenvadrix-pack
share/bash-completion/completions/quenvadrix
share/bash-completion/completions/quenvadrix-pack
share/doc/quenvadrix/LICENSE
share/doc/quenvadrix/README.md
share/doc/quenvadrix/changelog.gz
share/doc/quenvadrix/copyright
share/man/man1/quenvadrix-pack.1.gz
share/man/man1/quenvadrix.1.gz"
actual="$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)"
if [[ "$actual" != "$expected" ]]; then
  echo "installed files differ from the expected ones:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
for program in quenvadrix quenvadrix-pack; do
  [[ -x "$prefix/bin/$program" ]] || { echo "$program is not executable"; exit 1; }
done

fail() { echo "FAILED: $*"; exit 1; }
# The installed programs run: the packer packs a file, the unpacker gets it
# back, and the packer states the project's version.
[[ "$("$prefix/bin/quenvadrix-pack" --version)" == "quenvadrix-pack $version" ]] ||
  fail "quenvadrix-pack --version does not print $version"
"$prefix/bin/quenvadrix" | tr -d '\r' | grep -q '^Usage : quenvadrix ' || fail "no usage line"
mkdir "$scratch/in" "$scratch/out"
printf 'installed and working\n' >"$scratch/in/note.txt"
(cd "$scratch" && "$prefix/bin/quenvadrix-pack" create test.res in >/dev/null) ||
  fail "quenvadrix-pack create"
"$prefix/bin/quenvadrix-pack" verify "$scratch/test.res" >/dev/null || fail "quenvadrix-pack verify"
(cd "$scratch/out" && "$prefix/bin/quenvadrix" ../test.res | tr -d '\r' |
  grep -q '^in\\note.txt  *Ok$') || fail "quenvadrix did not extract in\\note.txt"
cmp "$scratch/in/note.txt" "$scratch/out/in/note.txt" || fail "extracted file differs"

# The man pages are compressed and readable.
for page in quenvadrix quenvadrix-pack; do
  gzip -t "$prefix/share/man/man1/$page.1.gz" || fail "$page.1.gz is not gzip"
  zcat "$prefix/share/man/man1/$page.1.gz" | grep -q '^\.SH NAME' || fail "$page.1 has no NAME"
done

# The completion offers the packer's commands and options, and archive names.
completions="$(cd "$scratch" && bash -c '
  source "$1/share/bash-completion/completions/quenvadrix-pack"
  source "$1/share/bash-completion/completions/quenvadrix"
  show() { printf "%s " "${COMPREPLY[@]}"; echo; }
  COMP_WORDS=(quenvadrix-pack ""); COMP_CWORD=1; _quenvadrix_pack; show
  COMP_WORDS=(quenvadrix-pack create --t); COMP_CWORD=2; _quenvadrix_pack; show
  COMP_WORDS=(quenvadrix-pack create --s); COMP_CWORD=2; _quenvadrix_pack; show
  COMP_WORDS=(quenvadrix-pack create -9 --a); COMP_CWORD=3; _quenvadrix_pack; show
  COMP_WORDS=(quenvadrix-pack create --f); COMP_CWORD=2; _quenvadrix_pack; show
  COMP_WORDS=(quenvadrix-pack list --); COMP_CWORD=2; _quenvadrix_pack; show
  COMP_WORDS=(quenvadrix-pack verify te); COMP_CWORD=2; _quenvadrix_pack; show
  COMP_WORDS=(quenvadrix-pack update --c); COMP_CWORD=2; _quenvadrix_pack; show
  COMP_WORDS=(quenvadrix-pack diff -); COMP_CWORD=2; _quenvadrix_pack; show
  COMP_WORDS=(quenvadrix-pack list -O cp93); COMP_CWORD=3; _quenvadrix_pack; show
  COMP_WORDS=(quenvadrix-pack create -); COMP_CWORD=2; _quenvadrix_pack; show
  COMP_WORDS=(quenvadrix-pack x --); COMP_CWORD=2; _quenvadrix_pack; show
  COMP_WORDS=(quenvadrix te); COMP_CWORD=1; _quenvadrix; show
' completion "$prefix")"
expected_completions="create update delete diff list verify extract x help --help --version 
--threads 
--store --skip-bad 
--allow-empty 
--force 
--help --version --masks --json 
test.res 
--changed-only 
-h --help --version -v --verbose --stat -O 
cp932 cp936 
-h --help --version -0 -1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 -12 --best --store -C -j --threads --skip-bad --allow-empty -f --force -O -q --quiet 
--help --version --masks --overwrite --no-overwrite --stdout --junk-paths --verbose --quiet --strip-components 
test.res "
[[ "$completions" == "$expected_completions" ]] ||
  fail "completion gave: $completions"
echo "installed files, programs, man pages and completion are in order"
