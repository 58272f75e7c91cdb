// How much memory the system reports as available to this process now.
//
// Linux grants far more than it holds (overcommit) and ends a process with
// the out-of-memory killer once granted memory is filled and nothing is left,
// so a block that the allocator grants is no proof that it can be used. What
// can be used without that is, at best, what the system reports as available:
//
//   Linux    MemAvailable of /proc/meminfo, and under a cgroup memory limit
//            (batch jobs, containers), where the killer fires at the limit,
//            the room left under the tightest limit of the process's cgroup
//            and the cgroups above it, in the v2 hierarchy (memory.max) and
//            in a v1 memory hierarchy (memory.limit_in_bytes); the smallest.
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
#include <string_view>
#include <system_error>
#include <vector>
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

// The line that starts at `at`, without its newline; `at` moves to the next.
inline std::string_view next_line(std::string_view text, std::size_t& at) {
  const std::size_t end = std::min(text.find('\n', at), text.size());
  const std::string_view line = text.substr(at, end - at);
  at = end + 1;
  return line;
}

// The pieces of `text` between the `separator`s.
inline std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find(separator, at);
    pieces.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return pieces;
    at = end + 1;
  }
}

// Whether the comma-separated `list` holds `item`.
inline bool in_list(std::string_view list, std::string_view item) {
  const std::vector<std::string_view> items = split(list, ',');
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The decimal number at `at` after any blanks, and where it ends.
inline std::optional<std::uint64_t> number_at(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  std::uint64_t value = 0;
  const char* begin = text.data() + at;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc() || end == begin) return std::nullopt;
  at += static_cast<std::size_t>(end - begin);
  return value;
}

// The value of the line "<key> <number>..." in a file of such lines.
inline std::optional<std::uint64_t> keyed_number(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view line = next_line(text, at);
    if (line.substr(0, key.size()) == key) {
      std::size_t after = key.size();
      return number_at(line, after);
    }
  }
  return std::nullopt;
}

// MemAvailable of a /proc/meminfo text, in bytes (the file counts in kB).
inline std::optional<std::uint64_t> meminfo_available(std::string_view meminfo) {
  const std::optional<std::uint64_t> kilobytes = keyed_number(meminfo, "MemAvailable:");
  if (!kilobytes || *kilobytes > std::numeric_limits<std::uint64_t>::max() / 1024)
    return std::nullopt;
  return *kilobytes * 1024;
}

// The two layouts of the memory controller. v2 has one hierarchy for every
// controller; v1 (older batch systems and container hosts) one per
// controller, or per few, each mounted on its own. Both limit a cgroup and
// the cgroups under it.
struct memory_hierarchy {
  bool unified;
  const char* limit_file;
  const char* usage_file;
  // memory.stat's inactive file pages, counted over the cgroups below as the
  // use is: the first key that the file has.
  const char* inactive_keys[2];
};
inline constexpr memory_hierarchy CGROUP_V2{true, "memory.max", "memory.current",
                                            {"inactive_file ", nullptr}};
inline constexpr memory_hierarchy CGROUP_V1{false, "memory.limit_in_bytes", "memory.usage_in_bytes",
                                            {"total_inactive_file ", "inactive_file "}};

// The path of the process's cgroup in the hierarchy, from its line of a
// /proc/self/cgroup text: "0::<path>" for v2, "<id>:<controllers>:<path>"
// with memory among the controllers for v1.
inline std::optional<std::string> self_cgroup_path(std::string_view self_cgroup,
                                                   const memory_hierarchy& hierarchy) {
  for (std::size_t at = 0; at < self_cgroup.size();) {
    const std::string_view line = next_line(self_cgroup, at);
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first == std::string_view::npos ? first : first + 1);
    if (second == std::string_view::npos || line.substr(second + 1, 1) != "/") continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    if (!(hierarchy.unified ? id == "0" && controllers.empty() : in_list(controllers, "memory")))
      continue;
    // A cgroup outside the process's cgroup namespace ("/../other") is not
    // under any mount that it can see.
    const std::vector<std::string_view> names = split(line.substr(second + 1), '/');
    if (std::find(names.begin(), names.end(), "..") != names.end()) return std::nullopt;
    return std::string(line.substr(second + 1));
  }
  return std::nullopt;
}

// A path of /proc/self/mountinfo, where the kernel writes blanks, newlines
// and backslashes as octal escapes ("\040").
inline std::string mount_path(std::string_view escaped) {
  std::string path;
  for (std::size_t at = 0; at < escaped.size(); ++at) {
    const std::string_view digits = escaped.substr(at + 1, 3);
    if (escaped[at] == '\\' && digits.size() == 3 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
      const int code = ((digits[0] - '0') * 8 + (digits[1] - '0')) * 8 + (digits[2] - '0');
      path += static_cast<char>(code);
      at += 3;
    } else {
      path += escaped[at];
    }
  }
  return path;
}

// Whether the cgroup at `path` is `ancestor` or lies under it.
inline bool within(std::string_view path, std::string_view ancestor) {
  if (ancestor == "/") return true;
  return path.substr(0, ancestor.size()) == ancestor &&
         (path.size() == ancestor.size() || path[ancestor.size()] == '/');
}

