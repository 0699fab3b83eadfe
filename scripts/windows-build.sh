#!/usr/bin/env bash
# Cross-builds the Windows client with the toolchain of scripts/windows-toolchain.sh and makes:
#   <build>/zavru-vpn.exe                          the window (Release, GUI subsystem)
#   <build>/zavru-vpn-service.exe                  the service (Qt Core and Network only)
#   <build>/deploy/ZavruVPN/                       the folder the installer installs
#   <build>/ZavruVPN-<version>-setup.exe           the installer (NSIS)
# There is no portable copy: the window needs the service, which only an install registers.
#
#   scripts/windows-build.sh [cmake options...]    e.g. -DZAVRU_SERVER_ADDRESS=203.0.113.10
#
#   ZAVRU_WIN_BUILD   the build folder (default: build-windows in the repository)
#   ZAVRU_XRAY_EXE    the real core, xray.exe      } both go into xray\ of the folder; without
#   ZAVRU_WINTUN_DLL  its TUN driver, wintun.dll   } them the folder gets the stand-in core
set -euo pipefail

# shellcheck source=scripts/windows-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/windows-common.sh"

if ! zavru_win_toolchain_ready; then
  echo "The Windows toolchain is missing in $ZAVRU_WIN_CACHE: build it once with" \
    "scripts/windows-toolchain.sh (about 1.5 hours on 2 cores)." >&2
  exit 1
fi
zavru_win_install_deps

OUT="${ZAVRU_WIN_BUILD:-$ZAVRU_ROOT/build-windows}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
TRIPLE="$ZAVRU_WIN_TRIPLE"
OBJDUMP="$TRIPLE-objdump"

# ---------------------------------------------------------------------------------------------
# Header-only libraries from Debian, offered to the cross build without /usr/include (whose
# glibc headers must not mix with mingw's).
DEPS="$OUT/deps"
mkdir -p "$DEPS/include" "$DEPS/cmake/nlohmann_json"
ln -sfn /usr/include/nlohmann "$DEPS/include/nlohmann"
json_version=$(sed -n 's/.*set(PACKAGE_VERSION "\([0-9.]*\)").*/\1/p' \
  /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake 2>/dev/null || true)
cat >"$DEPS/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<EOF
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "$DEPS/include")
endif()
EOF
cat >"$DEPS/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "${json_version:-3.11.2}")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
EOF

# ---------------------------------------------------------------------------------------------
echo "==> configure and build ($OUT)"
# Qt's toolchain file links with the stack protector's runtime (libssp), which Qt's static entry
# point (WinMain) needs: see windows-toolchain.sh.
export CCACHE_BASEDIR="$ZAVRU_ROOT"
cmake -S "$ZAVRU_ROOT" -B "$OUT" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ZAVRU_WIN_PREFIX/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZAVRU_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -Dnlohmann_json_DIR="$DEPS/cmake/nlohmann_json" \
  "$@" >"$OUT/configure.log" 2>&1 || {
  cat "$OUT/configure.log" >&2
  exit 1
}
cmake --build "$OUT" --target zavru-vpn zavru-vpn-service -j "$(nproc)"
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$OUT/CMakeCache.txt")

# ---------------------------------------------------------------------------------------------
# The deployment folder. There is no windeployqt for a cross build: the DLLs come from the
# import tables of what is deployed, the QML modules from qmlimportscanner.
DEPLOY="$OUT/deploy/ZavruVPN"
echo "==> deployment folder ($DEPLOY)"
rm -rf "$DEPLOY"
mkdir -p "$DEPLOY/xray"
cp "$OUT/zavru-vpn.exe" "$OUT/zavru-vpn-service.exe" "$DEPLOY/"

gcc_runtime_dir=$(dirname "$("$TRIPLE-g++-posix" -print-file-name=libstdc++-6.dll)")
DLL_DIRS=("$ZAVRU_WIN_PREFIX/bin" "$gcc_runtime_dir" "/usr/$TRIPLE/lib")

