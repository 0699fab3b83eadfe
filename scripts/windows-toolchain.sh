#!/usr/bin/env bash
# Builds the cross toolchain for the Windows client from Debian's own source packages:
# Qt 6.8.2 (qtbase, qtdeclarative) and QCoro 0.12.0 for x86_64-w64-mingw32, and the host tools
# of the same Qt version that a cross build runs (moc, rcc, qmlcachegen, qmltyperegistrar...).
#
#   scripts/windows-toolchain.sh          build what is missing (a finished toolchain returns at once)
#   ZAVRU_WIN_CACHE=/path scripts/...     build into another folder
#   ZAVRU_WIN_JOBS=N                      parallel compile jobs (default: number of cores)
#   ZAVRU_WIN_UNITY=OFF                   compile Qt file by file (default: Qt's unity build,
#                                         about half the CPU time)
#
# Each step leaves a stamp when it has finished, so an interrupted run resumes at the step it
# was in. A failing step names itself and its log.
set -euo pipefail

# shellcheck source=scripts/windows-common.sh
source "$(dirname "${BASH_SOURCE[0]}")/windows-common.sh"

JOBS="${ZAVRU_WIN_JOBS:-$(nproc)}"
SRC="$ZAVRU_WIN_CACHE/src"
BUILD="$ZAVRU_WIN_CACHE/build"
LOGS="$ZAVRU_WIN_CACHE/logs"
STAMPS="$ZAVRU_WIN_CACHE/stamps"
APT_DIR="$ZAVRU_WIN_CACHE/apt"
# The toolchain's own compiler cache, so that it neither evicts nor is evicted by the project's.
export CCACHE_DIR="${ZAVRU_WIN_CCACHE_DIR:-$ZAVRU_WIN_CACHE/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-6G}"
export CCACHE_BASEDIR="$ZAVRU_WIN_CACHE"

if zavru_win_toolchain_ready && [ "${1:-}" != "--force" ]; then
  echo "The Windows toolchain is ready in $ZAVRU_WIN_CACHE ($(du -sh "$ZAVRU_WIN_CACHE" | cut -f1))."
  exit 0
fi

zavru_win_install_deps
mkdir -p "$SRC" "$BUILD" "$LOGS" "$STAMPS"
START=$(date +%s)

# run_step NAME FUNCTION: runs FUNCTION once, its output in logs/NAME.log, and reports progress.
# ZAVRU_WIN_STEPS="name..." runs only those steps (and not the final stamp), for example a step
# whose inputs are there already, beside a run that is busy with another; a step that another
# run is in is waited for.
run_step() {
  local name="$1" fn="$2"
  local log="$LOGS/$name.log"
  if [ -n "${ZAVRU_WIN_STEPS:-}" ] && [[ " $ZAVRU_WIN_STEPS " != *" $name "* ]]; then
    return 0
  fi
  exec 9>"$STAMPS/$name.lock"
  flock 9
  if [ -f "$STAMPS/$name" ]; then
    echo "==> $name: done before"
    flock -u 9
    return 0
  fi
  echo "==> $name (log: $log)"
  local t0
  t0=$(date +%s)
  ("$fn") >"$log" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 20 &
    wait $! || true
    # Ninja's "[done/total]" counter is the most telling line of a compile step.
    local last
    last=$(tail -c 4000 "$log" 2>/dev/null | tr '\r' '\n' | grep -o '^\[[0-9]*/[0-9]*\]' | tail -1 || true)
    if [ -n "$last" ]; then
      echo "    $name $last ($(($(date +%s) - t0))s)"
    fi
  done
  if ! wait "$pid"; then
    echo "FAILED: step '$name'; its log is $log" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
  # The stamp keeps the step's duration, for the total at the end.
  echo "$(($(date +%s) - t0))" >"$STAMPS/$name"
  flock -u 9
  echo "    $name finished in $(($(date +%s) - t0))s"
}

