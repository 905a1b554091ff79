#!/usr/bin/env bash
# Fennor's benchmark: builds the release program, lays out fixtures, and
# prints one table in which every figure is a ratio to a floor measured in
# the same run. Whole requests are set against a statically linked C program
# that writes the text header block and "999" (bench/floor.c); a large
# template against cat of the same file; pages through Apache httpd against
# a static file of the same size and the trivial C program as a CGI; the
# FastCGI responder behind nginx against the same pages through Apache, a
# static file of their size served by nginx, and a FastCGI floor on the same
# library with as many workers (bench/fcgi_floor.c) that answers the small
# page from memory; one responder worker's memory after requests of every
# kind.
#
#   bench/run.sh [--rounds N] [--port N] [--seconds S] [--workers N] [--nginx-workers N] [--no-apache]
#                [--rates-only]
#
#   --rounds N    timed runs of each short process (default 2000)
#   --port N      the loopback port of the Apache runs (default 8391)
#   --seconds S   length of each wrk run (default 3; five runs a case)
#   --workers N   the responder's workers, and the floor's (default: the
#                 responder's own, one a CPU)
#   --nginx-workers N
#                 nginx's worker processes (default auto, one a CPU, as the
#                 demo starts nginx)
#   --no-apache   leave out the runs through Apache httpd and nginx
#   --rates-only  only the runs through Apache httpd and nginx
#
# Times are medians of many runs, started one at a time, with standard output
# on /dev/null; instruction counts are callgrind's total Ir of one run (user
# space only: the system calls' own work is not in them). Peak memory is the
# program's own VmHWM, read at its exit. As root on Debian it installs what
# is missing (valgrind, wrk, apache2, nginx, libfcgi-dev, python3, curl,
# cmake, ninja-build, g++). The machine's load is printed with the figures.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

rounds=2000
port=8391
seconds=3
apache=1
rates_only=0
workers=$(nproc)
nginx_workers=auto
while (($#)); do
	case "$1" in
	--rounds) rounds=$2; shift 2 ;;
	--port) port=$2; shift 2 ;;
	--seconds) seconds=$2; shift 2 ;;
	--workers) workers=$2; shift 2 ;;
	--nginx-workers) nginx_workers=$2; shift 2 ;;
	--no-apache) apache=0; shift ;;
	--rates-only) rates_only=1; shift ;;
	*) echo "usage: $0 [--rounds N] [--port N] [--seconds S] [--workers N] [--nginx-workers N] [--no-apache] [--rates-only]" >&2; exit 2 ;;
	esac
done
for number in "$rounds" "$port" "$seconds" "$workers"; do
	[[ $number =~ ^[1-9][0-9]*$ ]] || { echo "--rounds, --port, --seconds and --workers take positive numbers" >&2; exit 2; }
done
[[ $nginx_workers =~ ^(auto|[1-9][0-9]*)$ ]] || { echo "--nginx-workers takes a positive number or auto" >&2; exit 2; }
((rates_only && !apache)) && { echo "--rates-only wants the runs through Apache httpd and nginx" >&2; exit 2; }

# What the benchmark needs, installed when missing.
packages=(valgrind cmake ninja-build g++ gcc libfcgi-dev python3)
((apache)) && packages+=(apache2 nginx curl wrk)
"$top/tools/install-missing.sh" "${packages[@]}" >/dev/null

build="$top/build/bench"
work="$top/build/bench-run"

# Release binaries, in a build folder of their own, with the settings of the
# posix preset but without the tests.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNOR_PLATFORM=posix \
	-DFENNOR_EDITION=english -DFENNOR_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null
gcc -O2 -static -o "$build/floor" "$top/bench/floor.c"
gcc -O2 -Wall -Wextra -o "$build/runner" "$top/bench/runner.c"
gcc -O2 -Wall -Wextra -o "$build/fcgi_floor" "$top/bench/fcgi_floor.c" -lfcgi
fennor="$build/fennor"
tool="$build/tool/fennor-tool"
responder="$build/fcgi/fennor-fcgi"
[[ -x $responder ]] || { echo "fennor-fcgi was not built (it needs libfcgi-dev)" >&2; exit 1; }
load_before=$(uptime)
revision=$(git -C "$top" describe --always --dirty 2>/dev/null || echo '?')
floor="$build/floor"
runner="$build/runner"

