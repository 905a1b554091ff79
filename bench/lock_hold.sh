#!/usr/bin/env bash
# How long one request holds its data directory's lock: the time from the
# return of the flock that takes it (shared or alone) to the flock that lets
# it go, as strace stamps them (a seccomp filter stops the process at flock
# only, so the other calls run at full speed). Only the lock file's calls
# count, told by the path strace gives each descriptor (-y), not the
# turnstile's, which the request passes before. A page that starts again
# under the lock alone holds it twice, and both holds are counted. Prints
# the median and the quartiles of the holds of RUNS requests, in
# milliseconds.
#
#   bench/lock_hold.sh PROGRAM RUNS WORD...
#
# PROGRAM is a fennor whose fennor.conf beside it permits the data
# directory, WORD... its arguments (the data directory, the template
# index); standard output goes to /dev/null. Uncontended: run it alone.
set -euo pipefail
(($# >= 3)) || { echo "usage: $0 PROGRAM RUNS WORD..." >&2; exit 2; }
program=$1 runs=$2
shift 2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for ((i = 0; i < runs; i++)); do
	strace -f -y --seccomp-bpf -e trace=flock -ttt -T -o "$log" "$program" "$@" > /dev/null
	awk '!/Fennor\.lockfile>/ { next }
	     /LOCK_EX|LOCK_SH/ { match($0, / <[0-9.]+>$/); taken = $2 + substr($0, RSTART + 2, RLENGTH - 3) }
	     /LOCK_UN/ { printf "%.4f\n", ($2 - taken) * 1000 }' "$log"
done | sort -n | awk '{ v[NR] = $1 } END {
	if (NR == 0) { print "no lock taken"; exit 1 }
	printf "%d requests: median %.3f ms, quartiles %.3f-%.3f ms\n", NR, v[int((NR + 1) / 2)], v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)]
}'
