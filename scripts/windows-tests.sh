#!/usr/bin/env bash
# Builds the Qt-free Windows code of src/platform/windows with mingw-w64 and runs its tests
# under wine. Usage: scripts/windows-tests.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build/windows}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)" # wine wants an absolute WINEPREFIX
if [ ! -f "$root/tests/windows/CMakeLists.txt" ]; then
  echo "no Windows tests yet"
  exit 0
fi
cmake -S "$root/tests/windows" -B "$dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$(nproc)"
if ! command -v wine >/dev/null 2>&1; then
  echo "SKIPPED: wine is not installed, the Windows tests were built but not run"
  exit 0
fi
export WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
failed=0
passed=0
for exe in "$dir"/tst_*.exe; do
  [ -e "$exe" ] || continue
  echo "--- $(basename "$exe")"
  if timeout 300 wine "$exe"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
wineserver -k 2>/dev/null || true
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