# --------------------------------------------------------------------------------------------
# Sources: the orig tarballs of Debian's source packages, checked against the Sources index.

apt_private() {
  # apt with a private source list and private state, so the machine's apt setup stays as it is.
  apt-get -o Dir::Etc::SourceList="$APT_DIR/sources.list" -o Dir::Etc::SourceParts="$APT_DIR/parts" \
    -o Dir::State::Lists="$APT_DIR/lists" -o Dir::Cache="$APT_DIR/cache" \
    -o APT::Sandbox::User="$(id -un)" "$@"
}

mirror_uri() {
  # The Debian archive this machine already uses, from its own apt sources.
  local uri=""
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    uri=$(awk '/^URIs:/ {u=$2} /^Suites:/ && / bookworm( |$)/ {print u; exit}' /etc/apt/sources.list.d/*.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1=="deb" && $3=="bookworm" {print $2; exit}' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || {
    echo "no Debian archive found in the machine's apt sources" >&2
    return 1
  }
  echo "$uri"
}

# fetch_orig PACKAGE SUITE VERSION: downloads PACKAGE's orig tarball from SUITE, checks it.
fetch_orig() {
  local pkg="$1" suite="$2" version="$3"
  local line url file size hash
  line=$(apt_private source --print-uris -qq "$pkg/$suite" | grep "\.orig\.tar\." | head -1)
  read -r url file size hash <<<"$line"
  url="${url//\'/}"
  case "$file" in
    "${pkg}_${version}"[.+]*) ;;
    *)
      echo "$pkg in $suite is $file, not version $version" >&2
      return 1
      ;;
  esac
  if [ ! -f "$SRC/$file" ] || [ "$(stat -c %s "$SRC/$file")" != "$size" ]; then
    echo "downloading $file ($size bytes)"
    curl -sSfL --retry 3 -o "$SRC/$file.part" "$url"
    mv "$SRC/$file.part" "$SRC/$file"
  fi
  local algo="${hash%%:*}" want="${hash#*:}" got
  [ "$(stat -c %s "$SRC/$file")" = "$size" ] || {
    echo "$file: size differs from the Sources index" >&2
    return 1
  }
  case "$algo" in
    SHA256) got=$(sha256sum "$SRC/$file" | cut -d' ' -f1) ;;
    SHA512) got=$(sha512sum "$SRC/$file" | cut -d' ' -f1) ;;
    *)
      echo "$file: unexpected checksum kind $algo" >&2
      return 1
      ;;
  esac
  [ "$got" = "$want" ] || {
    echo "$file: $algo differs from the Sources index" >&2
    return 1
  }
  echo "$file: size and $algo match the Sources index"
  ln -sfn "$file" "$SRC/$pkg.orig.tar"
}

step_fetch() {
  mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial" "$APT_DIR/parts"
  local uri
  uri=$(mirror_uri)
  printf 'deb-src %s bookworm main\ndeb-src %s trixie main\n' "$uri" "$uri" >"$APT_DIR/sources.list"
  apt_private update
  fetch_orig qt6-base trixie "$ZAVRU_WIN_QT_VERSION"
  fetch_orig qt6-declarative trixie "$ZAVRU_WIN_QT_VERSION"
  fetch_orig qcoro trixie "$ZAVRU_WIN_QCORO_VERSION"
}

# unpack PACKAGE DIR: PACKAGE's sources in DIR (kept from an interrupted run).
unpack() {
  local pkg="$1" dir="$2"
  [ -f "$dir/.unpacked" ] && return 0
  rm -rf "$dir" "$dir.tmp"
  mkdir -p "$dir.tmp"
  tar -xf "$SRC/$pkg.orig.tar" -C "$dir.tmp" --strip-components=1
  touch "$dir.tmp/.unpacked"
  mv "$dir.tmp" "$dir"
}

# build_module SRC BUILD CMAKE_ARGS...: configures (once), builds and installs one CMake project,
# then removes its sources and build tree. An interrupted build resumes where it stopped; a build
# tree configured with other arguments is configured again in place, and only what the change
# touches is built again.
build_module() {
  local src="$1" build="$2"
  shift 2
  if [ ! -f "$build/build.ninja" ] || [ "$(cat "$build/.zavru-args" 2>/dev/null)" != "$*" ]; then
    cmake -S "$src" -B "$build" "$@"
    echo "$*" >"$build/.zavru-args"
  fi
  cmake --build "$build" -j "$JOBS"
  cmake --install "$build"
  rm -rf "$src" "$build"
}

# --------------------------------------------------------------------------------------------
# Qt for this machine: the host tools of the cross build, built as small as they can be.

COMMON_QT_ARGS=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_GENERATE_SBOM=OFF
  -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF -DFEATURE_icu=OFF
  -DFEATURE_glib=OFF -DFEATURE_openssl=OFF -DFEATURE_androiddeployqt=OFF -DFEATURE_testlib=OFF
  # Qt's unity build compiles its sources in batches of 32: far fewer compiler runs.
  -DQT_UNITY_BUILD="${ZAVRU_WIN_UNITY:-ON}"
)

# The qtdeclarative features the client does not use.
DECLARATIVE_ARGS=(
  -DFEATURE_qml_debug=OFF -DFEATURE_qml_profiler=OFF -DFEATURE_qml_preview=OFF
  -DFEATURE_qml_xmllistmodel=OFF -DFEATURE_quick_particles=OFF -DFEATURE_quick_designer=OFF
  -DFEATURE_quicktemplates2_calendar=OFF
  -DFEATURE_quickcontrols2_fusion=OFF -DFEATURE_quickcontrols2_imagine=OFF
  -DFEATURE_quickcontrols2_universal=OFF -DFEATURE_quickcontrols2_fluentwinui3=OFF
  -DFEATURE_quickcontrols2_windows=OFF -DFEATURE_quickcontrols2_macos=OFF
  -DFEATURE_quickcontrols2_ios=OFF
)

step_host_qtbase() {
  # Core and the build tools (moc, rcc, syncqt...) only: what qtdeclarative's QML tools and the
  # cross builds run.
  unpack qt6-base "$BUILD/host-qtbase-src"
  build_module "$BUILD/host-qtbase-src" "$BUILD/host-qtbase" "${COMMON_QT_ARGS[@]}" \
    -DCMAKE_INSTALL_PREFIX="$ZAVRU_WIN_HOST" -DFEATURE_gui=OFF -DFEATURE_widgets=OFF \
    -DFEATURE_network=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_qmake=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_libudev=OFF -DFEATURE_zstd=OFF
}

# --------------------------------------------------------------------------------------------
# Qt for Windows.

# Debian 12's mingw-w64 (10.0) lacks the UI Automation text, window and event declarations that
# Qt 6.8's Windows accessibility uses (ITextRangeProvider, TextUnit, WindowVisualState...; its
# uiautomationcoreapi.h even names a parameter "new"). Debian 13's mingw-w64 12.0 has them: its
# four UI Automation headers, and only those, are put in front of Debian 12's. They need nothing
# the older headers lack, and Qt loads the UI Automation functions at run time with MinGW, so
# no import library changes.
MINGW_UIA="$ZAVRU_WIN_CACHE/mingw-uia"
step_mingw_uia() {
  local dir="$APT_DIR/debs"
  mkdir -p "$dir"
  local uri
  uri=$(mirror_uri)
  if ! grep -q "^deb $uri trixie main" "$APT_DIR/sources.list"; then
    echo "deb $uri trixie main" >>"$APT_DIR/sources.list"
  fi
  apt_private update
  # apt checks the package against the Packages index it came with.
  (cd "$dir" && apt_private download mingw-w64-common/trixie)
  local deb
  deb=$(ls "$dir"/mingw-w64-common_12.*_all.deb)
  rm -rf "$dir/unpacked" "$MINGW_UIA"
  dpkg-deb -x "$deb" "$dir/unpacked"
  mkdir -p "$MINGW_UIA/include"
  cp "$dir"/unpacked/usr/share/mingw-w64/include/uiautomation{,client,core,coreapi}.h "$MINGW_UIA/include/"
  rm -rf "$dir/unpacked"
  ls -l "$MINGW_UIA/include"
}

write_toolchain_file() {
  cat >"$ZAVRU_WIN_TOOLCHAIN_FILE" <<EOF
# CMake toolchain for x86_64 Windows with Debian's mingw-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $ZAVRU_WIN_TRIPLE-gcc-posix)
set(CMAKE_CXX_COMPILER $ZAVRU_WIN_TRIPLE-g++-posix)
set(CMAKE_RC_COMPILER $ZAVRU_WIN_TRIPLE-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$ZAVRU_WIN_TRIPLE "$ZAVRU_WIN_PREFIX")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# mingw-w64 12.0's UI Automation headers in front of Debian 12's (see windows-toolchain.sh).
set(CMAKE_C_FLAGS_INIT "-isystem $MINGW_UIA/include")
set(CMAKE_CXX_FLAGS_INIT "-isystem $MINGW_UIA/include")
# Qt compiles its modules with -fstack-protector-strong, whose checks mingw-w64 10 keeps in libssp;
# gcc adds that library (libssp-0.dll) when it links with the switch as well. Qt's own
# qt.toolchain.cmake loads this file, so Qt and everything built against it link the same way.
set(CMAKE_EXE_LINKER_FLAGS_INIT -fstack-protector-strong)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fstack-protector-strong)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -fstack-protector-strong)
EOF
}

CROSS_ARGS=(
  -DQT_HOST_PATH="$ZAVRU_WIN_HOST" -DQT_HOST_PATH_CMAKE_DIR="$ZAVRU_WIN_HOST/lib/cmake"
)

step_cross_qtbase() {
  write_toolchain_file
  unpack qt6-base "$BUILD/win-qtbase-src"
  # Qt 6.8.2 declares the DirectWrite font loader's member with DirectWrite alone but defines the
  # loader only with Direct2D as well, so a build without Direct2D fails on the incomplete type:
  # the member and its reset take the same condition as the definition.
  local fontdb="$BUILD/win-qtbase-src/src/gui/text/windows" guard
  guard='/^#if QT_CONFIG(directwrite)$/{N;s/^\(#if QT_CONFIG(directwrite)\)\(\n.*m_fontFileLoader\)/\1 \&\& QT_CONFIG(direct2d)\2/}'
  sed -i "$guard" "$fontdb/qwindowsfontdatabasebase_p.h" "$fontdb/qwindowsfontdatabasebase.cpp"
  # Likewise the DirectWrite font database is built only with Direct2D, but the Windows platform
  # plugin offers it with DirectWrite 3 alone: it takes Direct2D as its condition too, and the
  # plugin uses the GDI font database (with the DirectWrite-capable GDI font engine).
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
    "$BUILD/win-qtbase-src/src/plugins/platforms/windows/qwindowsintegration.cpp"
  # The dfsg tarball has no src/3rdparty/wintab, the tablet support's header: no tablet events.
  # The client shows PNG and ICO images only: no JPEG or GIF support.
  # OpenGL stays on (it is loaded at run time on Windows); the Windows platform plugin needs it.
  # -fstack-clash-protection makes Debian 12's mingw-w64 gcc 12 fail on functions with large
  # frames (internal compiler error in i386_pe_seh_unwind_emit): off.
  build_module "$BUILD/win-qtbase-src" "$BUILD/win-qtbase" "${COMMON_QT_ARGS[@]}" "${CROSS_ARGS[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$ZAVRU_WIN_TOOLCHAIN_FILE" -DCMAKE_INSTALL_PREFIX="$ZAVRU_WIN_PREFIX" \
    -DFEATURE_tabletevent=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_jpeg=OFF -DFEATURE_system_doubleconversion=OFF -DFEATURE_brotli=OFF \
    -DFEATURE_zstd=OFF -DFEATURE_vulkan=OFF -DFEATURE_windeployqt=OFF \
    -DFEATURE_direct2d=OFF -DFEATURE_xml=OFF -DFEATURE_qmake=OFF -DFEATURE_stack_clash_protection=OFF \
    -DFEATURE_widgets=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF
}

# --------------------------------------------------------------------------------------------
# The shader baker. qtdeclarative compiles Qt Quick's shaders with qsb at build time. Debian 12
# packages qsb (qt6-shader-baker, 6.4.2); its output is a format Qt 6.8 still reads, so it is
# offered to qtdeclarative as the host's ShaderToolsTools package.

step_qsb() {
  local qsb=/usr/lib/qt6/bin/qsb
  [ -x "$qsb" ] || {
    echo "qsb is missing: install qt6-shader-baker" >&2
    return 1
  }
  local macros
  macros=$(find /usr/lib/*/cmake/Qt6ShaderToolsTools -name Qt6ShaderToolsMacros.cmake | head -1)
  [ -n "$macros" ] || {
    echo "Qt6ShaderToolsMacros.cmake is missing: install qt6-shadertools-dev" >&2
    return 1
  }
  local dir="$ZAVRU_WIN_HOST/lib/cmake/Qt6ShaderToolsTools"
  mkdir -p "$dir"
  cp "$macros" "$dir/Qt6ShaderToolsMacros.cmake"
  cat >"$dir/Qt6ShaderToolsToolsConfig.cmake" <<EOF
# Debian's qsb ($("$qsb" --version 2>/dev/null | tr -d '\n')), offered as the host shader tool.
if(NOT TARGET Qt6::qsb)
  add_executable(Qt6::qsb IMPORTED)
  set_target_properties(Qt6::qsb PROPERTIES IMPORTED_LOCATION "$qsb")
endif()
if(NOT TARGET Qt::qsb)
  add_executable(Qt::qsb ALIAS Qt6::qsb)
endif()
set(Qt6ShaderToolsTools_FOUND TRUE)
include("\${CMAKE_CURRENT_LIST_DIR}/Qt6ShaderToolsMacros.cmake")
EOF
  cat >"$dir/Qt6ShaderToolsToolsConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "$ZAVRU_WIN_QT_VERSION")
set(PACKAGE_VERSION_COMPATIBLE TRUE)
if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
  set(PACKAGE_VERSION_EXACT TRUE)
endif()
EOF
}