find_dll() {
  local name="$1" dir
  for dir in "${DLL_DIRS[@]}"; do
    # Import tables name DLLs in any case.
    local found
    found=$(find "$dir" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
  done
  return 1
}

# deploy_imports FILE: copies the DLLs that FILE imports (and theirs) beside the executable.
# DLLs found in none of the folders above are the system's.
deploy_imports() {
  local dll path
  for dll in $("$OBJDUMP" -p "$1" | sed -n 's/^\s*DLL Name: //p'); do
    [ -e "$DEPLOY/$dll" ] && continue
    path=$(find_dll "$dll") || continue
    cp "$path" "$DEPLOY/$dll"
    deploy_imports "$DEPLOY/$dll"
  done
}

# deploy_plugin GROUP NAME: one Qt plugin, e.g. platforms qwindows.
deploy_plugin() {
  local file="$ZAVRU_WIN_PREFIX/plugins/$1/$2.dll"
  [ -f "$file" ] || return 0
  mkdir -p "$DEPLOY/plugins/$1"
  cp "$file" "$DEPLOY/plugins/$1/"
  deploy_imports "$file"
}

deploy_imports "$DEPLOY/zavru-vpn.exe"
deploy_imports "$DEPLOY/zavru-vpn-service.exe" # Qt Core and Network: already there for the window
deploy_plugin platforms qwindows
deploy_plugin tls qschannelbackend
deploy_plugin tls qcertonlybackend
deploy_plugin networkinformation qnetworklistmanager
deploy_plugin imageformats qico
deploy_plugin imageformats qsvg
if [ -e "$DEPLOY/Qt6Widgets.dll" ]; then
  deploy_plugin styles qmodernwindowsstyle
fi

# The QML modules the client imports, with the modules they import in turn. The controls' style
# is chosen at run time (Material), so its module is named here for the scanner.
mkdir -p "$OUT/qml-style"
printf 'import QtQuick\nimport QtQuick.Controls.Material\nItem {}\n' >"$OUT/qml-style/Style.qml"
"$ZAVRU_WIN_HOST/libexec/qmlimportscanner" -rootPath "$ZAVRU_ROOT/src" -rootPath "$OUT/qml-style" \
  -importPath "$ZAVRU_WIN_PREFIX/qml" >"$OUT/qml-imports.json"
python3 - "$OUT/qml-imports.json" "$ZAVRU_WIN_PREFIX/qml" >"$OUT/qml-modules.txt" <<'EOF'
import json, os, sys
imports, qml_root = json.load(open(sys.argv[1])), os.path.realpath(sys.argv[2])
for entry in imports:
    path = entry.get("path")
    if entry.get("type") == "module" and path and os.path.realpath(path).startswith(qml_root + os.sep):
        print(os.path.relpath(os.path.realpath(path), qml_root))
EOF
while read -r module; do
  mkdir -p "$DEPLOY/qml/$module"
  # The module's own files; its sub-folders are modules of their own, listed when imported.
  find "$ZAVRU_WIN_PREFIX/qml/$module" -maxdepth 1 -type f ! -name '*.debug' \
    -exec cp {} "$DEPLOY/qml/$module/" \;
  for plugin in "$DEPLOY/qml/$module"/*.dll; do
    [ -e "$plugin" ] && deploy_imports "$plugin"
  done
done <"$OUT/qml-modules.txt"

# The DLLs come with their debugging symbols (libstdc++ alone is over 20 MB of them): the folder
# gets the program and its libraries without them.
find "$DEPLOY" -type f \( -iname '*.dll' -o -iname '*.exe' \) -exec "$TRIPLE-strip" --strip-unneeded {} +

cat >"$DEPLOY/qt.conf" <<'EOF'
[Paths]
Prefix = .
Plugins = plugins
QmlImports = qml
EOF

# The core. The real one is an input; without it, the stand-in core is built for Windows.
TESTING_ONLY=0
if [ -n "${ZAVRU_XRAY_EXE:-}" ]; then
  if [ ! -f "$ZAVRU_XRAY_EXE" ] || [ ! -f "${ZAVRU_WINTUN_DLL:-}" ]; then
    echo "ZAVRU_XRAY_EXE and ZAVRU_WINTUN_DLL must both name existing files" >&2
    exit 1
  fi
  cp "$ZAVRU_XRAY_EXE" "$DEPLOY/xray/xray.exe"
  cp "$ZAVRU_WINTUN_DLL" "$DEPLOY/xray/wintun.dll"
else
  TESTING_ONLY=1
  "$TRIPLE-g++-posix" -std=c++20 -O2 -static -I"$DEPS/include" \
    "$ZAVRU_ROOT/tools/standin_core/main.cpp" -o "$DEPLOY/xray/xray.exe"
fi

# ---------------------------------------------------------------------------------------------
echo "==> installer"
rm -f "$OUT"/ZavruVPN-*-portable.zip "$OUT"/ZavruVPN-*-setup.exe

# The uninstaller's list: every installed file, then the folders, deepest first.
FILES_NSH="$OUT/installed-files.nsh"
(
  cd "$DEPLOY"
  find . -type f | sed 's|^\./||' | sort | while read -r f; do
    echo "Delete \"\$INSTDIR\\${f//\//\\}\""
  done
  find . -mindepth 1 -type d | sed 's|^\./||' | sort -r | while read -r d; do
    echo "RMDir \"\$INSTDIR\\${d//\//\\}\""
  done
) >"$FILES_NSH"
size_kb=$(du -sk "$DEPLOY" | cut -f1)
makensis -V2 -DVERSION="$VERSION" -DSOURCE_DIR="$DEPLOY" -DFILES_NSH="$FILES_NSH" \
  -DOUTFILE="$OUT/ZavruVPN-$VERSION-setup.exe" -DICON="$ZAVRU_ROOT/assets/icons/zavru-vpn.ico" \
  -DSIZE_KB="$size_kb" "$ZAVRU_ROOT/packaging/windows/zavru-vpn.nsi"

echo "==> done"
echo "    $OUT/zavru-vpn.exe"
echo "    $OUT/zavru-vpn-service.exe"
echo "    $DEPLOY ($(du -sh "$DEPLOY" | cut -f1))"
echo "    $OUT/ZavruVPN-$VERSION-setup.exe"
if [ "$TESTING_ONLY" = 1 ]; then
  echo "NOTE: xray\\xray.exe is the stand-in core, which makes no tunnel: this folder and its" \
    "installer are for testing only. Give the real core with ZAVRU_XRAY_EXE and ZAVRU_WINTUN_DLL."
fi
