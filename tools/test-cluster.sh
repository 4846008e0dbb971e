#!/bin/bash
# Usage: tools/test-cluster.sh DIR COMMAND [ARG...]
#
# Starts a throwaway one-node Slurm cluster (munged, slurmctld, slurmd) whose
# files all live in DIR, runs COMMAND inside DIR with SLURM_CONF and the
# munge socket set, and tears the cluster down from an exit trap, so a failed
# command or Ctrl-C stops the daemons too. Nothing under /etc, /var or /run
# is written; ports and the munge socket are the cluster's own, so a system
# Slurm or munge is left alone. CLUSTER_CPUS (default 4) is the node's CPU
# count; CLUSTER_PORT (default 26817) the first of the two ports, moved up
# while a port is taken.
set -euo pipefail

dir=$(realpath -m "$1")
shift
cpus=${CLUSTER_CPUS:-4}
host=$(hostname -s)
# batchtools lists jobs with `squeue --user=$USER`: an empty USER lists none,
# and queued jobs would look lost.
export USER=${USER:-$(id -un)}

log() { echo "test-cluster: $*" >&2; }

taken() { [ -n "$(ss -Hltn "sport = :$1")" ]; }
port=${CLUSTER_PORT:-26817}
while taken "$port" || taken $((port + 1)); do port=$((port + 2)); done

rm -rf "$dir"
mkdir -p "$dir"/{munge,state,spool,work}
# munged wants its socket folder readable by all.
chmod 0755 "$dir/munge"

conf=$dir/slurm.conf
socket=$dir/munge/socket
pids=("$dir/slurmd.pid" "$dir/slurmctld.pid" "$dir/munge/munged.pid")

# Stops each daemon by its pid file, SIGKILL after a grace period, and says
# whether any is left.
stop_daemon() {
  local file=$1 pid
  [ -s "$file" ] || return 0
  pid=$(cat "$file")
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  log "PID $pid ($file) ignored SIGTERM; killing it"
  kill -9 "$pid" 2>/dev/null || true
}

teardown() {
  local status=${1:-$?}
  trap - EXIT INT TERM
  if [ -s "$dir/slurmctld.pid" ]; then
    scancel --user="$USER" 2>/dev/null || true
    for _ in $(seq 50); do
      [ -z "$(squeue -h 2>/dev/null)" ] && break
      sleep 0.2
    done
  fi
  for file in "${pids[@]}"; do stop_daemon "$file"; done
  local left=""
  for file in "${pids[@]}"; do
    [ -s "$file" ] && kill -0 "$(cat "$file")" 2>/dev/null && left="$left $file"
  done
  if [ -n "$left" ]; then
    log "still running:$left"
    status=1
  fi
  log "torn down (status $status)"
  exit "$status"
}
trap teardown EXIT
trap 'teardown 130' INT
trap 'teardown 143' TERM

mungekey --create --keyfile="$dir/munge/munge.key" --force
chmod 0400 "$dir/munge/munge.key"
munged --key-file="$dir/munge/munge.key" --socket="$socket" \
  --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
  --seed-file="$dir/munge/munged.seed"
munge -S "$socket" -n | unmunge -S "$socket" >/dev/null

# Part of the free memory, so that jobs that ask for none still share the
# node (DefMemPerCPU).
memory=$(( $(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo) / 2 ))
[ "$memory" -gt 8192 ] && memory=8192
: > "$dir/plugstack.conf"
cat > "$conf" <<EOF
ClusterName=dalvenor-test
SlurmctldHost=$host
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/jobcomp.txt
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerParameters=batch_sched_delay=0
DefMemPerCPU=$((memory / cpus))
KillWait=2
MailProg=/bin/true
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=$host CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$conf

slurmctld -f "$conf"
for _ in $(seq 100); do scontrol ping >/dev/null 2>&1 && break; sleep 0.1; done
scontrol ping >/dev/null || { log "slurmctld did not answer"; exit 1; }
slurmd -f "$conf"
state=""
for _ in $(seq 100); do
  state=$(sinfo -h -n "$host" -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.1
done
[ "$state" = idle ] || { log "node $host is '$state', not idle"; exit 1; }
log "node $host idle with $cpus CPUs, ports $port-$((port + 1)), in $dir"

# future.batchtools leaves its registries in the working folder.
cd "$dir/work"
"$@"