# --------------------------------------------------------------------------------------------
# qtdeclarative: for this machine (its tools: qmlcachegen, qmltyperegistrar, qmlimportscanner...;
# without Gui there is no Qt Quick here), then for Windows.

step_host_qtdeclarative() {
  unpack qt6-declarative "$BUILD/host-qtdecl-src"
  # Only what the cross build runs: qmltyperegistrar, qmlcachegen, qmlaotstats, qmlimportscanner
  # and the libraries they link, and qmllint, which every QML module's lint target names. Left
  # out: the code model, the QML modules themselves and the other developer tools (the runtime,
  # the lint plugins, the formatter, the compiler to C++).
  sed -i -E '/add_subdirectory\((labs|qmldom|plugins|imports)\)/d' "$BUILD/host-qtdecl-src/src/CMakeLists.txt"
  sed -i -E '/add_subdirectory\((qmldom|qmltc|qmljsrootgen|qmlformat|qml)\)/d' \
    "$BUILD/host-qtdecl-src/tools/CMakeLists.txt"
  build_module "$BUILD/host-qtdecl-src" "$BUILD/host-qtdecl" "${COMMON_QT_ARGS[@]}" \
    "${DECLARATIVE_ARGS[@]}" -DCMAKE_PREFIX_PATH="$ZAVRU_WIN_HOST" \
    -DCMAKE_INSTALL_PREFIX="$ZAVRU_WIN_HOST"
}

