#!/usr/bin/env bash
# Runs a demo installation of Fennor behind Apache httpd on the loopback
# interface: installs what is missing (as root on Debian), builds the POSIX
# program, lays out a runtime folder with a cgi-bin, its fennor.conf and a
# data directory made from the English sample site, and starts Apache in the
# foreground until Ctrl-C. Where the Windows build and wine are present, the
# Chinese sample site is served too, by the Windows build under wine.
#
#   tools/demo.sh [--port N] [--dir DIR] [--seed] [--no-start] [--no-build]
#
#   --port N     listen on 127.0.0.1:N (default 8080)
#   --dir DIR    the runtime folder (default build/demo); it is laid out anew
#   --seed       register sample games and count plays before starting
#   --no-start   lay out the runtime folder and stop there
#   --no-build   use the binaries already built
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

port=8080
run="$top/build/demo"
seed=0
start=1
build=1
while (($#)); do
	case "$1" in
	--port) port=$2; shift 2 ;;
	--dir) run=$2; shift 2 ;;
	--seed) seed=1; shift ;;
	--no-start) start=0; shift ;;
	--no-build) build=0; shift ;;
	*) echo "usage: $0 [--port N] [--dir DIR] [--seed] [--no-start] [--no-build]" >&2; exit 2 ;;
	esac
done
[[ $port =~ ^[0-9]+$ ]] || { echo "--port takes a number" >&2; exit 2; }
mkdir -p "$run"
run=$(cd "$run" && pwd)

root=0
[[ $(id -u) == 0 ]] && root=1

if ((build)); then
	"$top/tools/install-missing.sh" apache2 curl cmake ninja-build g++
	(cd "$top" && cmake --preset posix -DFENNOR_TESTS=OFF >/dev/null && cmake --build --preset posix >/dev/null)
fi

fennor="$top/build/posix/fennor"
tool="$top/build/posix/tool/fennor-tool"
windows="$top/build/windows/fennor.exe"
for binary in "$fennor" "$tool"; do
	[[ -x $binary ]] || { echo "not built: $binary" >&2; exit 1; }
done
chinese=0
[[ -f $windows ]] && command -v wine >/dev/null && chinese=1

# CGI programs run as this user: an unprivileged one when Apache starts as
# root, the caller otherwise.
if ((root)); then user=www-data; else user=$(id -un); fi

# The runtime folder, laid out anew (a running demo on it must be stopped).
if [[ -f $run/run/httpd.pid ]] && kill -0 "$(cat "$run/run/httpd.pid")" 2>/dev/null; then
	echo "a demo is running on $run; stop it first" >&2
	exit 1
fi
rm -rf "$run/cgi-bin" "$run/data" "$run/data-zh" "$run/windows" "$run/htdocs" "$run/run" "$run/logs"
mkdir -p "$run/cgi-bin" "$run/data" "$run/htdocs/fennor/images" "$run/run" "$run/logs"
chmod 755 "$run"

# The client token: a fresh random one, kept for the client side only; the
# server holds its digest.
token="$run/demo-token"
if [[ ! -s $token ]]; then
	(umask 077; head -c 12 /dev/urandom | base64 | tr '+/' '-_' | head -c 16 > "$token")
fi
digest=$("$tool" hash-token < "$token")

cp "$fennor" "$run/cgi-bin/fennor"
printf '%s\n' "# demo installation" "data_dir=../data/" "$digest" > "$run/cgi-bin/fennor.conf"

