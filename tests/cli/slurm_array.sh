#!/usr/bin/env bash
# A real Slurm job array on a one-node cluster brought up for this test alone
# (munged, slurmctld, slurmd as root, no service manager): three array tasks
# run stampreel-batch --shard over one folder of generated clips into one
# shared destination, and every video must come out exactly once. The cluster
# lives in a temporary folder, on free ports, and is taken down by the PIDs
# started here, also when the test fails.
#
#   slurm_array.sh STAMPREEL_BATCH SBATCH_SCRIPT
#
# Exit status: 0 passed, 77 skipped (the reason is printed), other failed.
set -uo pipefail

batch=$1
job_script=$2
SKIP=77

skip() {
    echo "SKIPPED: $*"
    exit "$SKIP"
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "slurmd must run as root to start jobs, and this is not root"
for tool in munged mungekey slurmctld slurmd sbatch squeue scontrol ffmpeg; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
done
[ -x "$batch" ] || fail "no stampreel-batch at $batch"

# A port is taken when anything listens on it (IPv4 or IPv6).
port_taken() {
    local hex
    hex=$(printf ':%04X ' "$1")
    awk -v p="$hex" 'NR > 1 && $4 == "0A" && index($2, p) { found = 1 } END { exit !found }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
# Two free ports next to each other, away from the usual 6817/6818 so that a
# real cluster on this machine or a second run of this test is left alone.
ctld_port=
for _ in $(seq 50); do
    p=$((20000 + RANDOM % 30000))
    if ! port_taken "$p" && ! port_taken $((p + 1)); then
        ctld_port=$p
        break
    fi
done
[ -n "$ctld_port" ] || skip "found no two free neighbouring ports for slurmctld and slurmd"
slurmd_port=$((ctld_port + 1))

# Milliseconds since the first call's mark (bash's own clock: no bc needed).
ms_since() {
    local now=${EPOCHREALTIME/./}
    echo $(((now - $1) / 1000))
}
started=${EPOCHREALTIME/./}
tmp=$(mktemp -d /tmp/stampreel-slurm.XXXXXX)
chmod 0700 "$tmp"
pids=()

# The daemons and the job get this mark in their environment, which the job
# steps and the encoders inherit: what still carries it at the end was left
# behind. This script's own processes do not carry it.
mark="STAMPREEL_SLURM_TEST=$tmp"
export SLURM_CONF="$tmp/slurm.conf"

leftovers() {
    local env pid
    for env in /proc/[0-9]*/environ; do
        pid=${env#/proc/}
        pid=${pid%/environ}
        # Kernel threads and processes that just ended cannot be read.
        if { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -xF "$mark" >/dev/null; then
            echo "$pid"
        fi
    done
}

teardown() {
    local rc=$?
    trap - EXIT INT TERM
    # Jobs first, while the controller can still cancel them, and a moment
    # for their steps to end before slurmd goes.
    if [ "${#pids[@]}" -gt 0 ]; then
        scancel --quiet --partition=stampreel 2>/dev/null
        for _ in $(seq 50); do
            [ -z "$(squeue --noheader 2>/dev/null)" ] && break
            sleep 0.1
        done
    fi
    local pid i
    # Newest first: slurmd, slurmctld, munged.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill -TERM "$pid" 2>/dev/null || continue
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    local left
    left=$(leftovers)
    if [ -n "$left" ]; then
        echo "FAILED: processes left behind:" >&2
        for pid in $left; do
            echo "  $pid: $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null)" >&2
            kill -KILL "$pid" 2>/dev/null
        done
        [ "$rc" -eq 0 ] && rc=1
    fi
    if [ "$rc" -ne 0 ] && [ "$rc" -ne "$SKIP" ]; then
        for log in "$tmp"/*.log "$tmp"/out/task-*.txt; do
            [ -f "$log" ] || continue
            echo "---- $log" >&2
            tail -n 30 "$log" >&2
        done
    fi
    rm -rf "$tmp"
    exit "$rc"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# munged run as root refuses a key owned by the munge user: a key and a
# socket of this test's own.
mkdir -p "$tmp/munge" "$tmp/state" "$tmp/spool" "$tmp/in" "$tmp/dest" "$tmp/out"
# munged wants everyone able to reach its socket; the key stays private.
chmod 0755 "$tmp/munge"
mungekey --create --keyfile="$tmp/munge/munge.key" >/dev/null 2>&1 || fail "mungekey could not make a key"
socket="$tmp/munge/munge.socket"
env "$mark" munged -F --force --key-file="$tmp/munge/munge.key" --socket="$socket" \
    --pid-file="$tmp/munge/munged.pid" --seed-file="$tmp/munge/munged.seed" \
    --log-file="$tmp/munged.log" 2>>"$tmp/munged.log" &
pids+=($!)

host=$(hostname -s)
cpus=$(nproc)
((cpus < 3)) && cpus=3 # so that the three tasks run at the same time
cat >"$SLURM_CONF" <<CONF
ClusterName=stampreel$$
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SchedulerParameters=batch_sched_delay=0
MinJobAge=2
SlurmdParameters=config_overrides
NodeName=stampreel-node NodeAddr=127.0.0.1 NodeHostname=$host CPUs=$cpus State=UNKNOWN
PartitionName=stampreel Nodes=stampreel-node Default=YES MaxTime=INFINITE State=UP
CONF

# The socket appears once munged is ready.
for _ in $(seq 100); do
    [ -S "$socket" ] && break
    sleep 0.05
done
[ -S "$socket" ] || fail "munged did not start"

env "$mark" slurmctld -D -i -f "$SLURM_CONF" 2>>"$tmp/slurmctld.log" &
pids+=($!)
env "$mark" slurmd -D -N stampreel-node -f "$SLURM_CONF" 2>>"$tmp/slurmd.log" &
pids+=($!)

up=
for _ in $(seq 200); do
    node=$(scontrol show node stampreel-node 2>/dev/null)
    if grep -q 'State=IDLE' <<<"$node"; then
        up=1
        break
    fi
    sleep 0.05
done
[ -n "$up" ] || fail "the node did not come up"
echo "cluster up in $(ms_since "$started") ms"

# Ten clips in a tree; two share a name, so the destination must hold one
# " (2)" and no other.
clips=(a.mp4 b.mkv c.avi sub/d.mov sub/e.mp4 sub/deeper/f.mp4 Z.mp4 "g h.mp4" twin.mp4 sub/twin.avi)
for c in "${clips[@]}"; do
    mkdir -p "$(dirname "$tmp/in/$c")"
    ffmpeg -v error -y -f lavfi -i testsrc2=s=160x120:r=10:d=1 -f lavfi -i sine=d=1 -shortest \
        "file:$tmp/in/$c" </dev/null || fail "ffmpeg could not make $c"
done

submitted=${EPOCHREALTIME/./}
# A time limit of the test's own, well within CTest's, so that a hang still
# ends through the teardown below.
env "$mark" STAMPREEL_BATCH="$batch" timeout 300 sbatch --wait --quiet --array=0-2 --cpus-per-task=1 \
    -o "$tmp/out/task-%a.txt" "$job_script" --report "$tmp/report.jsonl" --dest "$tmp/dest" "$tmp/in"
sbatch_rc=$?
echo "array ran in $(ms_since "$submitted") ms"
[ "$sbatch_rc" -eq 0 ] || fail "sbatch --wait exited with $sbatch_rc (124: it took over 300 s)"

# Every input reported OK by exactly one task.
expected=$(for c in "${clips[@]}"; do echo "$tmp/in/$c"; done | LC_ALL=C sort)
reported=$(cat "$tmp"/out/task-*.txt | awk -F'\t' '$1 == "OK" { print $2 }' | LC_ALL=C sort)
if [ "$reported" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$reported") >&2
    fail "the tasks did not report each video exactly once"
fi
for k in 0 1 2; do
    n=$(grep -c $'^OK\t' "$tmp/out/task-$k.txt")
    [ "$n" -ge 3 ] || fail "task $k watermarked $n videos, not its share of 3 or 4"
done
outputs=$(cd "$tmp/dest" && ls | LC_ALL=C sort | tr '\n' '|')
want='Z.mp4|a.mp4|b.mp4|c.mp4|d.mp4|e.mp4|f.mp4|g h.mp4|twin (2).mp4|twin.mp4|'
[ "$outputs" = "$want" ] || fail "destination holds: $outputs"
for f in "$tmp"/dest/*; do
    streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "file:$f" </dev/null)
    grep -qx video <<<"$streams" || fail "$f is not a video"
done
# The tasks' shared report: one JSON line per video, as the README sums it.
if command -v jq >/dev/null; then
    lines=$(wc -l <"$tmp/report.jsonl")
    [ "$lines" -eq "${#clips[@]}" ] || fail "the report holds $lines lines for ${#clips[@]} videos"
    in_report=$(jq -r .input "$tmp/report.jsonl" | LC_ALL=C sort) || fail "jq could not read the report"
    [ "$in_report" = "$expected" ] || fail "the report does not name each video once: $in_report"
    counts=$(jq -s -c 'group_by(.status) | map({(.[0].status): length}) | add' "$tmp/report.jsonl")
    [ "$counts" = "{\"OK\":${#clips[@]}}" ] || fail "the report's sum is $counts"
    echo "the shared report: $counts"
fi
echo "every video watermarked exactly once; $(ms_since "$started") ms in all"
