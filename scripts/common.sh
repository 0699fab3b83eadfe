# Shared by ./run and ./test: installing what is missing, and timing stages.
# shellcheck shell=bash

ZAVRU_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The development builds (./run, ./test) point the client at the service emulator on loopback:
# the address stays 127.0.0.1 and the API port is this one (a build setting; see README).
ZAVRU_DEV_API_PORT="${ZAVRU_DEV_API_PORT:-18080}"

# Debian 12 packages the client, its tests and its tools need.
ZAVRU_PACKAGES=(
  cmake ninja-build g++ pkg-config ccache git
  qt6-base-dev qt6-base-private-dev qt6-declarative-dev qt6-declarative-dev-tools qml6-module-qtqml qml6-module-qtquick
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-shapes qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qttest qcoro-qt6-dev nlohmann-json3-dev libcpp-httplib-dev
  xvfb xauth fonts-noto-core fonts-noto-color-emoji fonts-dejavu-core
  mingw-w64 wine clang libclang-rt-14-dev iproute2 procps
  dbus at-spi2-core python3-pyatspi imagemagick x11-utils xdotool libglib2.0-bin
)

zavru_install_deps() {
  local missing=()
  local pkg
  for pkg in "${ZAVRU_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "All ${#ZAVRU_PACKAGES[@]} packages are installed."
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# Configure (once) and build a tree: zavru_build DIR [extra cmake args...]
zavru_build() {
  local dir="$1"
  shift
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$ZAVRU_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

ZAVRU_STAGES=()
zavru_stage() {
  # zavru_stage NAME COMMAND...: runs and records how long it took.
  local name="$1"
  shift
  local start end
  start=$(date +%s)
  echo "==> $name"
  "$@"
  end=$(date +%s)
  ZAVRU_STAGES+=("$(printf '%-34s %5ss' "$name" "$((end - start))")")
}

zavru_print_stages() {
  echo "==> Stage times"
  local line
  for line in "${ZAVRU_STAGES[@]}"; do
    echo "    $line"
  done
}
