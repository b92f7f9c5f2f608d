#!/usr/bin/env bash
# Installs the build into a fresh prefix with cmake --install and checks every installed file.
# Usage: install_test.sh BUILD_DIR APP_ID PROGRAM...
set -euo pipefail
. "$(dirname "$0")/expected_files.sh"
build=$1 app_id=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
check_installation "$work/prefix" "$app_id" "$@"
appstreamcli validate-tree --no-net "$work/prefix" || fail "appstreamcli validate-tree"
echo "install test passed: $(cd "$work/prefix" && find . -type f | wc -l) files"
