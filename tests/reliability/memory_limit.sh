#!/usr/bin/env bash
# memory_limit.sh MODE OCTAVE MEX_DIR CHECK_DIR
#
# Runs Octave under a memory limit set here and checks, with
# check_memory_calls.m, that vecspan refuses the calls that need more than
# the room with its "Not enough memory ..." messages (scratch, outputs), runs
# those that fit, and that Octave lives on to answer the next call. MODE:
#
#   cgroup               a real limit: Octave runs in a new cgroup with a
#                        memory limit of 300 MiB and no swap, made under this
#                        script's own memory cgroup (so that the limits of the
#                        session or job around it still hold): in the v2
#                        hierarchy where its memory controller is handed down
#                        to the children, otherwise in the v1 memory
#                        hierarchy. Memory that is granted and filled there
#                        beyond the limit brings the kernel's out-of-memory
#                        killer, which ends Octave.
#   cgroup-active-files  the same cgroup, first filled with 200 MiB of file
#                        pages read twice (so on the active list): a call with
#                        1.1e8 bytes of scratch fits in what the kernel
#                        reclaims and must run.
#   meminfo              the system's report alone: Octave runs in a mount
#                        namespace of its own whose /proc/meminfo says
#                        MemAvailable 300 MiB.
#   meminfo-small        the same with MemAvailable 32 MiB, below the size
#                        from which vecspan asks the system at all.
#
# Exits 77 (skipped) with the reason when this machine cannot set the limit
# up: not root, no cgroup with a memory limit that can be made and joined, no
# mount namespaces, file pages that do not stay active. The cgroup and the
# file go, whatever the outcome.
set -euo pipefail
mode=$1 octave=$2 mex_dir=$3 check_dir=$4
SKIPPED=77
limit=$((300 * 1024 * 1024))
scratch=854000000  # mask 101: more than the limit, less than most machines have free

skip() { echo "skipped: $*"; exit $SKIPPED; }

# Octave under the given wrapper command, which execs what follows it, with
# the setting of check_memory_calls in $setting.
run_check() {
  "$@" "$octave" --no-gui --no-window-system --norc --no-history --quiet \
    --path "$mex_dir" --path "$check_dir" --eval "check_memory_calls ('$setting')"
}

[ "$(id -u)" = 0 ] || skip "the $mode limit needs root"