// Where a cgroup's files are: a mount point and the cgroup's path under it.
struct cgroup_place {
  std::string mount_point;
  std::string path;  // "/" for the mount's root
};

// The place of the cgroup at `path` of the hierarchy, from a
// /proc/self/mountinfo text: a mount of that hierarchy (file system type
// cgroup2; or cgroup with memory among its options) whose root is the cgroup
// or one above it. A later mount hides an earlier one on the same point: the
// last that fits wins.
inline std::optional<cgroup_place> find_cgroup(std::string_view mountinfo, const std::string& path,
                                               const memory_hierarchy& hierarchy) {
  std::optional<cgroup_place> found;
  for (std::size_t at = 0; at < mountinfo.size();) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const std::vector<std::string_view> fields = split(next_line(mountinfo, at), ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || fields.end() - dash < 4) continue;
    const bool matches = hierarchy.unified
                             ? dash[1] == "cgroup2"
                             : dash[1] == "cgroup" && in_list(dash[3], "memory");
    const std::string root = mount_path(fields[3]);
    if (!matches || !within(path, root)) continue;
    std::string below = root == "/" ? path : path.substr(root.size());
    found = cgroup_place{mount_path(fields[4]), below.empty() ? "/" : below};
  }
  return found;
}

// Limits from here on are "none": v1 writes its absence as the largest page
// count times the page size (9223372036854771712 with 4 KiB pages), and no
// machine has 4 EiB.
inline constexpr std::uint64_t NO_LIMIT = std::uint64_t{1} << 62;

// Room under the limit of one cgroup directory; nothing when it has no limit
// or does not say. Inactive file pages count as room: the kernel drops them
// before it ends a process, and a job that has read a lot of files sits close
// to its limit with them.
inline std::optional<std::uint64_t> cgroup_room(const std::string& directory,
                                                const memory_hierarchy& hierarchy) {
  // The limit first: most cgroups up a tree have none, and the kernel sums
  // memory.stat over every cgroup below at each read.
  const std::optional<std::string> limit_text = read_text(directory + "/" + hierarchy.limit_file);
  if (!limit_text) return std::nullopt;
  std::size_t at = 0;
  const std::optional<std::uint64_t> limit = number_at(*limit_text, at);  // v2 "max": none
  if (!limit || *limit >= NO_LIMIT) return std::nullopt;
  const std::optional<std::string> usage_text = read_text(directory + "/" + hierarchy.usage_file);
  if (!usage_text) return std::nullopt;
  at = 0;
  const std::optional<std::uint64_t> usage = number_at(*usage_text, at);
  if (!usage) return std::nullopt;
  std::uint64_t in_use = *usage;
  if (const std::optional<std::string> stat = read_text(directory + "/memory.stat")) {
    for (const char* key : hierarchy.inactive_keys) {
      if (!key) continue;
      if (const std::optional<std::uint64_t> inactive = keyed_number(*stat, key)) {
        in_use -= std::min(in_use, *inactive);
        break;
      }
    }
  }
  return *limit > in_use ? *limit - in_use : 0;
}

// The smallest room of the cgroup at `path` under `mount_point` and of every
// cgroup above it up to the mount's root: a limit anywhere up the tree holds.
inline std::optional<std::uint64_t> cgroup_tree_room(const std::string& mount_point,
                                                     std::string path,
                                                     const memory_hierarchy& hierarchy) {
  std::optional<std::uint64_t> room;
  for (;;) {
    const std::optional<std::uint64_t> here = cgroup_room(mount_point + path, hierarchy);
    if (here && (!room || *here < *room)) room = here;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.size() <= 1) return room;
    path.erase(slash == 0 ? 1 : slash);
  }
}

// From the given /proc, and with every mount point of its mountinfo taken
// under `file_root` (a test gives trees of its own for both): MemAvailable,
// and the room under the cgroup limits of v2 and v1, the smallest of them.
inline std::optional<std::uint64_t> available_memory(const std::string& proc = "/proc",
                                                     const std::string& file_root = "") {
  std::optional<std::uint64_t> available;
  const auto take = [&available](std::optional<std::uint64_t> bound) {
    if (bound && (!available || *bound < *available)) available = bound;
  };
  if (const std::optional<std::string> meminfo = read_text(proc + "/meminfo"))
    take(meminfo_available(*meminfo));
  const std::optional<std::string> self = read_text(proc + "/self/cgroup");
  const std::optional<std::string> mountinfo = read_text(proc + "/self/mountinfo");
  if (!self || !mountinfo) return available;
  for (const memory_hierarchy* hierarchy : {&CGROUP_V2, &CGROUP_V1}) {
    const std::optional<std::string> path = self_cgroup_path(*self, *hierarchy);
    if (!path) continue;
    if (const std::optional<cgroup_place> place = find_cgroup(*mountinfo, *path, *hierarchy))
      take(cgroup_tree_room(file_root + place->mount_point, place->path, *hierarchy));
  }
  return available;
}

#endif

// Whether a block of `bytes` is more than the system reports available; never
// when it does not say.
inline bool exceeds_available(std::uint64_t bytes, std::optional<std::uint64_t> available) {
  return available.has_value() && bytes > *available;
}

}  // namespace system_memory
