#!/usr/bin/env bash
# Runs a demo installation of Fennor behind a web server on the loopback
# interface: installs what is missing (as root on Debian), builds the POSIX
# program, lays out a runtime folder with a cgi-bin, its fennor.conf and a
# data directory made from the English sample site, and starts the server in
# the foreground until Ctrl-C. Where the Windows build and wine are present,
# the Chinese sample site is served too, by the Windows build under wine.
#
#   tools/demo.sh [--server NAME] [--port N] [--dir DIR] [--seed] [--no-start] [--no-build] [--reuse]
#                 [--workers N] [--nginx-workers N]
#
#   --server NAME  apache (default; Apache httpd with mod_cgid), lighttpd
#                  (mod_cgi), nginx (with fcgiwrap), busybox (its httpd), or
#                  with the FastCGI responder fennor-fcgi (4 workers) for the
#                  English site: nginx-fcgi (fastcgi_pass) or apache-fcgi
#                  (mod_proxy_fcgi); the Chinese site stays a CGI program
#   --port N       listen on 127.0.0.1:N (default 8080)
#   --dir DIR      the runtime folder (default build/demo); it is laid out anew
#   --seed         register sample games and count plays before starting
#   --no-start     lay out the runtime folder and stop there
#   --no-build     use the binaries already built
#   --reuse        start the server on the runtime folder laid out before,
#                  keeping its data; several servers may serve one folder at
#                  once, each on its own port
#   --workers N    the responder's workers (default 4)
#   --nginx-workers N
#                  nginx's worker processes (default auto: one a CPU, as
#                  Debian's own configuration has it)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

server=apache
port=8080
run="$top/build/demo"
seed=0
workers=4
nginx_workers=auto
start=1
build=1
reuse=0
while (($#)); do
	case "$1" in
	--server) server=$2; shift 2 ;;
	--port) port=$2; shift 2 ;;
	--dir) run=$2; shift 2 ;;
	--seed) seed=1; shift ;;
	--no-start) start=0; shift ;;
	--no-build) build=0; shift ;;
	--reuse) reuse=1; build=0; shift ;;
	--workers) workers=$2; shift 2 ;;
	--nginx-workers) nginx_workers=$2; shift 2 ;;
	*) echo "usage: $0 [--server apache|lighttpd|nginx|busybox|nginx-fcgi|apache-fcgi] [--port N] [--dir DIR] [--seed] [--no-start] [--no-build] [--reuse] [--workers N] [--nginx-workers N]" >&2; exit 2 ;;
	esac
done
[[ $port =~ ^[0-9]+$ ]] || { echo "--port takes a number" >&2; exit 2; }
[[ $nginx_workers =~ ^(auto|[1-9][0-9]*)$ ]] || { echo "--nginx-workers takes a positive number or auto" >&2; exit 2; }
case "$server" in
apache) packages=(apache2) ;;
lighttpd) packages=(lighttpd) ;;
nginx) packages=(nginx fcgiwrap) ;;
busybox) packages=(busybox) ;;
nginx-fcgi) packages=(nginx fcgiwrap libfcgi-dev) ;;
apache-fcgi) packages=(apache2 libfcgi-dev) ;;
*) echo "--server takes apache, lighttpd, nginx, busybox, nginx-fcgi or apache-fcgi" >&2; exit 2 ;;
esac
fastcgi=0
[[ $server == *-fcgi ]] && fastcgi=1
mkdir -p "$run"
run=$(cd "$run" && pwd)

root=0
[[ $(id -u) == 0 ]] && root=1

if ((build)); then
	"$top/tools/install-missing.sh" "${packages[@]}" curl cmake ninja-build g++
	(cd "$top" && cmake --preset posix -DFENNOR_TESTS=OFF >/dev/null && cmake --build --preset posix >/dev/null)
fi

fennor="$top/build/posix/fennor"
tool="$top/build/posix/tool/fennor-tool"
responder="$top/build/posix/fcgi/fennor-fcgi"
windows="$top/build/windows/fennor.exe"
for binary in "$fennor" "$tool"; do
	[[ -x $binary ]] || { echo "not built: $binary" >&2; exit 1; }