# ---------------------------------------------------------------- fixtures
rm -rf "$work"
mkdir -p "$work/cgi-bin" "$work/full" "$work/reg" "$work/cnt" "$work/out"
cp "$fennor" "$work/cgi-bin/fennor"
cp "$responder" "$work/cgi-bin/fennor-fcgi"
program="$work/cgi-bin/fennor"
token="$work/token"
printf '%s' 'bench-token-0001' > "$token"
{
	for dir in full reg cnt; do echo "data_dir=$work/$dir/"; done
	"$tool" hash-token < "$token"
} > "$work/cgi-bin/fennor.conf"

# The site's configuration: four templates, the pages of the cases.
site_config() { # location
	printf '%s\n' "$1" Easy Medium Hard Expert Standard Starred \
		/fennor/images/tag0.svg /fennor/images/tag1.svg \
		Sunday Monday Tuesday Wednesday Thursday Friday Saturday \
		6 full.html small.html t10k.html t1m.html t10m.html t100m.html \
		'<p class="empty">No games yet.</p>'
}
site_config "/cgi-bin/fennor?$work/full/" > "$work/full/eFennor.ini"

# A filled data directory: 400 games, 100 a level and both tags, which fill
# the four rings and every slot of both best tables (the today table holds
# today's games), and a few counted plays.
names=("Ada" "Grace & Co" "Linus" "<b>Ken</b>" "Barbara  L." "Edsger" "Frances \"Fran\"" "Niklaus")
messages=("First try, and not the last one: see you on the next level!"
	"Beat that if you can & bring your friends <all of them>."
	"So close to the record  --  two seconds, maybe three."
	"Tabs	and  spaces  keep	their width on the page."
	"Hello from the \"fast lane\"; the clock was kind today."
	"Again and again, until the numbers come down to size."
	"GG."
	"A longer message that runs on for a while, as players like to write, with a few words more than needed to say that the game was fun.")
for i in $(seq 0 399); do
	"$tool" body --token-file "$token" --level $((i % 4)) --tag $(((i / 4) % 2)) \
		--score $((30 + (i * 37) % 500)) --name "${names[i % 8]} $i" --message "${messages[(i / 3) % 8]}" \
		> "$work/body"
	"$program" "$work/full/" function_register x < "$work/body" | grep -q '^ok$' ||
		{ echo "filling the data directory failed" >&2; exit 1; }
done
for i in $(seq 1 12); do
	"$program" "$work/full/" function_count x > /dev/null
done
"$tool" check "$work/full/" > /dev/null || { echo "the filled data directory does not check" >&2; exit 1; }
# The registration case's body and its own data directory, made once.
"$tool" body --token-file "$token" --level 2 --tag 1 --score 77 --name "Bench Player" \
	--message "Registered by the benchmark." > "$work/body"
"$program" "$work/reg/" function_register x < "$work/body" > /dev/null

# The full page: every field of the eight slots of both best tables and the
# four last-winners lists.
{
	echo '<!DOCTYPE html>'
	echo '<html><head><meta charset="utf-8"><title>Best times</title></head><body>'
	for kind in 1 2; do
		echo "<h2>Table $kind</h2>"
		echo '<table border="1">'
		for slot in 1 2 3 4 5 6 7 8; do
			line="<tr>"
			for field in 1 2 3 9 4 5 6 a 7 8 0; do
				line+="<td>%Replace%B$kind$slot$field</td>"
			done
			echo "$line</tr>"
		done
		echo '</table>'
	done
	for level in 1 2 3 4; do
		echo "<h2>Level $level</h2>"
		echo "%Replace%B3$level"
	done
	echo '</body></html>'
} > "$work/full/full.html"

# The small page: 20 aliases, counter values and best fields.
cat > "$work/full/small.html" <<'HTML'
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Best times</title>
<link rel="stylesheet" href="/fennor/style.css"></head>
<body>
<header><h1>Best times</h1>
<nav><a href="%Replace%A">All scores</a> <a href="%Replace%A+1">Today</a></nav></header>
<p>Games played: <b>%Replace%C1</b> in all, <b>%Replace%C2</b> today.
Last game: %Replace%C8, %Replace%C3-%Replace%C4-%Replace%C5 at %Replace%C6:%Replace%C7.</p>
<table class="best">
<tr><th>Level</th><th>Tag</th><th>Seconds</th><th>Name</th></tr>
<tr><td>%Replace%B111</td><td>%Replace%B112</td><td>%Replace%B113</td><td>%Replace%B119</td></tr>
<tr><td>%Replace%B121</td><td>%Replace%B122</td><td>%Replace%B123</td><td>%Replace%B129</td></tr>
<tr><td>%Replace%B211</td><td>%Replace%B213</td></tr>
</table>
<p class="note">Scores are seconds; the lower, the better.</p>
</body></html>
HTML

