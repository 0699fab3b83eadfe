# Shared by the Windows scripts: where the cross toolchain lives and what it needs.
# shellcheck shell=bash disable=SC2034

# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Everything the cross toolchain makes lives outside the repository, in this folder.
ZAVRU_WIN_CACHE="${ZAVRU_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zavru/windows-toolchain}"
ZAVRU_WIN_QT_VERSION=6.8.2
ZAVRU_WIN_QCORO_VERSION=0.12.0
ZAVRU_WIN_TRIPLE=x86_64-w64-mingw32
ZAVRU_WIN_HOST="$ZAVRU_WIN_CACHE/host"     # Qt built for this machine: the tools a cross build runs
ZAVRU_WIN_PREFIX="$ZAVRU_WIN_CACHE/win64"  # Qt and QCoro built for Windows
ZAVRU_WIN_TOOLCHAIN_FILE="$ZAVRU_WIN_CACHE/mingw-w64.cmake"
# Written last by windows-toolchain.sh: its presence means the toolchain is complete.
ZAVRU_WIN_READY="$ZAVRU_WIN_CACHE/stamps/ready"

# Debian 12 packages the Windows scripts need beyond the project's own.
ZAVRU_WIN_PACKAGES=(
  cmake ninja-build g++ ccache curl xz-utils perl python3 libgl-dev libegl-dev
  mingw-w64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  qt6-shader-baker qt6-shadertools-dev nsis wine xvfb xauth xdotool imagemagick x11-utils
  nlohmann-json3-dev libcpp-httplib-dev
)

zavru_win_install_deps() {
  local saved=("${ZAVRU_PACKAGES[@]}")
  ZAVRU_PACKAGES=("${ZAVRU_WIN_PACKAGES[@]}")
  zavru_install_deps
  ZAVRU_PACKAGES=("${saved[@]}")
}

zavru_win_toolchain_ready() {
  [ -f "$ZAVRU_WIN_READY" ]
}
