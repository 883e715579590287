#!/usr/bin/env bash
# Installs what building needs, builds every program (no tests) and unpacks
# the bundled sample archive in a scratch folder, which is removed after.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install_deps.sh" build
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF >/dev/null
ninja -C "$root/build" >/dev/null
echo "Built: build/quenvadrix build/src/pack/quenvadrix-pack build/blockcodec build/sample.res"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cp "$root/build/sample.res" "$scratch/"
cd "$scratch"
echo "\$ quenvadrix sample.res | tr -d '\\r'"
"$root/build/quenvadrix" sample.res | tr -d '\r'
echo "\$ find . -type f | sort"
find . -type f | sort
