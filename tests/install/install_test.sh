#!/usr/bin/env bash
# "cmake --install" into a fresh prefix: every file in its place, the menu
# entry valid, the icon drawn at its size, the installed tool runs.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/keldra-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

for f in bin/keldra bin/keldra-tool; do
  [ -x "$prefix/$f" ] || fail "$f is not installed as a program"
done
for f in share/applications/keldra.desktop \
         share/icons/hicolor/scalable/apps/keldra.svg \
         share/icons/hicolor/48x48/apps/keldra.png \
         share/man/man1/keldra.1 share/man/man1/keldra-tool.1 \
         share/doc/keldra/README.md; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done

desktop-file-validate "$prefix/share/applications/keldra.desktop" || fail "the desktop entry is not valid"
grep -qx 'Categories=Utility;Archiving;Qt;' "$prefix/share/applications/keldra.desktop" ||
  fail "the desktop entry's categories"
grep -qx 'Icon=keldra' "$prefix/share/applications/keldra.desktop" || fail "the desktop entry's icon"
file "$prefix/share/icons/hicolor/48x48/apps/keldra.png" | grep -q 'PNG image data, 48 x 48' ||
  fail "the 48x48 icon is not a 48x48 PNG"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/keldra.svg" || fail "the scalable icon is not SVG"

# Only what belongs to the programs: no test or helper executable.
extra=$(find "$prefix/bin" -type f ! -name keldra ! -name keldra-tool)
[ -z "$extra" ] || fail "more programs installed: $extra"

# The output is taken whole first: grep -q ends at its first match, and the
# writer's SIGPIPE would fail the pipeline under pipefail.
usage=$("$prefix/bin/keldra-tool" --help) || fail "the installed keldra-tool does not run"
grep -q '^Usage: keldra-tool' <<<"$usage" || fail "the installed keldra-tool does not run"
exit $status