# Templates without aliases: lines of table markup, cut at 10 KiB, 1 MiB and
# 10 MiB, and ten of the last for 100 MiB.
awk 'BEGIN {
	split("score table level player time best today game record list page html row cell", w, " ")
	for (i = 0; total < 10485760; i++) {
		line = sprintf("<tr><td class=\"c%d\">%s</td><td>%s %s %d</td></tr>", i % 7, w[i % 14 + 1], w[(i * 7) % 14 + 1], w[(i * 3) % 14 + 1], i)
		print line
		total += length(line) + 1
	}
}' > "$work/t10m.lines"
head -c 10485760 "$work/t10m.lines" > "$work/full/t10m.html"
rm "$work/t10m.lines"
head -c 10240 "$work/full/t10m.html" > "$work/full/t10k.html"
head -c 1048576 "$work/full/t10m.html" > "$work/full/t1m.html"
for i in 1 2 3 4 5 6 7 8 9 10; do cat "$work/full/t10m.html"; done > "$work/full/t100m.html"

# Each page once, checked: no error, the expected contents.
page() { # template-index output-file
	"$program" "$work/full/" "$1" > "$2"
	if grep -q 'Error!' "$2"; then echo "page $1 failed" >&2; exit 1; fi
}
page 0 "$work/out/full"
page 1 "$work/out/small"
page 3 "$work/out/t1m"
page 4 "$work/out/t10m"
blocks=$(grep -c '^<td width="10%" bgcolor="#EEEEFF">Score: ' "$work/out/full")
[[ $blocks == 400 ]] || { echo "the full page shows $blocks record blocks, not 400" >&2; exit 1; }
! grep -q '<td>/</td>' "$work/out/full" || { echo "the full page shows an empty best slot" >&2; exit 1; }
header=$'Content-Type: text/html\nExpires: Tue, 20 Aug 1996 14:25:27 GMT\n'
cmp -s "$work/out/t10m" <(printf '%s\n' "$header"; cat "$work/full/t10m.html") ||
	{ echo "the 10 MiB page is not its template" >&2; exit 1; }

# ---------------------------------------------------------------- times
declare -A median low p90 ir peak worker_rss worker_hwm
if ((!rates_only)); then
tab=$'\t'
body="$work/body"
list="$work/times.list"
{
	echo "floor${tab}-${tab}-${tab}$floor"
	echo "isbest${tab}-${tab}-${tab}$program${tab}$work/full/${tab}function_isbest${tab}x${tab}x${tab}x"
	echo "count${tab}-${tab}-${tab}$program${tab}$work/cnt/${tab}function_count${tab}x"
	echo "register${tab}$body${tab}-${tab}$program${tab}$work/reg/${tab}function_register${tab}x"
	echo "small${tab}-${tab}-${tab}$program${tab}$work/full/${tab}1"
	echo "full${tab}-${tab}-${tab}$program${tab}$work/full/${tab}0"
} > "$list"
"$runner" "$rounds" "$list" > "$work/times"
# The large template apart, so that its trail does not fall on the short runs.
{
	echo "cat10m${tab}-${tab}-${tab}$(command -v cat)${tab}$work/full/t10m.html"
	echo "page10m${tab}-${tab}-${tab}$program${tab}$work/full/${tab}4"
} > "$list"
"$runner" "$((rounds / 4 + 1))" "$list" >> "$work/times"

while IFS="$tab" read -r label m l p _; do
	median[$label]=$m
	low[$label]=$l
	p90[$label]=$p
done < "$work/times"

# ---------------------------------------------------------------- instructions
instructions() { # label stdin program arguments...
	local label=$1 input=$2
	shift 2
	ir[$label]=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" < "$input" 2>&1 > /dev/null |
		sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')
}
instructions floor /dev/null "$floor"
instructions isbest /dev/null "$program" "$work/full/" function_isbest x x x
instructions count /dev/null "$program" "$work/cnt/" function_count x
instructions register "$body" "$program" "$work/reg/" function_register x
instructions small /dev/null "$program" "$work/full/" 1
instructions full /dev/null "$program" "$work/full/" 0
instructions cat10m /dev/null cat "$work/full/t10m.html"
instructions page10m /dev/null "$program" "$work/full/" 4

