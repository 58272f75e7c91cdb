#!/usr/bin/env bash
# scratch_limit.sh cgroup|meminfo OCTAVE MEX_DIR CHECK_DIR
#
# Runs Octave with less memory available than the scratch of one vecspan call
# (mask 101 on a 101 x 101 image: 8.33e8 bytes) and checks, with
# check_scratch_refusal.m, that the call is refused with "Not enough memory
# ..." and that Octave lives on to answer the next call. The limit is set here:
#
#   cgroup   a real one: Octave runs in a child cgroup (v2) with memory.max
#            300 MiB and no swap. Scratch that is granted and filled there
#            brings the kernel's out-of-memory killer, which ends Octave.
#   meminfo  the system's report alone: Octave runs in a mount namespace of
#            its own whose /proc/meminfo says MemAvailable 300 MiB.
#
# Exits 77 (skipped) with the reason when this machine cannot set the limit
# up: not root, no cgroup v2 hierarchy that hands the memory controller to its
# children, no mount namespaces. The cgroup goes, whatever the outcome.
set -euo pipefail
mode=$1 octave=$2 mex_dir=$3 check_dir=$4
SKIPPED=77
limit=$((300 * 1024 * 1024))
mask=101
scratch=833000000  # about; more than the limit, less than most machines have free

skip() { echo "skipped: $*"; exit $SKIPPED; }

# Octave under the given wrapper command, which execs what follows it.
run_check() {
  "$@" "$octave" --no-gui --no-window-system --norc --no-history --quiet \
    --path "$mex_dir" --path "$check_dir" --eval "check_scratch_refusal ($mask)"
}

[ "$(id -u)" = 0 ] || skip "the $mode limit needs root"

case $mode in
cgroup)
  root=/sys/fs/cgroup
  [ -f $root/cgroup.controllers ] ||
    skip "$root is not a cgroup v2 hierarchy (cgroup v1 or a hybrid layout here)"
  grep -qw memory $root/cgroup.subtree_control ||
    skip "the memory controller is not enabled for the children of $root"
  available_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
  [ "$available_kb" -gt $((scratch / 1024)) ] ||
    skip "less than $scratch bytes available: the machine, not the cgroup, would be short"

  group=$root/vecspan-scratch-$$
  cleanup() {
    [ -d "$group" ] || return 0
    # Only what this script started can be in it.
    local pid
    for pid in $(cat "$group/cgroup.procs"); do kill -KILL "$pid" 2>/dev/null || true; done
    for _ in 1 2 3 4 5 6 7 8 9 10; do rmdir "$group" 2>/dev/null && return 0; sleep 0.2; done
    echo "could not remove $group" >&2
  }
  trap cleanup EXIT
  mkdir "$group" 2> /dev/null || skip "cannot create a cgroup under $root (read-only here?)"
  [ -f "$group/memory.max" ] || skip "a cgroup under $root has no memory.max"
  echo $limit > "$group/memory.max"
  if [ -f "$group/memory.swap.max" ]; then echo 0 > "$group/memory.swap.max"; fi

  status=0
  run_check sh -c 'echo $$ > "$1/cgroup.procs" || exit '$SKIPPED'; shift; exec "$@"' \
    sh "$group" || status=$?
  [ $status -ne $SKIPPED ] || skip "cannot move a process into $group"
  if [ $status -ne 0 ]; then
    kills=$(awk '/^oom_kill / { print $2 }' "$group/memory.events")
    if [ $status -gt 128 ]; then
      echo "Octave was ended by signal $((status - 128)); out-of-memory kills in its" \
           "cgroup: ${kills:-unknown}" >&2
    fi
    exit 1
  fi
  ;;
meminfo)
  command -v unshare > /dev/null || skip "no unshare (util-linux)"
  unshare --mount true 2> /dev/null || skip "cannot make a mount namespace here"
  fake=$(mktemp)
  trap 'rm -f "$fake"' EXIT
  sed "s/^MemAvailable:.*/MemAvailable:   $((limit / 1024)) kB/" /proc/meminfo > "$fake"
  # The namespace is private: the mount is gone with Octave.
  run_check unshare --mount sh -c 'mount --bind "$1" /proc/meminfo && shift && exec "$@"' \
    sh "$fake"
  ;;
*)
  echo "scratch_limit.sh: unknown mode $mode" >&2
  exit 2
  ;;
esac
