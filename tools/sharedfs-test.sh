#!/usr/bin/env bash
# Two web server nodes on one data directory, on a real shared filesystem
# set up on this machine for the run: two FUSE clients of one volume stand
# for two nodes (each has its own caches). Each node is a separate
# installation (its own folder with the program and a fennor.conf naming the
# data directory through its own mount); sharedfs-load.py sends
# registrations, counts and pages to both at once and checks that nothing
# was lost and that each node's page shows the other's last game.
#
#   tools/sharedfs-test.sh FS FENNOR FENNOR-TOOL
#
# FS: "local" (one local folder, the control), "glusterfs" (glusterd, one
# brick, two clients mounted as docs/deployment.md tells) or "cephfs" (a
# single-node cluster: monitor, manager, one memory-store OSD, metadata
# server, two ceph-fuse mounts). Every daemon binds to 127.0.0.1; every wait
# has a time-out; whatever the run started is stopped and unmounted at its
# end. Exits 0 when nothing was lost, 1 when something was, 77 (skipped)
# when the filesystem cannot be had here: not root, no FUSE, packages
# missing, no machine name that resolves to a loopback address.
set -uo pipefail

fs=${1:?usage: sharedfs-test.sh local|glusterfs|cephfs FENNOR FENNOR-TOOL}
fennor=$(realpath "${2:?}")
tool=$(realpath "${3:?}")
here=$(cd "$(dirname "$0")" && pwd)
started=$SECONDS

skip() {
	echo "SKIPPED ($fs): $*"
	exit 77
}

[[ -x $fennor && -x $tool ]] || { echo "no program or tool at $fennor, $tool"; exit 1; }
command -v python3 >/dev/null || skip "python3 is missing"
if [[ $fs != local ]]; then
	[[ $(id -u) == 0 ]] || skip "needs root for the daemons and FUSE mounts"
	[[ -c /dev/fuse ]] || skip "no /dev/fuse"
fi

T=$(mktemp -d "${TMPDIR:-/tmp}/fennor-sharedfs-XXXXXX")
pids=()      # processes to stop at the end, newest last
pidfiles=()  # files naming daemons that put themselves in the background
mounts=()

stop() {
	local pid
	for pid in "$@"; do
		kill "$pid" 2>/dev/null || continue
		for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
		kill -KILL "$pid" 2>/dev/null
		wait "$pid" 2>/dev/null
	done
}

