#!/usr/bin/env bash
# cmake --install of a build into an unusual prefix (with a space, under a temporary folder),
# then the installed tree is checked: nothing in it depends on where it is installed.
#   install_tree_test.sh BUILD_DIR VERSION
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix="/opt/velmir $2"
cmake --install "$1" --prefix "$root$prefix" >/dev/null
"$here/check_install.sh" "$root" "$prefix" "$2"
