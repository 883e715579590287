#!/usr/bin/env bash
# Installs what is missing, builds the tool and unpacks the bundled sample
# archive in a scratch folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install_deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF >/dev/null
ninja -C "$root/build" quenvadrix sample >/dev/null
scratch="$(mktemp -d)"
cp "$root/build/sample.res" "$scratch/"
cd "$scratch"
echo "\$ cd $scratch && quenvadrix sample.res"
"$root/build/quenvadrix" sample.res
echo "\$ find . -type f"
find . -type f | sort