# ---------------------------------------------------------------- memory
# The median of nine runs: where the stack starts within its first page
# varies from run to run, and with it the stack's resident pages by one.
memory() { # label program arguments...
	local label=$1 run
	shift
	for run in 1 2 3 4 5 6 7 8 9; do
		"$runner" --peak - - "$@" > "$work/peak.$label"
		sed -n 's/^VmHWM //p' "$work/peak.$label"
	done > "$work/peaks.$label"
	peak[$label]=$(sort -n "$work/peaks.$label" | sed -n 5p)
}
memory floor "$floor"
memory page10k "$program" "$work/full/" 2
memory page1m "$program" "$work/full/" 3
memory page10m "$program" "$work/full/" 4
memory page100m "$program" "$work/full/" 5

# One fennor-fcgi worker, requests of every kind one after another over the
# FastCGI protocol: its resident set after 100 and after 100,000 of them.
printf 'wrong-token-0001' > "$work/bad-token"
"$tool" body --token-file "$work/bad-token" --level 2 --tag 1 --score 77 --name "Bench Player" > "$work/bad-body"
socket="$work/fcgi.sock"
(cd "$work/cgi-bin" && exec ./fennor-fcgi --listen "$socket" --workers 1) &
supervisor=$!
for _ in $(seq 1 100); do [[ -S $socket ]] && break; sleep 0.05; done
python3 "$top/bench/fcgi_memory.py" "$socket" "$supervisor" "$work/full/" "$work/reg/" "$work/cnt/" \
	"$work/body" "$work/bad-body" 100 100000 > "$work/fcgi-memory" ||
	{ kill "$supervisor"; echo "the FastCGI memory run failed" >&2; exit 1; }
kill "$supervisor"
wait "$supervisor" || true
while IFS="$tab" read -r served rss hwm; do
	worker_rss[$served]=$rss
	worker_hwm[$served]=$hwm
done < "$work/fcgi-memory"
fi

