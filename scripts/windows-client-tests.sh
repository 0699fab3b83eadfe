#!/usr/bin/env bash
# The real Windows client under wine: cross-builds it with scripts/windows-build.sh (pointed at
# the service emulator's port on loopback), then runs tests/wine/test_windows_client.py on a
# virtual screen. It needs the cross toolchain of scripts/windows-toolchain.sh; without it, it
# says so in one line and skips.
# Usage: scripts/windows-client-tests.sh NATIVE_BUILD_DIR WINDOWS_CODE_BUILD_DIR
set -euo pipefail

# shellcheck source=scripts/windows-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/windows-common.sh"

if ! zavru_win_toolchain_ready; then
  echo "SKIPPED: the Windows client stage needs the cross toolchain; build it once with" \
    "scripts/windows-toolchain.sh (about 1.5 h on 2 cores, cached in $ZAVRU_WIN_CACHE)."
  exit 0
fi
zavru_win_install_deps

native="$(cd "${1:-$ZAVRU_ROOT/build}" && pwd)"
wincode="${2:-$native/windows}"
# The port is built into the client; the emulator listens there for this stage only.
port="${ZAVRU_WINE_API_PORT:-18093}"
werror=OFF
if [ "${CI:-}" = "true" ] || [ "${ZAVRU_WERROR:-}" = "ON" ]; then
  werror=ON
fi
out="$native/windows-client"

ZAVRU_WIN_BUILD="$out" "$ZAVRU_ROOT/scripts/windows-build.sh" -DZAVRU_API_PORT="$port" -DZAVRU_WERROR="$werror"

# The Windows stand-ins for xray.exe, powershell.exe, cmd.exe and fwpuclnt.dll, and a bare client of the
# service's channel.
if [ ! -f "$wincode/build.ninja" ]; then
  cmake -S "$ZAVRU_ROOT/tests/windows" -B "$wincode" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ZAVRU_ROOT/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$wincode" --target fake_xray fake_powershell fake_cmd fake_fwpuclnt service_client
cmake --build "$native" --target zavru-emulator

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
mkdir -p "$out/wine-test"
# One run at a time on this machine (the latency port is fixed), on its own virtual screen, and
# never longer than the limit: the run's wine processes end with it.
rc=0
timeout -k 30 1500 flock -w 900 /tmp/zavru-test.lock \
  "$ZAVRU_ROOT/scripts/virtual-screen.sh" \
  python3 "$ZAVRU_ROOT/tests/wine/test_windows_client.py" "$out/deploy/ZavruVPN" "$wincode/fakes" \
  "$native/tools/emulator/zavru-emulator" "$port" "$out/ZavruVPN-$version-setup.exe" "$out/wine-test" || rc=$?
WINEPREFIX="$out/wine-test/wineprefix" wineserver -k 2>/dev/null || true
exit "$rc"
