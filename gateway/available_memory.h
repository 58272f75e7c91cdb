// How much memory the system reports as available to this process now.
//
// Linux grants far more than it holds (overcommit) and ends a process with
// the out-of-memory killer once granted memory is filled and nothing is left,
// so a block that the allocator grants is no proof that it can be used. What
// can be used without that is, at best, what the system reports as available:
//
//   Linux    MemAvailable of /proc/meminfo, and under a cgroup v2 memory limit
//            (batch jobs, containers), where the killer fires at the limit,
//            the room left under the tightest memory.max of the process's
//            cgroup and the cgroups above it; the smaller of the two.
//   Windows  the available physical memory of GlobalMemoryStatusEx.
//
// Nothing (std::nullopt) when the system does not say, so that a caller can
// then go ahead as if there were no limit. Header-only: the gateway is the one
// user, and every build of it compiles just its one source.
#pragma once

#include <cstdint>
#include <optional>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#endif

namespace system_memory {

#if defined(_WIN32)

inline std::optional<std::uint64_t> available_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return std::uint64_t{status.ullAvailPhys};
}

#else

// The whole file, or nothing when it cannot be read.
inline std::optional<std::string> read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return text;
}

// The decimal number at `at` after any blanks, and where it ends.
inline std::optional<std::uint64_t> number_at(const std::string& text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  std::uint64_t value = 0;
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc() || end == begin) return std::nullopt;
  at += static_cast<std::size_t>(end - begin);
  return value;
}

// The value of the line "<key> <number>..." in a file of such lines.
inline std::optional<std::uint64_t> keyed_number(const std::string& text, const std::string& key) {
  for (std::size_t line = 0; line < text.size();) {
    const std::size_t end = std::min(text.find('\n', line), text.size());
    if (text.compare(line, key.size(), key) == 0) {
      std::size_t at = line + key.size();
      return number_at(text, at);
    }
    line = end + 1;
  }
  return std::nullopt;
}

// MemAvailable of a /proc/meminfo text, in bytes (the file counts in kB).
inline std::optional<std::uint64_t> meminfo_available(const std::string& meminfo) {
  const std::optional<std::uint64_t> kilobytes = keyed_number(meminfo, "MemAvailable:");
  if (!kilobytes || *kilobytes > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
  return *kilobytes * 1024;
}

// The path of the process's cgroup in the v2 hierarchy, from the line
// "0::<path>" of a /proc/self/cgroup text.
inline std::optional<std::string> unified_cgroup(const std::string& self_cgroup) {
  for (std::size_t line = 0; line < self_cgroup.size();) {
    const std::size_t end = std::min(self_cgroup.find('\n', line), self_cgroup.size());
    if (self_cgroup.compare(line, 3, "0::") == 0 && self_cgroup[line + 3] == '/')
      return self_cgroup.substr(line + 3, end - line - 3);
    line = end + 1;
  }
  return std::nullopt;
}

// Room under the memory.max of one cgroup directory; nothing when it has no
// limit or does not say. Inactive file pages count as room: the kernel drops
// them before it ends a process, and a job that has read a lot of files sits
// close to its limit with them.
inline std::optional<std::uint64_t> cgroup_room(const std::string& directory) {
  const std::optional<std::string> max_text = read_text(directory + "/memory.max");
  const std::optional<std::string> current_text = read_text(directory + "/memory.current");
  if (!max_text || !current_text) return std::nullopt;
  std::size_t at = 0;
  const std::optional<std::uint64_t> limit = number_at(*max_text, at);  // "max": none
  at = 0;
  const std::optional<std::uint64_t> current = number_at(*current_text, at);
  if (!limit || !current) return std::nullopt;
  std::uint64_t in_use = *current;
  if (const std::optional<std::string> stat = read_text(directory + "/memory.stat"))
    in_use -= std::min(in_use, keyed_number(*stat, "inactive_file ").value_or(0));
  return *limit > in_use ? *limit - in_use : 0;
}

// The smallest room of the cgroup at `path` under the hierarchy mounted at
// `mount` and of every cgroup above it: a limit anywhere up the tree holds.
inline std::optional<std::uint64_t> cgroup_tree_room(const std::string& mount, std::string path) {
  std::optional<std::uint64_t> room;
  for (;;) {
    const std::optional<std::uint64_t> here = cgroup_room(mount + path);
    if (here && (!room || *here < *room)) room = here;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.size() <= 1) return room;
    path.erase(slash == 0 ? 1 : slash);
  }
}

// From the given /proc and cgroup v2 mount point (a test gives a tree of its
// own); /sys/fs/cgroup is where the v2 hierarchy with the memory controller
// is mounted on systemd machines and in containers.
inline std::optional<std::uint64_t> available_memory(const std::string& proc = "/proc",
                                                     const std::string& cgroup_mount =
                                                         "/sys/fs/cgroup") {
  std::optional<std::uint64_t> available;
  if (const std::optional<std::string> meminfo = read_text(proc + "/meminfo"))
    available = meminfo_available(*meminfo);
  if (const std::optional<std::string> self = read_text(proc + "/self/cgroup"))
    if (const std::optional<std::string> path = unified_cgroup(*self))
      if (const std::optional<std::uint64_t> room = cgroup_tree_room(cgroup_mount, *path))
        if (!available || *room < *available) available = room;
  return available;
}

#endif

// Whether a block of `bytes` is more than the system reports available; never
// when it does not say.
inline bool exceeds_available(std::uint64_t bytes, std::optional<std::uint64_t> available) {
  return available.has_value() && bytes > *available;
}

}  // namespace system_memory