# ---------------------------------------------------------------- Apache httpd
declare -A rate
if ((apache)); then
	site="$top/build/bench-apache"
	[[ -f $site/run/apache.pid ]] && kill -0 "$(cat "$site/run/apache.pid")" 2>/dev/null &&
		{ echo "Apache httpd runs on $site already; stop it first" >&2; exit 1; }
	# The demo's layout wants the binaries of the posix preset.
	if [[ ! -x $top/build/posix/fennor || ! -x $top/build/posix/tool/fennor-tool ]]; then
		(cd "$top" && cmake --preset posix >/dev/null && cmake --build --preset posix --target fennor fennor-tool >/dev/null)
	fi
	"$top/tools/demo.sh" --dir "$site" --port "$port" --no-start --no-build > /dev/null
	owner=$(stat -c %U "$site/data")
	# This run's programs, the filled data directory, the trivial CGI and a
	# static file of the page's size. The responder's settings are the CGI
	# program's, with their owner and mode.
	cp "$fennor" "$site/cgi-bin/fennor"
	mkdir -p "$site/fcgi"
	cp "$responder" "$site/fcgi/fennor-fcgi"
	cp -p "$site/cgi-bin/fennor.conf" "$site/fcgi/fennor.conf"
	cp "$floor" "$site/cgi-bin/floor"
	cp "$work/full/"*.ini "$work/full/"*.html "$site/data/"
	site_config "/cgi-bin/fennor?../data/" > "$site/data/eFennor.ini"
	chown -R "$owner:" "$site/data"

	/usr/sbin/apache2 -f "$site/apache.conf" -DFOREGROUND &
	httpd=$!
	# nginx with fennor-fcgi, as the demo starts them, on the next port.
	setsid "$top/tools/demo.sh" --server nginx-fcgi --dir "$site" --port "$((port + 1))" --reuse \
		--workers "$workers" --nginx-workers "$nginx_workers" > /dev/null &
	nginx=$!
	floor_nginx=
	floor_fcgi=
	stop_httpd() {
		local pid
		for pid in "$httpd" "$nginx" $floor_nginx $floor_fcgi; do
			kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
		done
	}
	trap stop_httpd EXIT
	base="http://127.0.0.1:$port"
	fast="http://127.0.0.1:$((port + 1))"
	for _ in $(seq 1 100); do
		curl -s -o /dev/null "$base/" && curl -s -f -o /dev/null "$fast/cgi-bin/fennor?../data/+function_isbest+x+x+x" &&
			break
		sleep 0.1
	done
	# The static files are the pages as Apache serves them.
	curl -s -f -o "$site/htdocs/small.html" "$base/cgi-bin/fennor?../data/+1"
	curl -s -f -o "$site/htdocs/full.html" "$base/cgi-bin/fennor?../data/"
	for file in small full; do
		if grep -q 'Error!' "$site/htdocs/$file.html"; then echo "the $file page fails through Apache" >&2; exit 1; fi
		cmp -s "$site/htdocs/$file.html" <(curl -s -f "$base/$file.html") ||
			{ echo "the static $file page is not served as it is" >&2; exit 1; }
	done
	[[ $(grep -c 'Score: ' "$site/htdocs/full.html") == 400 ]] ||
		{ echo "the full page through Apache lacks record blocks" >&2; exit 1; }
	[[ $(curl -s -f "$base/cgi-bin/floor") == 999 ]] || { echo "the trivial CGI does not answer" >&2; exit 1; }
	# The responder answers as the CGI program; a static file of a count's
	# size.
	for query in "../data/+1" "../data/" "../data/+function_isbest+x+x+x"; do
		cmp -s <(curl -s -f "$base/cgi-bin/fennor?$query") <(curl -s -f "$fast/cgi-bin/fennor?$query") ||
			{ echo "fennor-fcgi through nginx answers $query otherwise than the CGI program" >&2; exit 1; }
	done
	curl -s -f -o "$site/htdocs/count.txt" "$fast/cgi-bin/fennor?../data/+function_count+x"
	[[ $(cat "$site/htdocs/count.txt") == ok ]] || { echo "a count through nginx fails" >&2; exit 1; }

	# The FastCGI floor: the responder's place taken by bench/fcgi_floor.c
	# with as many workers, answering the small page's response from
	# memory, behind a second nginx of the same configuration on the port
	# after, run as the responder runs.
	sockets="$site/run/nginx-fcgi-$((port + 1))"
	cp "$build/fcgi_floor" "$site/fcgi/fcgi_floor"
	{ printf 'Content-Type: text/html\nExpires: Tue, 20 Aug 1996 14:25:27 GMT\n\n'; curl -s -f "$fast/cgi-bin/fennor?../data/+1"; } \
		> "$site/fcgi/floor-page"
	sed -e "s/127\.0\.0\.1:$((port + 1));/127.0.0.1:$((port + 2));/" -e "s#/fennor\.sock;#/floor.sock;#" \
		-e "s#/nginx-fcgi\.pid;#/nginx-floor.pid;#" -e "s#/nginx-fcgi-\(error\|access\)\.log#/nginx-floor-\1.log#" \
		"$site/nginx-fcgi.conf" > "$site/nginx-floor.conf"
	as_owner=()
	[[ $(id -u) == 0 ]] && as_owner=(setpriv --reuid="$owner" --regid="$owner" --init-groups)
	setsid "${as_owner[@]}" "$site/fcgi/fcgi_floor" "$sockets/floor.sock" "$workers" "$site/fcgi/floor-page" &
	floor_fcgi=$!
	setsid /usr/sbin/nginx -p "$site" -e "$site/logs/nginx-floor-error.log" -c "$site/nginx-floor.conf" \
		-g "daemon off;" &
	floor_nginx=$!
	floor="http://127.0.0.1:$((port + 2))"
	for _ in $(seq 1 100); do
		curl -s -f -o /dev/null "$floor/cgi-bin/fennor?../data/+1" && break
		sleep 0.1
	done
	cmp -s <(curl -s -f "$fast/cgi-bin/fennor?../data/+1") <(curl -s -f "$floor/cgi-bin/fennor?../data/+1") ||
		{ echo "the FastCGI floor does not answer the small page's bytes" >&2; exit 1; }

	# Each case in turn, five rounds of them, the median rate of each; a
	# short run first warms the server up.
	wrk_run() { # duration url
		local output
		output=$(wrk -t 4 -c 16 -d "$1" "$2")
		if grep -q -e 'Non-2xx' -e 'Socket errors' <<< "$output"; then
			echo "wrk found errors on $2:" >&2
			echo "$output" >&2
			exit 1
		fi
		sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' <<< "$output"
	}
	wrk_run 1s "$base/cgi-bin/fennor?../data/+1" > /dev/null
	wrk_run 1s "$fast/cgi-bin/fennor?../data/+1" > /dev/null
	wrk_run 1s "$floor/cgi-bin/fennor?../data/+1" > /dev/null
	cases=(cgi "$base/cgi-bin/floor" small "$base/cgi-bin/fennor?../data/+1" small-static "$base/small.html"
		isbest "$base/cgi-bin/fennor?../data/+function_isbest+x+x+x"
		count "$base/cgi-bin/fennor?../data/+function_count+x"
		full "$base/cgi-bin/fennor?../data/" full-static "$base/full.html"
		fcgi-small "$fast/cgi-bin/fennor?../data/+1" fcgi-small-static "$fast/small.html"
		fcgi-floor "$floor/cgi-bin/fennor?../data/+1"
		fcgi-isbest "$fast/cgi-bin/fennor?../data/+function_isbest+x+x+x"
		fcgi-count "$fast/cgi-bin/fennor?../data/+function_count+x" fcgi-count-static "$fast/count.txt"
		fcgi-full "$fast/cgi-bin/fennor?../data/" fcgi-full-static "$fast/full.html")
	# The count while small pages run on the same data directory: a second
	# wrk (2 threads, 8 connections) asks for pages through nginx for the
	# whole of the count's run, so the counts must get the lock between
	# pages that share it.
	count_under_pages() {
		wrk -t 2 -c 8 -d "$((seconds + 1))s" "$fast/cgi-bin/fennor?../data/+1" > "$work/pages-beside" &
		local pages=$!
		wrk_run "${seconds}s" "$fast/cgi-bin/fennor?../data/+function_count+x" >> "$work/rates.fcgi-count-pages"
		wait "$pages"
		sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' "$work/pages-beside" >> "$work/rates.fcgi-pages-count"
	}
	for round in 1 2 3 4 5; do
		for ((i = 0; i < ${#cases[@]}; i += 2)); do
			wrk_run "${seconds}s" "${cases[i + 1]}" >> "$work/rates.${cases[i]}"
		done
		count_under_pages
	done
	for ((i = 0; i < ${#cases[@]}; i += 2)); do
		rate[${cases[i]}]=$(sort -n "$work/rates.${cases[i]}" | sed -n 3p)
	done
	for name in fcgi-count-pages fcgi-pages-count; do
		rate[$name]=$(sort -n "$work/rates.$name" | sed -n 3p)
	done
	stop_httpd
	trap - EXIT
fi

# ---------------------------------------------------------------- the table
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
within() { awk -v r="$1" -v t="$2" 'BEGIN { exit !(r <= t) }'; }
verdict() { # ratio target
	if within "$1" "$2"; then echo "met"; else echo "MISSED"; fi
}

echo "Fennor benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $revision"
echo "load average (1, 5, 15 min): at the start ${load_before##*average: }, at the end $(uptime | sed 's/.*average: //')"
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1),"\
" $(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
kib_verdict() { # condition
	if (($1)); then echo met; else echo MISSED; fi
}
if ((!rates_only)); then
echo "times: $rounds runs of each short process, $((rounds / 4 + 1)) of each 10 MiB one, in shuffled rounds,"\
" output on /dev/null; instructions: callgrind Ir of one run (user space only)"
echo "pages: small $(($(wc -c < "$work/out/small") - ${#header} - 1)) bytes, full $(($(wc -c < "$work/out/full") - ${#header} - 1)) bytes"\
" of body; templates without aliases: 10 KiB, 1 MiB, 10 MiB"
echo
printf '%-34s %10s %8s %7s %13s %7s %7s  %s\n' "case" "median us" "p90 us" "x floor" "instructions" "x floor" \
	"target" "verdict"
printf '%-34s %10s %8s %7s %13s %7s %7s  %s\n' "----" "---------" "------" "-------" "------------" "-------" \
	"------" "-------"
row() { # name label floor-label target
	local t i
	t=$(ratio "${median[$2]}" "${median[$3]}")
	i=$(ratio "${ir[$2]}" "${ir[$3]}")
	printf '%-34s %10s %8s %7s %13s %7s %7s  %s\n' "$1" "${median[$2]}" "${p90[$2]}" "$t" "${ir[$2]}" "$i" \
		"${4:+<= $4}" "${4:+$(verdict "$t" "$4")}"
}
row "floor: static C, \"999\"" floor floor ""
row "best-time query" isbest floor 1.2
row "count" count floor 1.5
row "registration" register floor 1.5
row "small page (20 aliases)" small floor 1.5
row "full page (176 fields, 400 blocks)" full floor 3
row "floor: cat of 10 MiB" cat10m cat10m ""
row "10 MiB template, no aliases" page10m cat10m 1.5
echo
printf '%-34s %11s %-40s %s\n' "peak memory (VmHWM)" "KiB" "target" "verdict"
printf '%-34s %11s %-40s %s\n' "-------------------" "---" "------" "-------"
printf '%-34s %11s\n' "floor: static C, \"999\"" "${peak[floor]}"
# The response is held in memory up to 1 MiB, the rest in a temporary file:
# past 1 MiB of page the peak stays.
printf '%-34s %11s %-40s %s\n' "10 KiB template" "${peak[page10k]}" "< 2048" \
	"$(kib_verdict "peak[page10k] < 2048")"
printf '%-34s %11s %-40s %s\n' "1 MiB template" "${peak[page1m]}" "< 2048 + 1024 (the response's memory)" \
	"$(kib_verdict "peak[page1m] < 3072")"
printf '%-34s %11s %-40s %s\n' "10 MiB template" "${peak[page10m]}" "< 3072, no growth past 1 MiB of page" \
	"$(kib_verdict "peak[page10m] < 3072 && peak[page10m] - peak[page1m] <= 8")"
printf '%-34s %11s %-40s %s\n' "100 MiB template" "${peak[page100m]}" "< 3072, no growth past 1 MiB of page" \
	"$(kib_verdict "peak[page100m] < 3072 && peak[page100m] - peak[page1m] <= 8")"
echo "  10 MiB - 10 KiB: $((peak[page10m] - peak[page10k])) KiB; 10 MiB - 1 MiB: $((peak[page10m] - peak[page1m])) KiB;"\
" 100 MiB - 10 MiB: $((peak[page100m] - peak[page10m])) KiB"
echo "  10 MiB template, resident at its exit, by mapping (KiB):"
sed -n 's/^mapping /    /p' "$work/peak.page10m"
echo
echo "one fennor-fcgi worker, requests of 16 kinds in turn (pages, errors, client functions, bad queries)"
printf '%-34s %11s %11s %-24s %s\n' "served" "VmRSS KiB" "VmHWM KiB" "target" "verdict"
printf '%-34s %11s %11s %-24s %s\n' "------" "---------" "---------" "------" "-------"
printf '%-34s %11s %11s\n' "after 100 requests" "${worker_rss[100]}" "${worker_hwm[100]}"
printf '%-34s %11s %11s %-24s %s\n' "after 100,000 requests" "${worker_rss[100000]}" "${worker_hwm[100000]}" \
	"no growth (<= 8 KiB)" "$(kib_verdict "worker_rss[100000] - worker_rss[100] <= 8")"
fi
if ((apache)); then
	echo
	echo "through Apache httpd (mpm_event, mod_cgid; wrk -t 4 -c 16 -d ${seconds}s on 127.0.0.1, median of 5 rounds)"
	printf '%-34s %11s %9s %9s %8s  %s\n' "case" "requests/s" "x CGI" "x static" "target" "verdict"
	printf '%-34s %11s %9s %9s %8s  %s\n' "----" "----------" "-----" "--------" "------" "-------"
	printf '%-34s %11s %9s\n' "trivial C program as CGI" "${rate[cgi]}" "1.00"
	printf '%-34s %11s %9s %9s\n' "static file, small page's size" "${rate[small-static]}" \
		"$(ratio "${rate[small-static]}" "${rate[cgi]}")" "1.00"
	r=$(ratio "${rate[small]}" "${rate[cgi]}")
	printf '%-34s %11s %9s %9s %8s  %s\n' "small page" "${rate[small]}" "$r" \
		"$(ratio "${rate[small]}" "${rate[small-static]}")" ">= 0.9" \
		"$(awk -v r="$r" 'BEGIN { exit !(r >= 0.9) }' && echo met || echo MISSED)"
	printf '%-34s %11s %9s\n' "best-time query (no lock, no file)" "${rate[isbest]}" \
		"$(ratio "${rate[isbest]}" "${rate[cgi]}")"
	printf '%-34s %11s %9s %9s\n' "static file, full page's size" "${rate[full-static]}" \
		"$(ratio "${rate[full-static]}" "${rate[cgi]}")" "1.00"
	r=$(ratio "${rate[full]}" "${rate[cgi]}")
	printf '%-34s %11s %9s %9s %8s  %s\n' "full page" "${rate[full]}" "$r" \
		"$(ratio "${rate[full]}" "${rate[full-static]}")" ">= 0.5" \
		"$(awk -v r="$r" 'BEGIN { exit !(r >= 0.5) }' && echo met || echo MISSED)"
fi
if ((apache)); then
	echo
	echo "through nginx (worker_processes $nginx_workers) with fennor-fcgi, $workers workers (fastcgi_pass to a unix socket;"
	echo "wrk as above, in the same rounds as Apache's); x Apache: the same request to the CGI program behind Apache;"
	echo "x floor: the FastCGI floor (libfcgi, $workers workers, the small page's response from memory) behind the same"
	echo "nginx set-up"
	printf '%-34s %11s %9s %9s %9s %-26s %s\n' "case" "requests/s" "x Apache" "x floor" "x static" "target" "verdict"
	printf '%-34s %11s %9s %9s %9s %-26s %s\n' "----" "----------" "--------" "-------" "--------" "------" "-------"
	at_least() { awk -v r="$1" -v t="$2" 'BEGIN { print (r >= t) ? "met" : "MISSED" }'; }
	# name case apache-case static-case apache-target [floor-target static-target]
	fast_row() {
		local a f= s target verdict
		a=$(ratio "${rate[$2]}" "${rate[$3]}")
		s=$(ratio "${rate[$2]}" "${rate[$4]}")
		target="A >= $5"
		verdict=$(at_least "$a" "$5")
		if [[ -n ${6:-} ]]; then
			f=$(ratio "${rate[$2]}" "${rate[fcgi-floor]}")
			target+=", F >= $6"
			verdict+=", $(at_least "$f" "$6")"
		fi
		if [[ -n ${7:-} ]]; then
			target+=", S >= $7"
			verdict+=", $(at_least "$s" "$7")"
		fi
		printf '%-34s %11s %9s %9s %9s %-26s %s\n' "$1" "${rate[$2]}" "$a" "$f" "$s" "$target" "$verdict"
	}
	printf '%-34s %11s %9s %9s %9s\n' "nginx: static file, small page" "${rate[fcgi-small-static]}" "" "" "1.00"
	printf '%-34s %11s %9s %9s %9s\n' "nginx: static file, a count's" "${rate[fcgi-count-static]}" "" "" "1.00"
	printf '%-34s %11s %9s %9s %9s\n' "nginx: static file, full page" "${rate[fcgi-full-static]}" "" "" "1.00"
	printf '%-34s %11s %9s %9s %9s\n' "FastCGI floor, small page" "${rate[fcgi-floor]}" \
		"$(ratio "${rate[fcgi-floor]}" "${rate[small]}")" "1.00" "$(ratio "${rate[fcgi-floor]}" "${rate[fcgi-small-static]}")"
	fast_row "small page" fcgi-small small fcgi-small-static 5 0.8 0.3
	printf '%-34s %11s %9s %9s\n' "best-time query (no lock, no file)" "${rate[fcgi-isbest]}" \
		"$(ratio "${rate[fcgi-isbest]}" "${rate[isbest]}")" "$(ratio "${rate[fcgi-isbest]}" "${rate[fcgi-floor]}")"
	fast_row "count" fcgi-count count fcgi-count-static 5 "" 0.3
	fast_row "full page (400 blocks)" fcgi-full full fcgi-full-static 4
	printf '%-34s %11s %9s\n' "count while small pages run" "${rate[fcgi-count-pages]}" \
		"$(ratio "${rate[fcgi-count-pages]}" "${rate[count]}")"
	printf '%-34s %11s %9s %9s\n' "  the small pages beside it" "${rate[fcgi-pages-count]}" \
		"$(ratio "${rate[fcgi-pages-count]}" "${rate[small]}")" "$(ratio "${rate[fcgi-pages-count]}" "${rate[fcgi-floor]}")"
fi
