#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (address and undefined
# behaviour sanitizers on) in build-fuzz/, and runs each one for a while,
# starting from its seed corpus in tests/fuzz/corpus/.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 60)
# New inputs go to build-fuzz/corpus/; an input that crashes a target is
# saved in build-fuzz/crashes/ and the script fails: add it to the target's
# seed corpus as a regression case once the fault is fixed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KEYWRIGHT_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
targets=(reg_file registry_calls)

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEYWRIGHT_FUZZ=ON \
    -DKEYWRIGHT_WINDOWS_TESTS=OFF -DKEYWRIGHT_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" --target "${targets[@]/%/_fuzzer}"

mkdir -p "$build/crashes"
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds}s" >&2
  # The first directory receives what the run finds; the seeds stay as they are.
  "$build/tests/fuzz/${target}_fuzzer" "$corpus" "$root/tests/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$target-" 2>"$build/$target.log" || {
    tail -40 "$build/$target.log" >&2
    echo "fuzz: $target failed; the input is in $build/crashes/" >&2
    exit 1
  }
  grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$build/$target.log" | sed "s/^/fuzz: $target: /" >&2
done