done
if ((fastcgi)) && ! { ((reuse)) && [[ -x $run/fcgi/fennor-fcgi ]]; }; then
	[[ -x $responder ]] || { echo "not built: $responder (it needs libfcgi-dev)" >&2; exit 1; }
fi
chinese=0
if ((reuse)); then
	[[ -x $run/cgi-bin/fennor-zh ]] && chinese=1
else
	[[ -f $windows ]] && command -v wine >/dev/null && chinese=1
fi

# CGI programs run as this user: an unprivileged one when the demo starts as
# root, the caller otherwise.
if ((root)); then user=www-data; else user=$(id -un); fi

# Runs a command as the CGI user.
as_user() {
	if ((root)); then runuser -u "$user" -- "$@"; else "$@"; fi
}

token="$run/demo-token"

# Lays the runtime folder out anew; a running demo on it must be stopped.
lay_out() {
	for pidfile in "$run"/run/*.demo; do
		if [[ -f $pidfile ]] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
			echo "a demo is running on $run; stop it first" >&2
			exit 1
		fi
	done
	rm -rf "$run/cgi-bin" "$run/data" "$run/data-zh" "$run/windows" "$run/htdocs" "$run/run" "$run/logs" "$run/fcgiwrap" \
		"$run/fcgi"
	rm -f "$run"/*.conf
	mkdir -p "$run/cgi-bin" "$run/data" "$run/htdocs/fennor/images" "$run/run" "$run/logs"
	chmod 755 "$run"
	# Servers that open their logs as the CGI user write there too.
	((root)) && chown "$user:$user" "$run/logs"

	# The client token: a fresh random one, kept for the client side only; the
	# server holds its digest.
	if [[ ! -s $token ]]; then
		(umask 077; head -c 12 /dev/urandom | base64 | tr '+/' '-_' | head -c 16 > "$token")
	fi
	digest=$("$tool" hash-token < "$token")

	cp "$fennor" "$run/cgi-bin/fennor"
	printf '%s\n' "# demo installation" "data_dir=../data/" "$digest" > "$run/cgi-bin/fennor.conf"
	# The FastCGI responder, where it is built, in a folder that no server
	# serves, with the same settings beside it; it runs in that folder, so
	# ../data/ names the same data directory.
	if [[ -x $responder ]]; then
		mkdir -p "$run/fcgi"
		cp "$responder" "$run/fcgi/fennor-fcgi"
		cp "$run/cgi-bin/fennor.conf" "$run/fcgi/fennor.conf"
	fi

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
PATH=/usr/local/bin:/usr/bin:/bin
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES HOME PATH
# Now and then wine fails to start a process at all and leaves no output,
# which the program never does; such a run is made again with the same input.
in=\$(mktemp) out=\$(mktemp) || exit 1
trap 'rm -f "\$in" "\$out"' EXIT
cat > "\$in"
for try in 1 2 3; do
	'$(command -v wine)' '$run/windows/fennor.exe' "\$@" < "\$in" > "\$out"
	[ -s "\$out" ] && break
done
cat "\$out"
SCRIPT
		chmod 755 "$run/cgi-bin/fennor-zh"
	fi

	cat > "$run/htdocs/index.html" <<'HTML'
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Fennor demo</title>
<meta http-equiv="refresh" content="0; url=/cgi-bin/fennor?../data/"></head>
<body><p><a href="/cgi-bin/fennor?../data/">Best times</a></p></body></html>
HTML

	# The lock file and its turnstile, as the POSIX build makes them, so that
	# tools run by root find them (the Windows build makes its own lock file,
	# which it opens for writing, and no turnstile).
	(umask 077; : > "$run/data/Fennor.lockfile"; chmod 0400 "$run/data/Fennor.lockfile")
	(umask 077; : > "$run/data/Fennor.lockgate"; chmod 0400 "$run/data/Fennor.lockgate")

	# The data directories are the CGI user's alone; fennor.conf is root's,
	# readable by the CGI user's group only, so that the CGI user can read it
	# but not change it (as the caller's own file when not run as root).
	local settings_mode=0400
	if ((root)); then
		chown -R "$user:$user" "$run/data"
		chown "root:$user" "$run/cgi-bin/fennor.conf"
		[[ -f $run/fcgi/fennor.conf ]] && chown "root:$user" "$run/fcgi/fennor.conf"
		settings_mode=0440
		if ((chinese)); then
			chown -R "$user:$user" "$run/data-zh" "$run/wineprefix"
			chown "root:$user" "$run/windows/fennor.conf"
		fi
	fi
	chmod "$settings_mode" "$run/cgi-bin/fennor.conf"
	[[ -f $run/fcgi/fennor.conf ]] && chmod "$settings_mode" "$run/fcgi/fennor.conf"
	chmod 700 "$run/data"
	if ((chinese)); then
		chmod "$settings_mode" "$run/windows/fennor.conf"
		chmod 700 "$run/data-zh"
	fi

	if ((chinese)); then
		as_user env WINEPREFIX="$run/wineprefix" HOME="$run/wineprefix" WINEDEBUG=-all \
			WINEDLLOVERRIDES='mscoree,mshtml=' wine wineboot --init >/dev/null 2>&1
	fi

	# Seed the demo with games and plays, through the program itself.
	if ((seed)); then
		names=("Ada" "Grace" "Linus" "<script>alert(1)</script>" "Ken" "Barbara" "Edsger" "Frances")
		messages=("First try!" "Beat that." "So close" "Hello & welcome" "Again\nand again" "Tabs\tand  spaces" "" "GG")
		# Now and then wine fails to start a process at all and leaves no
		# output, which the program never does; such a request is made again.
		seed_into() { # cgi-program data-dir
			local i try answer
			for i in $(seq 0 23); do
				for try in 1 2 3; do
					answer=$("$tool" body --token-file "$token" --level $((i % 4)) --tag $(((i / 4) % 2)) \
						--score $((60 + (i * 37) % 240)) --name "${names[i % 8]}" \
						--message "$(printf "${messages[i % 8]}")" |
						(cd "$run/cgi-bin" && as_user "$1" "$2" function_register x)) || true
					[[ -n $answer ]] && break
				done
				grep -q '^ok' <<<"$answer" || { echo "seeding failed: $answer" >&2; exit 1; }
				for try in 1 2 3; do
					answer=$(cd "$run/cgi-bin" && as_user "$1" "$2" function_count x) || true
					[[ -n $answer ]] && break
				done
			done
		}
		seed_into ./fennor ../data/
		if ((chinese)); then seed_into ./fennor-zh ../data-zh/; fi
	fi
}
((reuse)) || lay_out

# The FastCGI responder listens on a unix socket in a folder of the CGI
# user's alone, the user the server's workers run as; its supervisor and
# workers run in fcgi/, beside their settings.
sockets="$run/run/$server-$port"
if ((fastcgi)); then
	rm -rf "$sockets"
	mkdir -p "$sockets"
	chmod 700 "$sockets"
	((root)) && chown "$user:$user" "$sockets"
fi
# The server's configuration. Each maps /cgi-bin/fennor (and fennor-zh) to
# the programs, serves nothing else from the cgi-bin (fennor.conf lies
# there) and the static files from htdocs.
case "$server" in
apache | apache-fcgi)
	modules=/usr/lib/apache2/modules
	loaded=(mpm_event authz_core mime alias dir env)
	((fastcgi)) && loaded+=(proxy proxy_fcgi)
	((fastcgi && !chinese)) || loaded+=(cgid)
	{
		echo "ServerRoot \"$run\""
		echo "ServerName 127.0.0.1"
		echo "Listen 127.0.0.1:$port"
		echo "PidFile \"$run/run/$server.pid\""
		echo "DefaultRuntimeDir \"$run/run\""
		echo "Mutex file:$run/run default"
		for module in "${loaded[@]}"; do
			echo "LoadModule ${module}_module $modules/mod_$module.so"
		done
		((fastcgi && !chinese)) || echo "ScriptSock \"$run/run/$server-cgid.sock\""
		if ((root)); then echo "User $user"; echo "Group $user"; fi
		echo "ErrorLog \"$run/logs/$server-error.log\""
		echo "LogFormat \"%h %t \\\"%r\\\" %>s %b %D\" demo"
		echo "CustomLog \"$run/logs/$server-access.log\" demo"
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
		if ((fastcgi)); then
			# /cgi-bin/fennor goes to the responder; only the Chinese
			# program is a CGI program here.
			echo "<LocationMatch \"^/cgi-bin/fennor\$\">"
			echo "  SetHandler \"proxy:unix:$sockets/fennor.sock|fcgi://localhost/\""
			echo "  Require all granted"
			echo "</LocationMatch>"
			((chinese)) && echo "ScriptAlias /cgi-bin/fennor-zh \"$run/cgi-bin/fennor-zh\""
		else
			echo "ScriptAlias /cgi-bin/ \"$run/cgi-bin/\""
		fi
		echo "<Directory \"$run/cgi-bin\">"
		echo "  Options +ExecCGI"
		echo "  Require all granted"
		echo "</Directory>"
	} > "$run/$server.conf"
	;;
lighttpd)
	{
		echo "server.modules = (\"mod_access\", \"mod_alias\", \"mod_cgi\", \"mod_accesslog\")"
		echo "server.bind = \"127.0.0.1\""
		echo "server.port = $port"
		echo "server.pid-file = \"$run/run/lighttpd.pid\""
		echo "server.errorlog = \"$run/logs/lighttpd-error.log\""
		echo "accesslog.filename = \"$run/logs/lighttpd-access.log\""
		if ((root)); then echo "server.username = \"$user\""; echo "server.groupname = \"$user\""; fi
		echo "server.document-root = \"$run/htdocs\""
		echo "index-file.names = (\"index.html\")"
		echo "mimetype.assign = (\".html\" => \"text/html\", \".svg\" => \"image/svg+xml\", \".png\" => \"image/png\")"
		echo "alias.url = (\"/cgi-bin/\" => \"$run/cgi-bin/\")"
		echo "\$HTTP[\"url\"] =~ \"^/cgi-bin/\" {"
		echo "  cgi.assign = (\"\" => \"\")"
		echo "  \$HTTP[\"url\"] !~ \"^/cgi-bin/fennor(-zh)?\$\" { url.access-deny = (\"\") }"
		echo "}"
	} > "$run/lighttpd.conf"
	;;
nginx | nginx-fcgi)
	# fcgiwrap runs the CGI programs as the CGI user; its socket lies in a
	# folder of that user's alone, the user nginx's workers run as.
	wrapper="$run/fcgiwrap"
	((fastcgi)) && wrapper=$sockets
	if ((!fastcgi)); then
		rm -rf "$wrapper"
		mkdir -p "$wrapper"
		chmod 700 "$wrapper"
		((root)) && chown "$user:$user" "$wrapper"
	fi
	temps="$run/run/$server"
	rm -rf "$temps"
	mkdir -p "$temps"
	chmod 700 "$temps"
	((root)) && chown "$user:$user" "$temps"
	{
		((root)) && echo "user $user;"
		echo "worker_processes $nginx_workers;"
		echo "pid $run/run/$server.pid;"
		echo "error_log $run/logs/$server-error.log;"
		echo "events { worker_connections 256; }"
		echo "http {"
		echo "  include /etc/nginx/mime.types;"
		echo "  access_log $run/logs/$server-access.log;"
		for temp in client_body proxy fastcgi uwsgi scgi; do
			echo "  ${temp}_temp_path $temps/$temp;"
		done
		echo "  server {"
		echo "    listen 127.0.0.1:$port;"
		echo "    root $run/htdocs;"
		echo "    index index.html;"
		if ((fastcgi)); then
			# Room in memory for the full page (400 record blocks, some
			# 300 KB), which would otherwise pass through a temporary file,
			# in buffers that take the responder's records a few at a read.
			echo "    location = /cgi-bin/fennor {"
			echo "      include /etc/nginx/fastcgi_params;"
			echo "      fastcgi_buffer_size 128k;"
			echo "      fastcgi_buffers 8 128k;"
			echo "      fastcgi_busy_buffers_size 256k;"
			echo "      fastcgi_pass unix:$sockets/fennor.sock;"
			echo "    }"
		fi
		if ((!fastcgi || chinese)); then
			echo "    location ~ ^/cgi-bin/(fennor|fennor-zh)\$ {"
			echo "      include /etc/nginx/fastcgi_params;"
			echo "      fastcgi_param SCRIPT_FILENAME $run/cgi-bin/\$1;"
			echo "      fastcgi_pass unix:$wrapper/socket;"
			echo "    }"
		fi
		echo "    location /cgi-bin/ { return 404; }"
		echo "  }"
		echo "}"
	} > "$run/$server.conf"
	;;
busybox)
	# busybox httpd runs the programs in cgi-bin/ under its home folder;
	# every other file there, fennor.conf included, is refused.
	ln -sfn ../cgi-bin "$run/htdocs/cgi-bin"
	printf '%s\n' ".svg:image/svg+xml" > "$run/busybox.conf"
	;;
esac

((start)) || exit 0

url="http://127.0.0.1:$port/cgi-bin/fennor?../data/"
echo "Fennor demo ($server) in $run"
echo "  page:      $url"
((chinese)) && echo "  Chinese:   http://127.0.0.1:$port/cgi-bin/fennor-zh?../data-zh/"
echo "  register a game:"
echo "    $tool body --token-file $token --level 0 --tag 0 --score 42 --name You --message Hello | curl --data-binary @- '${url}+function_register+x'"
echo "  count a play:"
echo "    curl '${url}+function_count+x'"
echo "Ctrl-C stops the server."

# The server runs in the foreground of this script, each process in a
# session of its own; Ctrl-C (or a TERM) stops them and the wine server of
# the Chinese edition.
echo $$ > "$run/run/$server.demo"
pids=()
asUser=()
((root)) && asUser=(setpriv --reuid="$user" --regid="$user" --init-groups)
if ((fastcgi)); then
	(cd "$run/fcgi" && exec setsid "${asUser[@]}" ./fennor-fcgi --listen "$sockets/fennor.sock" --workers "$workers") & pids+=($!)
fi
case "$server" in
apache | apache-fcgi) setsid /usr/sbin/apache2 -f "$run/$server.conf" -DFOREGROUND & pids+=($!) ;;
lighttpd) setsid /usr/sbin/lighttpd -D -f "$run/lighttpd.conf" & pids+=($!) ;;
nginx | nginx-fcgi)
	if ((!fastcgi || chinese)); then
		setsid "${asUser[@]}" /usr/sbin/fcgiwrap -c 8 -s "unix:$wrapper/socket" & pids+=($!)
	fi
	setsid /usr/sbin/nginx -p "$run" -e "$run/logs/$server-error.log" -c "$run/$server.conf" -g "daemon off;" & pids+=($!)
	;;
busybox)
	busyboxUser=()
	((root)) && busyboxUser=(-u "$user")
	setsid busybox httpd -f -p "127.0.0.1:$port" -h "$run/htdocs" -c "$run/busybox.conf" "${busyboxUser[@]}" & pids+=($!)
	;;
esac
stop() {
	local pid
	for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
	for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
	if ((chinese)); then
		as_user env WINEPREFIX="$run/wineprefix" HOME="$run/wineprefix" wineserver -k 2>/dev/null || true
	fi
	rm -f "$run/run/$server.demo"
	echo "The $server demo stopped."
	exit 0
}
trap stop INT TERM
# Waits until any of the server's processes ends, then stops the others.
wait -n "${pids[@]}" || true
stop
