#!/usr/bin/env bash
# Runs the libFuzzer targets of the fuzz build (cmake --preset fuzz).
#
#   scripts/fuzz.sh run FUZZER SEED_DIR SECONDS
#       one target for SECONDS over its committed seed corpus (ctest's short pass); new inputs
#       go to a scratch folder, so the committed corpus stays as it is.
#   scripts/fuzz.sh all [SECONDS] [PARALLEL]
#       every target for SECONDS (FUZZ_SECONDS, default 60), PARALLEL at a time (FUZZ_PARALLEL,
#       default 2), each growing its own working corpus under build/fuzz/corpus/; prints the
#       executions and coverage of each. Crashes are written to build/fuzz/artifacts/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
common=(-timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1)

case "${1:-}" in
  run)
    fuzzer="$2" seeds="$3" seconds="$4"
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$build/artifacts"
    "$fuzzer" "${common[@]}" -max_total_time="$seconds" \
      -artifact_prefix="$build/artifacts/$(basename "$fuzzer")-" "$scratch" "$seeds"
    ;;
  all)
    seconds="${2:-${FUZZ_SECONDS:-60}}"
    parallel="${3:-${FUZZ_PARALLEL:-2}}"
    mkdir -p "$build/artifacts" "$build/logs"
    targets=()
    for fuzzer in "$build"/tests/fuzz/*_fuzzer; do targets+=("$(basename "$fuzzer" _fuzzer)"); done
    run_one() {
      local name="$1" work="$build/corpus/$1"
      mkdir -p "$work"
      cp -n "$root/tests/fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true
      "$build/tests/fuzz/${name}_fuzzer" "${common[@]}" -max_total_time="$seconds" \
        -artifact_prefix="$build/artifacts/$name-" "$work" >"$build/logs/$name.log" 2>&1
    }
    export -f run_one
    export build root seconds
    export common_flags="${common[*]}"
    status=0
    printf '%s\n' "${targets[@]}" |
      xargs -P "$parallel" -I{} bash -c 'common=($common_flags); run_one {}' || status=$?
    printf '%-20s %12s %8s %8s %s\n' target executions cov ft result
    for name in "${targets[@]}"; do
      log="$build/logs/$name.log"
      execs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || true)"
      last="$(grep -E '^#[0-9]+' "$log" | tail -1 || true)"
      cov="$(grep -o 'cov: [0-9]*' <<<"$last" | grep -o '[0-9]*$' || true)"
      ft="$(grep -o 'ft: [0-9]*' <<<"$last" | grep -o '[0-9]*$' || true)"
      result=ok
      grep -qE 'ERROR: (libFuzzer|AddressSanitizer|UndefinedBehaviorSanitizer)|SUMMARY: ' "$log" &&
        result="FAILED (see $log)"
      printf '%-20s %12s %8s %8s %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
    done
    exit "$status"
    ;;
  *)
    sed -n '2,12p' "$0" >&2
    exit 2
    ;;
esac
