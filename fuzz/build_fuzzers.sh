# Sourced by the fuzz scripts: configures the fuzz preset (clang, the whole
# core instrumented) into build-fuzz and builds the targets given.
#   build_fuzzers TARGET...   (sets $fuzz_build)
fuzz_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fuzz_build="$fuzz_root/build-fuzz"

build_fuzzers() {
  (cd "$fuzz_root" && cmake --preset fuzz >/dev/null)
  # Build-time helper programs are instrumented too; their exit-time leaks
  # are not what is being tested here.
  ASAN_OPTIONS=detect_leaks=0 ninja -C "$fuzz_build" -j "${QV_FUZZ_JOBS:-$(nproc)}" "$@"
}
