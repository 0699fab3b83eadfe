#!/usr/bin/env bash
# Lints the client's QML module with qmllint, against the module's own type information from
# the build tree: unknown properties, unqualified access, wrong types, missing required
# properties. With CI=true (or ZAVRU_WERROR=ON) a warning fails the run; otherwise the warnings
# are printed and the run goes on.
#
#   scripts/qmllint.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
build="${1:?usage: scripts/qmllint.sh BUILD_DIR}"

strict=false
if [ "${CI:-}" = "true" ] || [ "${ZAVRU_WERROR:-}" = "ON" ]; then
  strict=true
fi

# The module's qmldir and qmltypes are written by the build (build/Zavru). Its C++ types derive
# from Qt Quick's, so the linter is shown a copy whose qmldir says it depends on Qt Quick; the
# module that the client loads does not declare it, which would have the engine do more work at
# start for nothing.
cmake --build "$build" --target zavru_lib >/dev/null
build="$(cd "$build" && pwd)"
lint="$build/qmllint-imports"
rm -rf "$lint" && mkdir -p "$lint"
cp -r "$build/Zavru" "$lint/Zavru"
sed -i 's/^typeinfo \(.*\)$/typeinfo \1\ndepends QtQuick/' "$lint/Zavru/qmldir"
mapfile -t files < <(cd "$ZAVRU_ROOT" && git ls-files 'src/*.qml' 2>/dev/null || find src -name '*.qml' | sort)
cd "$ZAVRU_ROOT"
if /usr/lib/qt6/bin/qmllint -I "$lint" "${files[@]}"; then
  echo "qmllint: ${#files[@]} files, no warnings."
  exit 0
fi
if $strict; then
  echo "qmllint: warnings above (they fail the run with CI=true)." >&2
  exit 1
fi
echo "qmllint: warnings above."
