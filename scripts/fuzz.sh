#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (in build-fuzz/), replays every saved input
# under fuzz/regressions/<target>/, then fuzzes each target for SECONDS with a corpus in
# build-fuzz/corpus/<target> seeded from fuzz/seeds/<target>/. An input that breaks a target is
# copied into fuzz/regressions/<target>/, so it is replayed by every later run.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (SECONDS defaults to 15; all targets by default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-15}"
[ $# -gt 0 ] && shift
dir="$root/build-fuzz"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
passed=0
failed=0
summary=()
for target in "${targets[@]}"; do
  exe="$dir/$target"
  if [ ! -x "$exe" ]; then
    echo "no such fuzz target: $target" >&2
    failed=$((failed + 1))
    summary+=("$(printf '%-24s FAILED: no such target' "$target")")
    continue
  fi
  regressions="$root/fuzz/regressions/$target"
  seeds="$root/fuzz/seeds/$target"
  corpus="$dir/corpus/$target"
  artifacts="$dir/artifacts/$target"
  log="$dir/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  echo "--- $target"

  # Every input that once broke a target must pass now.
  saved=()
  if [ -d "$regressions" ]; then
    while IFS= read -r -d '' file; do
      saved+=("$file")
    done < <(find "$regressions" -type f ! -name '.*' -print0 | sort -z)
  fi
  if [ ${#saved[@]} -gt 0 ] && ! "$exe" "${saved[@]}" >"$log.replay" 2>&1; then
    tail -n 30 "$log.replay"
    failed=$((failed + 1))
    summary+=("$(printf '%-24s FAILED: a saved regression input breaks it again (%s)' "$target" "$log.replay")")
    continue
  fi

  seedDirs=()
  [ -d "$seeds" ] && seedDirs+=("$seeds")
  rm -f "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*
  status=0
  "$exe" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "${seedDirs[@]}" >"$log" 2>&1 || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  coverage="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)"
  corpusSize="$(find "$corpus" -type f | wc -l)"
  found=()
  while IFS= read -r -d '' file; do
    found+=("$file")
  done < <(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) -print0)
  if [ "$status" -ne 0 ] || [ ${#found[@]} -gt 0 ]; then
    grep -A 25 -m 1 -E 'ERROR: |invariant broken|runtime error' "$log" || tail -n 30 "$log"
    mkdir -p "$regressions"
    for file in "${found[@]}"; do
      cp "$file" "$regressions/"
      echo "kept as a regression input: fuzz/regressions/$target/$(basename "$file")"
    done
    failed=$((failed + 1))
    summary+=("$(printf '%-24s FAILED after %s runs (%s): see %s' "$target" "${runs:-?}" "${coverage:-no coverage}" "$log")")
  else
    passed=$((passed + 1))
    summary+=("$(printf '%-24s ok: %s runs in %ss, %s, corpus %s, %s saved inputs replayed' \
      "$target" "${runs:-?}" "$seconds" "${coverage:-no coverage}" "$corpusSize" "${#saved[@]}")")
  fi
done

echo "==> fuzzing"
for line in "${summary[@]}"; do
  echo "    $line"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