step_cross_qtdeclarative() {
  unpack qt6-declarative "$BUILD/win-qtdecl-src"
  # Left out for Windows: the developer tools and programs (the host build, without Qt Quick,
  # has none of the tools that need it, and a cross build would look for them there), and the
  # modules the client does not import (dialogs, labs, widgets embedding, the native style), and
  # the libraries only the developer tools link (the QML compiler, the code model, lint plugins).
  sed -i -E '/add_subdirectory\((qmltime|qmlplugindump|qml|qmlscene|qmleasing|qmljs|qmlpreview|qmldom|qmltc|qmljsrootgen|qmlformat)\)/d' \
    "$BUILD/win-qtdecl-src/tools/CMakeLists.txt"
  sed -i -E '/add_subdirectory\((quickdialogs|labs|quickwidgets|quicknativestyle|qmlcompiler|qmldom)\)/d' \
    "$BUILD/win-qtdecl-src/src/CMakeLists.txt"
  sed -i -E '/add_subdirectory\(qmllint\)/d' "$BUILD/win-qtdecl-src/src/plugins/CMakeLists.txt"
  build_module "$BUILD/win-qtdecl-src" "$BUILD/win-qtdecl" "${COMMON_QT_ARGS[@]}" \
    "${DECLARATIVE_ARGS[@]}" "${CROSS_ARGS[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$ZAVRU_WIN_PREFIX/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$ZAVRU_WIN_PREFIX"
}