cleanup() {
	local m f i
	for m in "${mounts[@]}"; do
		umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
	done
	for f in "${pidfiles[@]}"; do
		[[ -s $f ]] && stop "$(cat "$f")"
	done
	for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
		stop "${pids[i]}"
	done
	[[ -n ${brick_socket:-} ]] && rm -f "$brick_socket"
	rm -rf "$T"
	echo "$fs: the whole run took $((SECONDS - started)) s"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Runs "$@" until it succeeds, for at most $1 seconds.
wait_for() {
	local limit=$((SECONDS + $1))
	shift
	until "$@" >/dev/null 2>&1; do
		((SECONDS < limit)) || return 1
		sleep 0.5
	done
}

# A base port with $1 free ports above it, from a range no daemon here uses
# by default.
free_ports() {
	local base used
	used=$(ss -Htan 2>/dev/null | awk '{ sub(/.*:/, "", $4); print $4 }')
	for _ in $(seq 100); do
		base=$((30000 + RANDOM % 9000))
		if ! grep -qxE "$(seq -s '|' "$base" $((base + $1 - 1)))" <<<"$used"; then
			echo "$base"
			return
		fi
	done
	return 1
}

is_mounted() {
	mountpoint -q "$1"
}

# The two installations: node N is $T/nodeN with the program and its
# settings; its data directory is $2 and $3.
install_nodes() {
	printf 'sharedfs-token-1' >"$T/token"
	local n data
	for n in 1 2; do
		data=$([[ $n == 1 ]] && echo "$1" || echo "$2")
		mkdir -p "$T/node$n"
		cp "$fennor" "$T/node$n/fennor"
		{ echo "data_dir=$data"; "$tool" hash-token <"$T/token"; } >"$T/node$n/fennor.conf"
		chmod 0400 "$T/node$n/fennor.conf"
	done
}

run_load() {
	timeout 300 python3 "$here/sharedfs-load.py" --name "$fs" --tool "$tool" --token-file "$T/token" \
		--node "$T/node1" "$1" --node "$T/node2" "$2" --workers "${SHAREDFS_WORKERS:-4}" --rounds "${SHAREDFS_ROUNDS:-40}"
}

fail() {
	echo "FAILED ($fs): $*"
	for log in "$T"/*.log; do
		[[ -s $log ]] && { echo "--- last lines of $(basename "$log")"; tail -n 15 "$log"; }
	done
	exit 1
}

have_packages() {
	local p
	for p in "$@"; do
		dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || return 1
	done
}

# The data folder, made through the first mount and seen through the second.
share_data_folder() {
	wait_for 60 mkdir "$T/m1/data" || fail "the filesystem takes no folder"
	wait_for 60 test -d "$T/m2/data" || fail "the second client does not see the first one's folder"
}

setup_glusterfs() {
	have_packages glusterfs-server glusterfs-client || skip "packages glusterfs-server and glusterfs-client are not installed"
	# glusterd refuses 127.0.0.1 and "localhost" as a brick host; the
	# machine's own name serves when it resolves to a loopback address.
	host=$(hostname)
	getent ahostsv4 "$host" | awk '{ print $1 }' | grep -q '^127\.' ||
		skip "the machine's name $host does not resolve to a loopback address"
	local base
	base=$(free_ports 24) || skip "no free ports"
	local port=$base brick_low=$((base + 1)) brick_high=$((base + 23))
	mkdir -p "$T/glusterd" "$T/run" "$T/brick" "$T/m1" "$T/m2"
	cat >"$T/glusterd.vol" <<-EOF
		volume management
		    type mgmt/glusterd
		    option working-directory $T/glusterd
		    option run-directory $T/run
		    option glusterd-sockfile $T/glusterd.socket
		    option transport-type socket
		    option transport.socket.bind-address 127.0.0.1
		    option transport.socket.listen-port $port
		    option base-port $brick_low
		    option max-port $brick_high
		    option ping-timeout 0
		    option event-threads 1
		end-volume
	EOF
	# Debug logging shows the brick process's command line, which is
	# started again by hand below.
	glusterd -N -f "$T/glusterd.vol" -p "$T/glusterd.pid" -l "$T/glusterd.log" -L DEBUG >/dev/null 2>&1 &
	pids+=($!)
	local gluster=(timeout 60 gluster --mode=script --glusterd-sock="$T/glusterd.socket" --log-file="$T/cli.log")
	wait_for 30 "${gluster[@]}" volume list || fail "glusterd did not answer"
	"${gluster[@]}" volume create v "$host:$T/brick" force >>"$T/cli.out" 2>&1 || fail "volume create"
	# With glusterd off its usual port, the brick that "volume start"
	# launches asks for its volume file on the usual port and ends; the
	# same command with the port added works, and "volume start" then
	# succeeds.
	"${gluster[@]}" volume start v >>"$T/cli.out" 2>&1
	local command
	command=$(grep -o 'Starting GlusterFS: /usr/sbin/glusterfsd .*' "$T/glusterd.log" | tail -n 1 |
		sed 's/^Starting GlusterFS: //; s/ *$//')
	[[ -n $command ]] || fail "no brick command line in glusterd's log"
	brick_port=$(grep -o -- '--brick-port [0-9]*' <<<"$command" | awk '{ print $2 }')
	brick_socket=$(grep -o -- '-S [^ ]*' <<<"$command" | awk '{ print $2 }')
	local brick_pid
	brick_pid=$(grep -o -- '-p [^ ]*' <<<"$command" | awk '{ print $2 }')
	pidfiles+=("$brick_pid")
	command=$(sed "s# -l [^ ]*# -l $T/brick.log#" <<<"$command")
	# shellcheck disable=SC2086
	timeout 60 $command --volfile-server-port="$port" || fail "the brick process did not start"
	wait_for 60 grep -q "^" "$brick_pid" || fail "the brick process wrote no pid"
	wait_for 60 "${gluster[@]}" volume start v || fail "volume start"
	# The caching translators of the clients serve old file contents and
	# sizes to the next process; the guide turns them off.
	local option
	for option in quick-read io-cache stat-prefetch open-behind read-ahead; do
		"${gluster[@]}" volume set v "performance.$option" off >>"$T/cli.out" 2>&1 || fail "volume set $option"
	done
	local n
	for n in 1 2; do
		timeout 60 glusterfs --volfile-server="$host" --volfile-server-port="$port" --volfile-id=/v \
			--xlator-option "v-client-0.remote-port=$brick_port" \
			--fopen-keep-cache=off --attribute-timeout=0 --entry-timeout=0 \
			-l "$T/m$n.log" -p "$T/m$n.pid" "$T/m$n" || fail "client $n did not mount"
		mounts+=("$T/m$n")
		pidfiles+=("$T/m$n.pid")
		wait_for 60 is_mounted "$T/m$n" || fail "client $n did not mount"
	done
	share_data_folder
	echo "$fs: glusterd on 127.0.0.1:$port, brick on 127.0.0.1:$brick_port, clients at $T/m1 and $T/m2"
}

setup_cephfs() {
	have_packages ceph-mon ceph-mgr ceph-osd ceph-mds ceph-fuse ||
		skip "packages ceph-mon, ceph-mgr, ceph-osd, ceph-mds and ceph-fuse are not installed"
	local base
	base=$(free_ports 41) || skip "no free ports"
	local fsid
	fsid=$(python3 -c 'import uuid; print(uuid.uuid4())')
	mkdir -p "$T/run" "$T/mon" "$T/mgr" "$T/osd" "$T/mds" "$T/m1" "$T/m2"
	# Every daemon on 127.0.0.1 only (cluster_addr too, or the OSD listens
	# on every address for a while), in ports of its own; no keys; one
	# memory-store OSD, whose data ends with it, so the cluster is new in
	# every run.
	cat >"$T/ceph.conf" <<-EOF
		[global]
		fsid = $fsid
		mon_host = v2:127.0.0.1:$base
		public_addr = 127.0.0.1
		cluster_addr = 127.0.0.1
		ms_bind_msgr1 = false
		ms_bind_msgr2 = true
		ms_bind_port_min = $((base + 1))
		ms_bind_port_max = $((base + 40))
		auth_cluster_required = none
		auth_service_required = none
		auth_client_required = none
		keyring = /dev/null
		run_dir = $T/run
		admin_socket = $T/run/\$name.asok
		log_file = $T/\$name.log
		pid_file = $T/run/\$name.pid
		osd_pool_default_size = 1
		osd_pool_default_min_size = 1
		mon_allow_pool_size_one = true
		osd_crush_chooseleaf_type = 0
		osd_objectstore = memstore
		memstore_device_bytes = 1073741824
		mon_data = $T/mon
		mgr_data = $T/mgr
		osd_data = $T/osd
		mds_data = $T/mds
		mgr_initial_modules =
	EOF
	local conf=(-c "$T/ceph.conf")
	local ceph=(timeout 60 ceph "${conf[@]}")
	timeout 60 monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$base]" "$T/monmap" >/dev/null || fail "monmaptool"
	timeout 60 ceph-mon "${conf[@]}" --mkfs -i a --monmap "$T/monmap" || fail "ceph-mon --mkfs"
	ceph-mon "${conf[@]}" -i a -f >/dev/null 2>&1 &
	pids+=($!)
	wait_for 60 "${ceph[@]}" mon stat || fail "the monitor did not answer"
	ceph-mgr "${conf[@]}" -i x -f >/dev/null 2>&1 &
	pids+=($!)
	local osd
	osd=$("${ceph[@]}" osd create) || fail "ceph osd create"
	timeout 120 ceph-osd "${conf[@]}" -i "$osd" --mkfs >/dev/null 2>&1 || fail "ceph-osd --mkfs"
	ceph-osd "${conf[@]}" -i "$osd" -f >/dev/null 2>&1 &
	pids+=($!)
	wait_for 120 sh -c "${ceph[*]} osd stat | grep -q '1 up'" || fail "the OSD did not come up"
	"${ceph[@]}" osd pool create fennor_data 8 >/dev/null 2>&1 || fail "pool create"
	"${ceph[@]}" osd pool create fennor_metadata 8 >/dev/null 2>&1 || fail "pool create"
	"${ceph[@]}" fs new fennor fennor_metadata fennor_data >/dev/null 2>&1 || fail "ceph fs new"
	ceph-mds "${conf[@]}" -i a -f >/dev/null 2>&1 &
	pids+=($!)
	wait_for 120 sh -c "${ceph[*]} mds stat | grep -q 'up:active'" || fail "the metadata server did not become active"
	local n
	for n in 1 2; do
		ceph-fuse "${conf[@]}" --id "c$n" -f "$T/m$n" >"$T/fuse$n.out" 2>&1 &
		pids+=($!)
		mounts+=("$T/m$n")
		wait_for 60 is_mounted "$T/m$n" || fail "ceph-fuse $n did not mount"
	done
	share_data_folder
	echo "$fs: monitor on 127.0.0.1:$base, daemons on 127.0.0.1:$((base + 1))-$((base + 40)), ceph-fuse at $T/m1 and $T/m2"
}

case $fs in
local)
	mkdir -p "$T/data"
	install_nodes "$T/data/" "$T/data/"
	run_load "$T/data/" "$T/data/" || fail "the load run"
	;;
glusterfs)
	setup_glusterfs
	install_nodes "$T/m1/data/" "$T/m2/data/"
	run_load "$T/m1/data/" "$T/m2/data/" || fail "the load run"
	;;
cephfs)
	setup_cephfs
	install_nodes "$T/m1/data/" "$T/m2/data/"
	run_load "$T/m1/data/" "$T/m2/data/" || fail "the load run"
	;;
*)
	echo "unknown filesystem $fs"
	exit 2
	;;
esac
