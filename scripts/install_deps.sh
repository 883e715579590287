#!/usr/bin/env bash
# Installs the Debian packages that are missing.
#   scripts/install_deps.sh build   what building the programs needs
#   scripts/install_deps.sh test    that, and what the tests, the fuzzing, the
#                                   benchmarks and the package checks need
#                                   (the default)
set -euo pipefail
build_packages=(cmake ninja-build make g++ pkg-config zlib1g-dev libisal-dev)
test_packages=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev valgrind
               dpkg-dev lintian man-db)
case "${1:-test}" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
