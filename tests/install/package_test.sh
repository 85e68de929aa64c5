#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, runs what it
# installed as a user would, and removes it again, leaving none of its files.
# Needs root; exits 77 (skipped) otherwise, or when a keldra package is
# installed already (that one is not ours to remove).
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1

if [ "$(id -u)" -ne 0 ]; then echo "skipped: needs root"; exit 77; fi
# Two copies of this test (two build trees) take turns.
exec 9>"${TMPDIR:-/tmp}/keldra-package-test.lock"
flock -w 300 9
if dpkg-query -W -f='${Status}' keldra 2>/dev/null | grep -q 'ok installed'; then
  echo "skipped: a keldra package is installed already"; exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/keldra-package-XXXXXX")
files=$work/files
installed=0
cleanup() {
  # Whatever happened above, the machine is left without the package.
  if [ "$installed" -eq 1 ] || dpkg-query -W keldra >/dev/null 2>&1; then
    dpkg --purge keldra >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# Built apart from the build directory's own _CPack_Packages.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/out/keldra_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libqt6widgets6 libsmbclient zlib1g; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = cron ] || fail "cron is not recommended"

installed=1
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; exit 1; }
dpkg-query -L keldra | while read -r f; do [ -d "$f" ] || echo "$f"; done >"$files"
grep -qx /usr/bin/keldra "$files" || fail "no /usr/bin/keldra in the package"

usage=$(/usr/bin/keldra-tool --help) || fail "keldra-tool --help"
grep -q '^Usage: keldra-tool' <<<"$usage" || fail "keldra-tool --help"

# A job run as cron runs it: a bare environment, settings in a fresh home.
home=$work/home
mkdir -p "$home/.config/keldra" "$work/src/docs" "$work/backups"
echo "hello" >"$work/src/docs/a.txt"
selection=$(printf '%s' "${work#/}/src" | tr '/' '\\')
cat >"$home/.config/keldra/keldra.ini" <<INI
[Jobs]
1=Packaged
[Job1]
Directory=$work/backups
[Drives]
1=C:
[Job1Selections]
1=1,$selection
[Job1Schedule]
Time=0
FullType=0
FullDays=1
MakeBackupOfLastFull=0
INI
env -i HOME="$home" PATH=/usr/bin:/bin KELDRA_SCHEDULER="dir:$work/tasks" /usr/bin/keldra -J 1 ||
  fail "keldra -J 1 exited with $?"
log=$home/.local/state/keldra/Keldra.log
grep -q "Job 'Packaged' finished" "$log" 2>/dev/null || fail "no finished job in $log"
[ -f "$work/backups/Packaged_catalog.kdb" ] || fail "no catalog written"
listing=$(/usr/bin/keldra-tool list "$work/backups/Packaged_catalog.kdb") || listing=
grep -q 'a.txt' <<<"$listing" ||
  fail "the installed tool does not list the stored file"

# The window of an installed copy with an empty home: it opens (and is ended
# by timeout) on the per-user directories.
fresh=$work/fresh
mkdir -p "$fresh" "$work/run" && chmod 700 "$work/run"
rc=0
env -i HOME="$fresh" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run" \
  KELDRA_SCHEDULER="dir:$work/tasks" timeout 5 /usr/bin/keldra >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 124 ] || fail "the window did not stay open (exit status $rc)"
[ "$(stat -c %a "$fresh/.config/keldra" 2>/dev/null)" = 700 ] || fail "no private ~/.config/keldra"
grep -q 'Keldra (version' "$fresh/.local/state/keldra/Keldra.log" 2>/dev/null ||
  fail "the window logged no start line in ~/.local/state/keldra"

# Slim images tell dpkg to drop every manual page; there is nothing to find.
if grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  echo "dpkg drops manual pages on this machine: man -w not checked"
else
  man -w keldra >/dev/null || fail "man -w keldra"
  man -w keldra-tool >/dev/null || fail "man -w keldra-tool"
fi

dpkg -r keldra >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r"; }
installed=0
while read -r f; do
  [ ! -e "$f" ] || fail "$f is left after dpkg -r"
done <"$files"
exit $status
