#!/usr/bin/env bash
# Builds both deliverables and runs every test: the unit tests and the
# black-box suite against the POSIX build and, under wine, the Windows build,
# and the end-to-end tests behind Apache httpd and in headless Chromium.
# On a Debian machine it first installs what is missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang-14 libclang-rt-14-dev libgtest-dev g++-mingw-w64-x86-64-posix wine wine64 apache2 curl chromium python3)
missing=()
for package in "${packages[@]}"; do
	dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
	if [[ $(id -u) != 0 ]]; then
		echo "missing packages (install them as root): ${missing[*]}" >&2
		exit 1
	fi
	apt-get update
	DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

cmake --preset windows
cmake --build --preset windows
cmake --preset posix
cmake --build --preset posix
ctest --preset posix

# The POSIX program built with AddressSanitizer and UndefinedBehaviorSanitizer,
# under the unit, black-box and tool suites.
cmake --preset asan
cmake --build --preset asan
ctest --preset asan

# The fuzz targets, each run briefly over its seed corpus as a smoke test.
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
