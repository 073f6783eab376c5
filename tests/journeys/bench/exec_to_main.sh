#!/usr/bin/env bash
# exec -> main of the release program against the bare WebKitGTK window: what loading the
# program's shared libraries costs a start before any of its code runs. Starts interleaved,
# RUNS of each (default 41) after one unmeasured start each; prints `metric kind n min median
# max` per program and the median of the per-run differences from the bare window.
#
#   tests/journeys/bench/exec_to_main.sh RELEASE_BUILD BENCH_TOOLS [RUNS]
#
# BENCH_TOOLS holds bare.c. Needs no display: every start ends before main.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
tools="$(cd "$2" && pwd)"
runs="${3:-41}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc -O2 -shared -fPIC -o "$tmp/exec_to_main.so" "$here/exec_to_main.c"
cc -O2 -DEXEC_TO_MAIN_LAUNCHER -o "$tmp/exec_to_main" "$here/exec_to_main.c"
cc -O2 -o "$tmp/bare" "$tools/bare.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
programs=("$tmp/bare" "$build/src/keldrin")
for p in "${programs[@]}"; do "$tmp/exec_to_main" "$tmp/exec_to_main.so" "$p" >/dev/null; done
for i in $(seq 1 "$runs"); do
  for p in "${programs[@]}"; do
    printf '%s %s %s\n' "$i" "$(basename "$p")" "$("$tmp/exec_to_main" "$tmp/exec_to_main.so" "$p")"
  done
done | python3 -c '
import statistics, sys
runs = {}
for line in sys.stdin:
    i, kind, ms = line.split()
    runs.setdefault(kind, {})[i] = float(ms)
print("%-12s %-16s %3s %8s %8s %8s" % ("metric", "kind", "n", "min", "median", "max"))
for kind, by_run in runs.items():
    v = list(by_run.values())
    print("%-12s %-16s %3d %8.1f %8.1f %8.1f" % ("to_main_ms", kind, len(v), min(v), statistics.median(v), max(v)))
diff = [runs["keldrin"][i] - runs["bare"][i] for i in runs["keldrin"] if i in runs["bare"]]
print(f"keldrin - bare, median of {len(diff)} paired runs: {statistics.median(diff):+.1f} ms")
'
for p in "${programs[@]}"; do
  echo "$(basename "$p"): $(ldd "$p" | wc -l) shared objects"
done
