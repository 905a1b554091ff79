#!/usr/bin/env bash
# Builds both deliverables and runs every test: the unit tests, the black-box
# suite against the POSIX build, under wine the Windows build and through
# cgi-fcgi the FastCGI responder, the companion tool's tests, the end-to-end
# tests behind Apache httpd, lighttpd, nginx with fcgiwrap and busybox httpd,
# the responder behind nginx and Apache's mod_proxy_fcgi (with a load test),
# and in headless Chromium (with a CJK font for the Chinese page), the
# Debian package built, linted, installed behind Apache and purged, two web
# server nodes on one data directory on GlusterFS and CephFS; then the same
# suites against a sanitizer build, and the fuzz targets briefly. On a Debian
# machine it first installs what is missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-missing.sh cmake ninja-build g++ clang-14 libclang-rt-14-dev libgtest-dev g++-mingw-w64-x86-64-posix wine wine64 \
	apache2 lighttpd nginx fcgiwrap busybox curl openssl chromium fonts-wqy-zenhei python3 \
	libfcgi-dev libfcgi-bin spawn-fcgi dpkg-dev debhelper lintian

cmake --preset windows
cmake --build --preset windows
# The POSIX build with the tests (preset posix-test, build/posix/), which
# also runs the black-box suite against the Windows build under wine.
cmake --preset posix-test
cmake --build --preset posix-test
ctest --preset posix-test

# Two web server nodes on one data directory, on GlusterFS and CephFS set up
# over loopback for the run. Without their packages those tests are skipped
# and say so.
tools/install-missing.sh glusterfs-server glusterfs-client ceph-mon ceph-mgr ceph-osd ceph-mds ceph-fuse ||
	echo "the GlusterFS and CephFS packages could not be installed: their tests will be skipped"
ctest --preset sharedfs

# The POSIX program built with AddressSanitizer and UndefinedBehaviorSanitizer,
# under the unit, black-box and tool suites.
cmake --preset asan
cmake --build --preset asan
ctest --preset asan

# The fuzz targets, each run briefly over its seed corpus as a smoke test.
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz
