#!/usr/bin/env bash
# Installs, with apt-get, those of the named Debian packages that are not
# installed yet. Needs root when anything is missing. The services that
# packages bring (apache2, nginx, lighttpd, fcgiwrap) are not started: the
# tests and the demo run servers of their own on the loopback interface.
#
#   tools/install-missing.sh PACKAGE...
set -euo pipefail
missing=()
for package in "$@"; do
	dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
((${#missing[@]})) || exit 0
if [[ $(id -u) != 0 ]]; then
	echo "missing packages (install them as root): ${missing[*]}" >&2
	exit 1
fi
# Debian's maintainer scripts ask policy-rc.d before they start a service;
# one that answers "forbidden" is put in place unless the machine has its own.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
	printf '#!/bin/sh\nexit 101\n' > "$policy"
	chmod 755 "$policy"
	trap 'rm -f "$policy"' EXIT
fi
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