# A site: the sample's configuration with the demo's location, its templates.
lay_site() { # edition datadir-name location config-name
	local from="$top/site/$1" to="$run/$2"
	mkdir -p "$to"
	for file in "$from"/*; do
		[[ -f $file ]] || continue
		case "$file" in
		*.ini) { printf '%s\n' "$3"; tail -n +2 "$file"; } > "$to/$4" ;;
		*) cp "$file" "$to/" ;;
		esac
	done
	cp "$from"/images/* "$run/htdocs/fennor/images/"
}
lay_site english data "/cgi-bin/fennor?../data/" eFennor.ini

if ((chinese)); then
	# The Windows build, run by wine in a prefix of the CGI user's own.
	mkdir -p "$run/windows" "$run/wineprefix"
	cp "$windows" "$run/windows/fennor.exe"
	printf '%s\r\n' "# demo installation" "data_dir=../data-zh/" "$digest" > "$run/windows/fennor.conf"
	lay_site chinese data-zh "/cgi-bin/fennor-zh?../data-zh/" Fennor.ini
	cat > "$run/cgi-bin/fennor-zh" <<SCRIPT
#!/bin/sh
WINEPREFIX='$run/wineprefix' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' HOME='$run/wineprefix'
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES HOME
exec wine '$run/windows/fennor.exe' "\$@"
SCRIPT
	chmod 755 "$run/cgi-bin/fennor-zh"
fi

cat > "$run/htdocs/index.html" <<'HTML'
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Fennor demo</title>
<meta http-equiv="refresh" content="0; url=/cgi-bin/fennor?../data/"></head>
<body><p><a href="/cgi-bin/fennor?../data/">Best times</a></p></body></html>
HTML

# The lock file, as the POSIX build makes it, so that tools run by root
# find it (the Windows build makes its own, which it opens for writing).
(umask 077; : > "$run/data/Fennor.lockfile"; chmod 0400 "$run/data/Fennor.lockfile")

# The data directories are the CGI user's alone; fennor.conf is root's,
# readable by the CGI user's group only, so that the CGI user can read it
# but not change it (as the caller's own file when not run as root).
settings_mode=0400
if ((root)); then
	chown -R "$user:$user" "$run/data"
	chown "root:$user" "$run/cgi-bin/fennor.conf"
	settings_mode=0440
	if ((chinese)); then
		chown -R "$user:$user" "$run/data-zh" "$run/wineprefix"
		chown "root:$user" "$run/windows/fennor.conf"
	fi
fi
chmod "$settings_mode" "$run/cgi-bin/fennor.conf"
chmod 700 "$run/data"
if ((chinese)); then
	chmod "$settings_mode" "$run/windows/fennor.conf"
	chmod 700 "$run/data-zh"
fi

# Runs a command as the CGI user.
as_user() {
	if ((root)); then runuser -u "$user" -- "$@"; else "$@"; fi
}

if ((chinese)); then
	as_user env WINEPREFIX="$run/wineprefix" HOME="$run/wineprefix" WINEDEBUG=-all \
		WINEDLLOVERRIDES='mscoree,mshtml=' wine wineboot --init >/dev/null 2>&1
fi

# Seed the demo with games and plays, through the program itself.
if ((seed)); then
	names=("Ada" "Grace" "Linus" "<script>alert(1)</script>" "Ken" "Barbara" "Edsger" "Frances")
	messages=("First try!" "Beat that." "So close" "Hello & welcome" "Again\nand again" "Tabs\tand  spaces" "" "GG")
	seed_into() { # cgi-program data-dir
		local i
		for i in $(seq 0 23); do
			"$tool" body --token-file "$token" --level $((i % 4)) --tag $(((i / 4) % 2)) \
				--score $((60 + (i * 37) % 240)) --name "${names[i % 8]}" \
				--message "$(printf "${messages[i % 8]}")" |
				(cd "$run/cgi-bin" && as_user "$1" "$2" function_register x) | grep -q '^ok' ||
				{ echo "seeding failed" >&2; exit 1; }
			(cd "$run/cgi-bin" && as_user "$1" "$2" function_count x) >/dev/null
		done
	}
	seed_into ./fennor ../data/
	if ((chinese)); then seed_into ./fennor-zh ../data-zh/; fi
fi

modules=/usr/lib/apache2/modules
{
	echo "ServerRoot \"$run\""
	echo "ServerName 127.0.0.1"
	echo "Listen 127.0.0.1:$port"
	echo "PidFile \"$run/run/httpd.pid\""
	echo "DefaultRuntimeDir \"$run/run\""
	echo "Mutex file:$run/run default"
	for module in mpm_event authz_core mime alias cgid dir env; do
		echo "LoadModule ${module}_module $modules/mod_$module.so"
	done
	echo "ScriptSock \"$run/run/cgid.sock\""
	if ((root)); then echo "User $user"; echo "Group $user"; fi
	echo "ErrorLog \"$run/logs/error.log\""
	echo "LogFormat \"%h %t \\\"%r\\\" %>s %b %D\" demo"
	echo "CustomLog \"$run/logs/access.log\" demo"
	echo "TypesConfig /etc/mime.types"
	echo "AddType image/svg+xml .svg"
	echo "DocumentRoot \"$run/htdocs\""
	echo "DirectoryIndex index.html"
	echo "<Directory />"
	echo "  AllowOverride None"
	echo "  Require all denied"
	echo "</Directory>"
	echo "<Directory \"$run/htdocs\">"
	echo "  Require all granted"
	echo "</Directory>"
	echo "ScriptAlias /cgi-bin/ \"$run/cgi-bin/\""
	echo "<Directory \"$run/cgi-bin\">"
	echo "  Options +ExecCGI"
	echo "  Require all granted"
	echo "</Directory>"
} > "$run/httpd.conf"

((start)) || exit 0

url="http://127.0.0.1:$port/cgi-bin/fennor?../data/"
echo "Fennor demo in $run"
echo "  page:      $url"
((chinese)) && echo "  Chinese:   http://127.0.0.1:$port/cgi-bin/fennor-zh?../data-zh/"
echo "  register a game:"
echo "    $tool body --token-file $token --level 0 --tag 0 --score 42 --name You --message Hello | curl --data-binary @- '${url}+function_register+x'"
echo "  count a play:"
echo "    curl '${url}+function_count+x'"
echo "Ctrl-C stops Apache."

# Apache runs in the foreground of this script; Ctrl-C (or a TERM) stops it
# and the wine server of the Chinese edition.
/usr/sbin/apache2 -f "$run/httpd.conf" -DFOREGROUND &
apache=$!
stop() {
	kill -TERM "$apache" 2>/dev/null || true
	wait "$apache" 2>/dev/null || true
	if ((chinese)); then
		as_user env WINEPREFIX="$run/wineprefix" HOME="$run/wineprefix" wineserver -k 2>/dev/null || true
	fi
	echo "Apache stopped."
	exit 0
}
trap stop INT TERM
wait "$apache"