# QCoro for Windows is static: as DLLs its awaiter classes (nested in the exported ones, such as
# QCoroTimer::WaitForTimeoutOperation) are not exported, and the client would not link.
step_cross_qcoro() {
  unpack qcoro "$BUILD/win-qcoro-src"
  build_module "$BUILD/win-qcoro-src" "$BUILD/win-qcoro" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${CROSS_ARGS[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$ZAVRU_WIN_PREFIX/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$ZAVRU_WIN_PREFIX" -DUSE_QT_VERSION=6 -DBUILD_SHARED_LIBS=OFF \
    -DQCORO_BUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DQCORO_WITH_QTDBUS=OFF \
    -DQCORO_WITH_QTWEBSOCKETS=OFF -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QML=ON \
    -DQCORO_WITH_QTNETWORK=ON -DQCORO_WITH_QTTEST=OFF
}

run_step fetch step_fetch
run_step host-qtbase step_host_qtbase
# qtbase for Windows needs only the host's qtbase: it comes first, so a fault in it shows early.
run_step mingw-uia step_mingw_uia
run_step cross-qtbase step_cross_qtbase
run_step host-qtdeclarative step_host_qtdeclarative
run_step qsb step_qsb
run_step cross-qtdeclarative step_cross_qtdeclarative
run_step cross-qcoro step_cross_qcoro

if [ -n "${ZAVRU_WIN_STEPS:-}" ]; then
  echo "==> steps done: $ZAVRU_WIN_STEPS"
  exit 0
fi
touch "$ZAVRU_WIN_READY"
END=$(date +%s)
total=0
for stamp in "$STAMPS"/*; do
  case "$stamp" in */ready | *.lock) continue ;; esac
  seconds=$(cat "$stamp" 2>/dev/null || true)
  total=$((total + ${seconds:-0}))
done
echo "==> The Windows toolchain is ready in $ZAVRU_WIN_CACHE"
echo "    this run took $(((END - START) / 60)) min; the steps' last runs together $((total / 3600)) h $((total % 3600 / 60)) min"
echo "    size $(du -sh "$ZAVRU_WIN_CACHE" | cut -f1): Qt and QCoro for Windows $(du -sh "$ZAVRU_WIN_PREFIX" | cut -f1)," \
  "host tools $(du -sh "$ZAVRU_WIN_HOST" | cut -f1), sources $(du -sh "$SRC" | cut -f1), ccache $(du -sh "$CCACHE_DIR" | cut -f1)"
