#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal
# build and once with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)

# Fuzz targets (fuzz/): built with clang when it is there, in a build of
# their own, and each run for a few seconds from its seed corpus. New inputs
# that the fuzzer finds go to build-fuzz/corpus, never into the sources.
if command -v clang++ >/dev/null 2>&1; then
  launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVOREL_SANITIZE=ON -DVOREL_FUZZ=ON -DVOREL_TESTS=OFF -DVOREL_BENCH=OFF "${launcher[@]}"
  cmake --build build-fuzz -j "$jobs"
  for corpus in fuzz/corpus/*/; do
    target=$(basename "$corpus")
    mkdir -p "build-fuzz/corpus/$target"
    echo "fuzzing $target"
    if ! (cd build-fuzz && ASAN_OPTIONS=detect_leaks=0 "bin/$target" -max_total_time=5 \
            -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$PWD/$target-" \
            "corpus/$target" "../$corpus" >"$target.log" 2>&1); then
      cat "build-fuzz/$target.log"
      echo "fuzz target $target found a fault (input in build-fuzz/$target-*)"
      exit 1
    fi
    tail -n 1 "build-fuzz/$target.log"
  done
fi

# The sanitizer build last, so that its test summary closes the output.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOREL_SANITIZE=ON -DVOREL_BENCH=OFF
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs" --timeout 600)
