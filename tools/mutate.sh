#!/usr/bin/env bash
# The mutation check: plants each fault of tools/mutations/ in turn into a
# copy of the tree, rebuilds the copy and runs the fast suites (unit, the
# black-box suite against the POSIX build, the companion tool), and tells
# which test caught each fault. A fault that no test catches is a gap in the
# tests. Not part of the test command: it takes minutes.
#
#   tools/mutate.sh [WORD...]   only the faults whose file name holds a WORD
#
# The copy and its build live in build/mutate/ (MUTATE_DIR), the copy is
# brought up to date with the working tree at each start, and the one build
# directory is reused, so only what a fault touches is rebuilt. The working
# tree itself is never changed. MUTATE_JOBS (default 8) sets the build and
# test parallelism.
#
# Each fault is a small patch, its first line the fault's description. A
# patch that no longer applies, or a fault that does not build, is reported
# as such, never as caught. Exit status 0 when every fault was caught.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
work=${MUTATE_DIR:-$root/build/mutate}
tree=$work/tree
bin=$work/build
logs=$work/logs
jobs=${MUTATE_JOBS:-8}
faults=$root/tools/mutations
# Each test's limit; a fault that makes a test hang is caught as a timeout.
timeout=${MUTATE_TIMEOUT:-120}

# git run on the copy sees no repository, even though the copy lies inside
# the working tree's: a patch can only ever land in the copy.
export GIT_CEILING_DIRECTORIES=$work

start=$(date +%s)
mkdir -p "$tree" "$logs"
rm -f "$logs"/*.log

# The copy: every file git knows or would add, copied where its bytes differ
# (so that unchanged files keep their times and are not rebuilt), files gone
# from the working tree removed.
sync_tree() {
	local list=$work/files
	(cd "$root" && git ls-files -co --exclude-standard | LC_ALL=C sort) >"$list" || return 1
	while IFS= read -r f; do
		[ -f "$root/$f" ] || continue
		if ! cmp -s "$root/$f" "$tree/$f"; then
			mkdir -p "$(dirname "$tree/$f")"
			cp "$root/$f" "$tree/$f" || return 1
		fi
	done <"$list"
	(cd "$tree" && find . -path ./build -prune -o -type f -print | sed 's|^\./||' | LC_ALL=C sort) |
		LC_ALL=C comm -23 - "$list" | while IFS= read -r f; do rm -f "$tree/$f"; done
}

build() {
	cmake --build "$bin" -j "$jobs" >"$1" 2>&1
}

# Runs the fast suites, stopping at the first failure; prints the name of the
# first test that failed, or nothing when all passed.
run_tests() {
	local log=$1
	# Not the end-to-end tests, the shared filesystems' runs or the third run
	# of the black-box suite through the FastCGI responder: the POSIX run
	# covers the same code, and those take minutes. Of the responder's runs
	# only the cases that no other run covers: what a worker keeps from one
	# request to the next, and its connections.
	ctest --test-dir "$bin" -LE e2e -E '^(sharedfs|fcgi)\.' -j "$jobs" --timeout "$timeout" --stop-on-failure >"$log" 2>&1
	local status=$?
	if [ "$status" -eq 0 ]; then
		ctest --test-dir "$bin" -R '^fcgi\.((Kept/)?FastCgiKept\.|Connections)' -j "$jobs" --timeout "$timeout" \
			--stop-on-failure >>"$log" 2>&1
		status=$?
	fi
	local first
	first=$(grep -E 'Test +#[0-9]+: ' "$log" | grep -F '***' | grep -vF '***Skipped' | head -n 1 |
		sed -E 's/.*Test +#[0-9]+: ([^ ]+).*\*\*\*([A-Za-z]+).*/\1 (\2)/')
	if [ -n "$first" ]; then
		echo "$first"
	elif [ "$status" -ne 0 ]; then
		echo "ctest status $status (see $log)"
	fi
}

# The files a patch changes, as the copy names them.
patched_files() {
	sed -n 's|^+++ b/||p' "$1"
}

echo "Bringing the copy in $tree up to date" >&2
sync_tree || { echo "cannot copy the working tree" >&2; exit 2; }
if [ ! -f "$bin/CMakeCache.txt" ]; then
	# The posix-test preset without the Windows build: no wine cases.
	(cd "$tree" && cmake --preset posix-test -B "$bin" -DFENNOR_WINDOWS_EXE= >"$logs/configure.log" 2>&1) ||
		{ echo "cannot configure the copy: $logs/configure.log" >&2; exit 2; }
fi
echo "Building the copy and running the fast suites without a fault" >&2
build "$logs/baseline-build.log" || { echo "the copy does not build: $logs/baseline-build.log" >&2; exit 2; }
failed=$(run_tests "$logs/baseline-test.log")
if [ -n "$failed" ]; then
	echo "the fast suites fail without a fault: $failed; see $logs/baseline-test.log" >&2
	exit 2
fi

caught=() survived=() broken=()
patches=()
for p in "$faults"/*.patch; do
	name=$(basename "$p" .patch)
	if [ $# -gt 0 ]; then
		match=0
		for word in "$@"; do
			case $name in *"$word"*) match=1 ;; esac
		done
		[ $match -eq 1 ] || continue
	fi
	patches+=("$p")
done

width=0
for p in "${patches[@]}"; do
	description=$(head -n 1 "$p")
	[ ${#description} -gt $width ] && width=${#description}
done
row() {
	printf "%-${width}s  %s\n" "$1" "$2"
}

count=${#patches[@]} n=0
for p in "${patches[@]}"; do
	n=$((n + 1))
	name=$(basename "$p" .patch)
	description=$(head -n 1 "$p")
	began=$(date +%s)
	if ! (cd "$tree" && git apply --check "$p" 2>"$logs/$name-apply.log"); then
		result="NO LONGER APPLIES (see $logs/$name-apply.log)"
		broken+=("$(row "$description" "$result")")
	else
		(cd "$tree" && git apply "$p")
		if ! build "$logs/$name-build.log"; then
			result="DOES NOT BUILD (see $logs/$name-build.log)"
			broken+=("$(row "$description" "$result")")
		else
			first=$(run_tests "$logs/$name-test.log")
			if [ -n "$first" ]; then
				result="$first"
				caught+=("$(row "$description" "$result")")
			else
				result="SURVIVED"
				survived+=("$(row "$description" "$result")")
			fi
		fi
		# Back to the working tree's bytes, with a new time, so that the
		# next build compiles the file again.
		for f in $(patched_files "$p"); do
			cp "$root/$f" "$tree/$f"
		done
	fi
	echo "[$n/$count] $name: $result ($(($(date +%s) - began)) s)" >&2
done
# The build back at the working tree's bytes, holding no fault. (A run cut
# short leaves its fault in the copy until the next start's update.)
build "$logs/final-build.log" || echo "the copy does not build after the faults: $logs/final-build.log" >&2

echo
row "fault" "first test that caught it"
row "-----" "-------------------------"
for line in "${caught[@]}" "${broken[@]}" "${survived[@]}"; do
	[ -n "$line" ] && echo "$line"
done
echo
if [ ${#broken[@]} -gt 0 ]; then
	echo "${#broken[@]} faults could not be planted: their patches need to follow the code"
fi
echo "run time: $(($(date +%s) - start)) s"
echo "${#caught[@]} caught, ${#survived[@]} survived"
[ ${#survived[@]} -eq 0 ] && [ ${#broken[@]} -eq 0 ]
