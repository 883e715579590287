#!/usr/bin/env bash
# Installs the Debian packages that are missing.
#   scripts/install_deps.sh build   what building the programs needs
#   scripts/install_deps.sh test    that, and what the tests, the fuzzing, the
#                                   benchmarks and the package checks need
#                                   (the default)
#   scripts/install_deps.sh windows what the Windows build and its tests under
#                                   Wine need (without recommended packages),
#                                   and the Japanese locale they use
set -euo pipefail
build_packages=(cmake ninja-build make g++ pkg-config zlib1g-dev libisal-dev libdeflate-dev)
test_packages=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev valgrind linux-perf
               dpkg-dev lintian man-db)
windows_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm wine64 googletest zip
                  cmake ninja-build dpkg-dev locales groff-base bsdextrautils)
options=()
case "${1:-test}" in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  windows) packages=("${windows_packages[@]}"); options=(--no-install-recommends) ;;
  *) echo "usage: $0 [build|test|windows]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${options[@]}" "${missing[@]}" >/dev/null
fi
# Wine takes code page 932 from a Japanese locale, which the Windows tests
# need; its definition comes with the locales package.
if [[ "${1:-test}" == windows ]] && ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
