#!/bin/sh
# The responder's systemd units and tmpfiles.d entry as cmake --install
# writes them (into a temporary root): systemd-analyze verify finds nothing
# in the units, with the responder's folder moved under that root, and
# systemd-tmpfiles makes the socket's folder there, the web server's user's
# with mode 0750. Status 77: systemd-analyze is not there.
#   units.sh BUILD_DIR
set -eu
build=$1
for tool in systemd-analyze systemd-tmpfiles; do
	command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr/local >/dev/null

responder=$(find "$root" -name fennor-fcgi -type f)
folder=$(dirname "$responder")
configured=${folder#"$root"}
units=$root/usr/local/lib/systemd/system
mkdir "$root/units"
for unit in fennor-fcgi.service fennor-fcgi.socket; do
	sed "s|=$configured/|=$folder/|; s|=$configured\$|=$folder|" "$units/$unit" >"$root/units/$unit"
done
grep -q "^ExecStart=$folder/fennor-fcgi " "$root/units/fennor-fcgi.service"
grep -q "^StandardInput=socket$" "$root/units/fennor-fcgi.service"
# The man pages come with the package, not with cmake --install.
systemd-analyze verify --man=no "$root/units/fennor-fcgi.socket" "$root/units/fennor-fcgi.service"

user=$(sed -n 's/^User=//p' "$units/fennor-fcgi.service")
if [ "$(id -u)" = 0 ] && id "$user" >/dev/null 2>&1; then
	# The root's users are the machine's.
	mkdir -p "$root/etc"
	cp /etc/passwd /etc/group "$root/etc/"
	systemd-tmpfiles --create --root="$root" "$root/usr/local/lib/tmpfiles.d/fennor-fcgi.conf"
	[ "$(stat -c '%U %a' "$root/run/fennor")" = "$user 750" ] ||
		{ echo "the socket's folder is $(stat -c '%U %a' "$root/run/fennor")"; exit 1; }
fi
echo "the units verify"
