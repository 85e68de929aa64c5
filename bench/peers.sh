# Shared by the benches: the build under test, the peers, and a timer.
# Sourced, not run.

# The build directory under test: KELDRA_BUILD, else build/.
keldra_build=${KELDRA_BUILD:-$(pwd)/build}
# The program, in app/ of the build (at its top in older builds).
keldra=$keldra_build/app/keldra
[ -x "$keldra" ] || keldra=$keldra_build/keldra

# Installs the peer programs that are missing (Debian packages), when we may.
install_peers() {
  local missing=()
  command -v pigz >/dev/null || missing+=(pigz)
  command -v restic >/dev/null || missing+=(restic)
  command -v borg >/dev/null || missing+=(borgbackup)
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "installing ${missing[*]}" >&2
    apt-get install -y "${missing[@]}" >/dev/null 2>&1 || echo "could not install ${missing[*]}" >&2
  else
    echo "missing ${missing[*]}; those peers are left out" >&2
  fi
}

# Runs a command under GNU time; prints "seconds peak-kB".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || true
  tail -1 "$work/time"
}

# The median of the numbers on standard input.
median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# Records one measurement: record NAME SECONDS PEAK-kB
record() { echo "$2 $3" >>"$work/results.$1"; }

# One line per run name: median seconds, largest peak MB, and the ratio to `base`.
report() {
  local base=$1; shift
  local base_s
  base_s=$(cut -d' ' -f1 "$work/results.$base" | median)
  printf "%-30s %9s %9s %12s\n" "run" "seconds" "peak MB" "keldra/this"
  for name in "$@"; do
    [ -f "$work/results.$name" ] || continue
    local s m
    s=$(cut -d' ' -f1 "$work/results.$name" | median)
    m=$(cut -d' ' -f2 "$work/results.$name" | sort -n | tail -1)
    awk -v n="$name" -v s="$s" -v m="$m" -v b="$base_s" \
      'BEGIN {printf "%-30s %9.2f %9.1f %12.2f\n", n, s, m / 1024, (s > 0 ? b / s : 0)}'
  done
}
