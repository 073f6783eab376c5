#!/usr/bin/env bash
# The client-library suites, SOAK_RUNS times (default 3), against the sanitizer build of
# keldrin-services, every run and every file on one data folder that grows across them: what
# one run leaves behind is what the next one meets. Files run one at a time, so one services
# process owns the folder at a time. Fails on a failed suite or any sanitizer report (the
# reports go to files, so that one written as a process exits is not lost).
#   scripts/soak-services.sh [BUILD_DIR]   (default build/asan)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/node-env.sh"
build="$root/${1:-build/asan}"
runs="${SOAK_RUNS:-3}"
soak="$(mktemp -d "${TMPDIR:-/tmp}/keldrin-soak-XXXXXX")"
mkdir -p "$soak/data" "$soak/reports"
export KELDRIN_BUILD_DIR="$build"
export KELDRIN_SERVICES_DATA_DIR="$soak/data"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$soak/reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$soak/reports/ubsan"
cd "$root/web"
status=0
for run in $(seq 1 "$runs"); do
  echo "== soak run $run of $runs (data folder $soak/data)"
  if ! npx vitest run --config vitest.integration.config.ts --no-file-parallelism services-suites; then
    status=1
  fi
done
if compgen -G "$soak/reports/*" >/dev/null; then
  echo "sanitizer reports:" >&2
  cat "$soak"/reports/* >&2
  status=1
fi
if [ "$status" -eq 0 ]; then rm -rf "$soak"; else echo "kept $soak" >&2; fi
exit "$status"