# own_cgroup v2|v1: in $own, the directory of this process's cgroup in that
# hierarchy, from /proc/self/cgroup and the hierarchy's last mount in
# /proc/self/mountinfo. Fails, with the reason in $why, where there is none.
own_cgroup() {
  local path mount root point
  if [ "$1" = v2 ]; then
    path=$(sed -n 's/^0::\(\/.*\)/\1/p' /proc/self/cgroup)
  else
    path=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { sub(/^[^:]*:[^:]*:/, ""); print }' /proc/self/cgroup)
  fi
  [ -n "$path" ] || { why="this process is in no $1 memory hierarchy"; return 1; }
  mount=$(awk -v v="$1" '{
      for (i = 7; i < NF && $i != "-"; i++) {}
      if (v == "v2" ? $(i + 1) == "cgroup2" : $(i + 1) == "cgroup" && ("," $(i + 3) ",") ~ /,memory,/)
        found = $4 " " $5
    } END { print found }' /proc/self/mountinfo)
  [ -n "$mount" ] || { why="no $1 memory hierarchy is mounted"; return 1; }
  root=${mount%% *} point=${mount#* }
  if [ "$root" != / ]; then
    case $path in
    "$root") path=/ ;;
    "$root"/*) path=${path#"$root"} ;;
    *) why="cgroup $path is outside the $1 mount of $root"; return 1 ;;
    esac
  fi
  own=$point${path%/}
}

# make_group v2|v1: in $group, a child of this process's cgroup with the
# limit set. Fails, with the reason in $why, where it cannot be made.
make_group() {
  own_cgroup "$1" || return 1
  if [ "$1" = v2 ] && ! grep -qw memory "$own/cgroup.subtree_control" 2> /dev/null; then
    why="the memory controller is not handed down to the children of $own"
    return 1
  fi
  group=$own/vecspan-memory-$$
  mkdir "$group" 2> /dev/null || { why="cannot create a cgroup under $own"; group=; return 1; }
  if [ "$1" = v2 ]; then
    [ -f "$group/memory.max" ] || { why="$group has no memory.max"; return 1; }
    echo $limit 2> /dev/null > "$group/memory.max" || { why="cannot set $group/memory.max"; return 1; }
    if [ -f "$group/memory.swap.max" ]; then
      echo 0 2> /dev/null > "$group/memory.swap.max" || { why="cannot forbid swap"; return 1; }
    fi
  else
    [ -f "$group/memory.limit_in_bytes" ] || { why="$group has no memory.limit_in_bytes"; return 1; }
    echo $limit 2> /dev/null > "$group/memory.limit_in_bytes" ||
      { why="cannot set $group/memory.limit_in_bytes"; return 1; }
    # Memory and swap together: no more than the memory, so no swap.
    if [ -f "$group/memory.memsw.limit_in_bytes" ]; then
      echo $limit 2> /dev/null > "$group/memory.memsw.limit_in_bytes" ||
        { why="cannot forbid swap"; return 1; }
    fi
  fi
}

# What the cgroup saw: its out-of-memory kills and its peak use.
group_events() {
  local events=memory.events peak=memory.peak
  if [ "$version" = v1 ]; then events=memory.oom_control peak=memory.max_usage_in_bytes; fi
  awk '/^oom_kill / { printf "out-of-memory kills %s", $2 }' "$group/$events"
  if [ -f "$group/$peak" ]; then printf ', peak use %s bytes' "$(cat "$group/$peak")"; fi
}

case $mode in
cgroup | cgroup-active-files)
  available_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
  [ "$available_kb" -gt $((scratch / 1024)) ] ||
    skip "less than $scratch bytes available: the machine, not the cgroup, would be short"

  group= files=
  cleanup() {
    [ -z "$files" ] || rm -rf "$files"
    [ -n "$group" ] && [ -d "$group" ] || return 0
    # Only what this script started can be in it; a process ended by the
    # killer may take a moment to leave.
    local pid _
    for _ in $(seq 50); do
      [ -s "$group/cgroup.procs" ] || break
      for pid in $(cat "$group/cgroup.procs"); do kill -KILL "$pid" 2> /dev/null || true; done
      sleep 0.1
    done
    rmdir "$group" 2> /dev/null || echo "could not remove $group" >&2
  }
  trap cleanup EXIT
  why_not=
  for version in v2 v1; do
    make_group $version && break
    why_not="${why_not:+$why_not; }$version: $why"
    cleanup
    group=
  done
  [ -n "$group" ] || skip "no cgroup with a memory limit here ($why_not)"

  # Joins the cgroup $1 (77 when it cannot) and execs what follows $2. With a
  # file $2, first writes it and reads it twice in the cgroup, so that its
  # pages are charged there and sit on the active list, and says how many
  # there are (77 when the kernel keeps fewer than 150 MiB active).
  join='echo $$ > "$1/cgroup.procs" || { echo "cannot move a process into $1"; exit 77; }
    if [ -n "$2" ]; then
      dd if=/dev/zero of="$2" bs=1M count=200 conv=fsync status=none
      cat "$2" > /dev/null && cat "$2" > /dev/null
      active=$(sed -n "s/^\(total_\)\{0,1\}active_file //p" "$1/memory.stat" | tail -n 1)
      echo "active file pages in the cgroup: $active bytes"
      [ "${active:-0}" -ge 157286400 ] || { echo "the kernel keeps fewer file pages active"; exit 77; }
    fi
    shift 2; exec "$@"'
  file=
  setting="300 MiB"
  if [ "$mode" = cgroup-active-files ]; then
    files=$(mktemp -d "$PWD/vecspan-active-files-XXXXXX")
    file=$files/pages
    setting="active file pages"
  fi
  status=0
  output=$(run_check sh -c "$join" sh "$group" "$file" 2>&1) || status=$?
  echo "$output"
  if [ $status -eq $SKIPPED ]; then skip "$(echo "$output" | tail -n 1)"; fi
  echo "cgroup $version $group, limit $limit bytes: $(group_events)"
  if [ $status -ne 0 ]; then
    if [ $status -gt 128 ]; then echo "Octave was ended by signal $((status - 128))" >&2; fi
    exit 1
  fi
  ;;
meminfo | meminfo-small)
  command -v unshare > /dev/null || skip "no unshare (util-linux)"
  unshare --mount true 2> /dev/null || skip "cannot make a mount namespace here"
  available=$limit setting="300 MiB"
  if [ "$mode" = meminfo-small ]; then available=$((32 * 1024 * 1024)) setting="32 MiB"; fi
  fake=$(mktemp)
  trap 'rm -f "$fake"' EXIT
  sed "s/^MemAvailable:.*/MemAvailable:   $((available / 1024)) kB/" /proc/meminfo > "$fake"
  # The namespace is private: the mount is gone with Octave.
  run_check unshare --mount sh -c 'mount --bind "$1" /proc/meminfo && shift && exec "$@"' \
    sh "$fake"
  ;;
*)
  echo "memory_limit.sh: unknown mode $mode" >&2
  exit 2
  ;;
esac
