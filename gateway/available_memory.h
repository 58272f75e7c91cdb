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
//            and every cgroup above it, in the v2 hierarchy (memory.max) and
//            in a v1 memory hierarchy (memory.limit_in_bytes); the smallest.
//   Windows  the available physical memory of GlobalMemoryStatusEx.
//
// Nothing (std::nullopt) when the system does not say, so that a caller can
// then go ahead as if there were no limit. Header-only: the gateway is the one
// user, and every build of it compiles just its one source.
//
// The Linux part uses only the C library and header-only parts of C++ (no
// std::string, streams, containers or throwing members such as
// string_view::substr): a Linux MEX file is linked without libstdc++, whose
// copy is the host's own. Files are read line by line with C stdio into
// fixed buffers, and paths are built in fixed buffers; the bounds and what
// happens beyond them are stated where they are defined.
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
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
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

// The longest line read from a file. A longer line is skipped whole, never
// cut and parsed: none of the lines looked for comes near it (mountinfo's
// longest are overlay mounts with many layers, which are not cgroups).
inline constexpr std::size_t LINE_BYTES = 4096;
// The longest path built (a cgroup, a mount point, a file under a root). A
// cgroup or mount whose path is longer is passed over as if it were not
// there: its limit is then not seen, and MemAvailable still bounds.
inline constexpr std::size_t PATH_BYTES = 1024;
// Mounts of one cgroup hierarchy that are kept from mountinfo, of those that
// can show the process's cgroup (a machine has one, a container with bind
// mounts of sub-cgroups a few; mounts of other cgroups, however many, are
// not kept). Beyond that, a mount whose root is higher up the tree takes the
// place of one whose root is lower (see take_mount_line).
inline constexpr std::size_t MOUNTS = 8;

// `text` from `at` on, or nothing when `at` is past its end (never throws).
inline std::string_view rest(std::string_view text, std::size_t at) {
  return at < text.size() ? std::string_view(text.data() + at, text.size() - at)
                          : std::string_view();
}
// The first `count` characters of `text`, or all of it.
inline std::string_view head(std::string_view text, std::size_t count) {
  return std::string_view(text.data(), count < text.size() ? count : text.size());
}
inline bool starts_with(std::string_view text, std::string_view prefix) {
  return head(text, prefix.size()) == prefix;
}

// The lines of a text held in memory (a test's) and of a file: each(visit)
// calls visit(line) for each line without its newline until visit returns
// false; each returns false when the file cannot be opened or read.
struct text_lines {
  std::string_view text;
  template <class Visit>
  bool each(Visit&& visit) const {
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end;
      if (!visit(std::string_view(text.data() + at, stop - at))) break;
      at = stop + 1;
    }
    return true;
  }
};
struct file_lines {
  const char* path;
  template <class Visit>
  bool each(Visit&& visit) const {
    std::FILE* file = std::fopen(path, "r");
    if (!file) return false;
    char line[LINE_BYTES];
    bool going = true;
    while (going && std::fgets(line, sizeof line, file)) {
      const std::size_t size = std::strlen(line);
      if (size > 0 && line[size - 1] == '\n') {
        going = visit(std::string_view(line, size - 1));
      } else if (std::feof(file)) {
        going = visit(std::string_view(line, size));  // a last line without newline
      } else {
        // Longer than the buffer: the rest of it goes unread and unparsed.
        int c;
        while ((c = std::getc(file)) != EOF && c != '\n') {
        }
      }
    }
    const bool read = !std::ferror(file);
    std::fclose(file);
    return read;
  }
};

// A path built in place, of at most PATH_BYTES - 1 bytes.
struct path_buffer {
  char text[PATH_BYTES] = {};
  std::size_t size = 0;
  // False, leaving the path as it was, when the piece does not fit.
  bool append(std::string_view piece) {
    if (piece.size() >= PATH_BYTES - size) return false;
    if (piece.empty()) return true;  // an empty view may have no data at all
    std::memcpy(text + size, piece.data(), piece.size());
    size += piece.size();
    text[size] = '\0';
    return true;
  }
  bool append_char(char c) { return append(std::string_view(&c, 1)); }
  std::string_view view() const { return std::string_view(text, size); }
};

// The decimal number at `at` after any blanks, and where it ends.
inline std::optional<std::uint64_t> number_at(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  std::uint64_t value = 0;
  const char* begin = text.data() + (at < text.size() ? at : text.size());
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  if (error != std::errc() || end == begin) return std::nullopt;
  at += static_cast<std::size_t>(end - begin);
  return value;
}

// The number of a line "<key><number>..." (the key with its separator).
inline std::optional<std::uint64_t> keyed_number(std::string_view line, std::string_view key) {
  if (!starts_with(line, key)) return std::nullopt;
  std::size_t after = key.size();
  return number_at(line, after);
}

// The number on the first line of a one-number file (memory.max and the
// like); nothing when it holds none ("max").
template <class Lines>
std::optional<std::uint64_t> first_number(const Lines& lines) {
  std::optional<std::uint64_t> value;
  lines.each([&value](std::string_view line) {
    std::size_t at = 0;
    value = number_at(line, at);
    return false;
  });
  return value;
}

// MemAvailable of a /proc/meminfo, in bytes (the file counts in kB).
template <class Lines>
std::optional<std::uint64_t> meminfo_available(const Lines& meminfo) {
  std::optional<std::uint64_t> kilobytes;
  meminfo.each([&kilobytes](std::string_view line) {
    kilobytes = keyed_number(line, "MemAvailable:");
    return !kilobytes;
  });
  if (!kilobytes || *kilobytes > std::numeric_limits<std::uint64_t>::max() / 1024)
    return std::nullopt;
  return *kilobytes * 1024;
}

// Whether the comma-separated `list` holds `item`.
inline bool in_list(std::string_view list, std::string_view item) {
  for (std::size_t at = 0;;) {
    const std::size_t end = list.find(',', at);
    const std::size_t stop = end == std::string_view::npos ? list.size() : end;
    if (std::string_view(list.data() + at, stop - at) == item) return true;
    if (end == std::string_view::npos) return false;
    at = end + 1;
  }
}

// The two layouts of the memory controller. v2 has one hierarchy for every
// controller; v1 (older batch systems and container hosts) one per
// controller, or per few, each mounted on its own. Both limit a cgroup and
// the cgroups under it.
//
// What the kernel reclaims before it ends a process counts as room, as
// /proc/meminfo's MemAvailable counts it: file pages on both LRU lists
// (active_file and inactive_file; a page read once sits on the inactive list,
// one read again moves to the active one, and either is dropped or written
// back under pressure) and reclaimable slab (dentries and inodes, v2's
// slab_reclaimable). Shared memory and tmpfs pages are swap-backed and sit on
// the anonymous lists, so they are not among them. MemAvailable holds back
// the low watermark; a cgroup has none, so the pages count in full.
// v1 counts over the cgroups below, as its use does, under total_*; a
// memory.stat without those (an old kernel) gives the cgroup's own.
struct memory_hierarchy {
  bool unified;
  const char* limit_file;
  const char* usage_file;
  // Keys of memory.stat: the first set that the file has any key of.
  const char* reclaimable_keys[2][3];
};
inline constexpr memory_hierarchy CGROUP_V2{
    true, "memory.max", "memory.current",
    {{"active_file", "inactive_file", "slab_reclaimable"}, {nullptr, nullptr, nullptr}}};
inline constexpr memory_hierarchy CGROUP_V1{
    false, "memory.limit_in_bytes", "memory.usage_in_bytes",
    {{"total_active_file", "total_inactive_file", nullptr}, {"active_file", "inactive_file", nullptr}}};

// What the kernel can reclaim in a cgroup, from its memory.stat; nothing when
// the file has none of the keys.
template <class Lines>
std::optional<std::uint64_t> reclaimable(const Lines& stat, const memory_hierarchy& hierarchy) {
  std::uint64_t sums[2] = {0, 0};
  bool found[2] = {false, false};
  stat.each([&](std::string_view line) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return true;
    const std::string_view key = head(line, blank);
    for (int set = 0; set < 2; ++set)
      for (const char* wanted : hierarchy.reclaimable_keys[set]) {
        if (!wanted || key != wanted) continue;
        std::size_t at = blank;
        if (const std::optional<std::uint64_t> value = number_at(line, at)) {
          sums[set] += *value < std::numeric_limits<std::uint64_t>::max() - sums[set]
                           ? *value
                           : std::numeric_limits<std::uint64_t>::max() - sums[set];
          found[set] = true;
        }
      }
    return true;
  });
  for (int set = 0; set < 2; ++set)
    if (found[set]) return sums[set];
  return std::nullopt;
}

// Whether the cgroup at `path` is `ancestor` or lies under it.
inline bool within(std::string_view path, std::string_view ancestor) {
  if (ancestor == "/") return true;
  return starts_with(path, ancestor) &&
         (path.size() == ancestor.size() || path[ancestor.size()] == '/');
}

// The path of the process's cgroup in the hierarchy, from its line of a
// /proc/self/cgroup: "0::<path>" for v2, "<id>:<controllers>:<path>" with
// memory among the controllers for v1. One line at a time: false once the
// hierarchy's line has been seen (`found` is then set, unless the cgroup is
// out of sight or its path too long).
inline bool take_cgroup_line(std::string_view line, const memory_hierarchy& hierarchy,
                             std::optional<path_buffer>& found) {
  const std::size_t first = line.find(':');
  if (first == std::string_view::npos) return true;
  const std::size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return true;
  const std::string_view id = head(line, first);
  const std::string_view controllers(line.data() + first + 1, second - first - 1);
  const std::string_view path = rest(line, second + 1);
  if (!starts_with(path, "/")) return true;
  if (!(hierarchy.unified ? id == "0" && controllers.empty() : in_list(controllers, "memory")))
    return true;
  // A cgroup outside the process's cgroup namespace ("/../other") is not
  // under any mount that it can see.
  const bool outside = path.find("/../") != std::string_view::npos ||
                       (path.size() >= 3 && rest(path, path.size() - 3) == "/..");
  if (!outside) {
    path_buffer kept;
    if (kept.append(path)) found = kept;
  }
  return false;
}

template <class Lines>
std::optional<path_buffer> self_cgroup_path(const Lines& self_cgroup,
                                            const memory_hierarchy& hierarchy) {
  std::optional<path_buffer> found;
  self_cgroup.each(
      [&](std::string_view line) { return take_cgroup_line(line, hierarchy, found); });
  return found;
}

// A path of /proc/self/mountinfo, where the kernel writes blanks, newlines
// and backslashes as octal escapes ("\040"). False when it is too long.
inline bool unescape_mount_path(std::string_view escaped, path_buffer& path) {
  for (std::size_t at = 0; at < escaped.size(); ++at) {
    const auto octal = [&](std::size_t i) {
      return i < escaped.size() && escaped[i] >= '0' && escaped[i] <= '7';
    };
    char c = escaped[at];
    if (c == '\\' && octal(at + 1) && octal(at + 2) && octal(at + 3)) {
      c = static_cast<char>(((escaped[at + 1] - '0') * 8 + (escaped[at + 2] - '0')) * 8 +
                            (escaped[at + 3] - '0'));
      at += 3;
    }
    if (!path.append_char(c)) return false;
  }
  return true;
}

// One mount of a cgroup hierarchy: the cgroup at its root, where it is.
struct cgroup_mount {
  path_buffer root;
  path_buffer point;
};

// The mounts of one hierarchy that can be seen and can show the process's
// cgroup, from /proc/self/mountinfo: file system type cgroup2, or cgroup with
// memory among its options, whose root is the cgroup or one above it. A
// later mount on the same point hides an earlier one.
struct mount_table {
  cgroup_mount mounts[MOUNTS];
  std::size_t count = 0;
};

// One line of mountinfo: a mount of the hierarchy that can show the cgroup
// at `cgroup` goes into the table, and any mount takes the place of what the
// table held on its point.
inline void take_mount_line(std::string_view line, const memory_hierarchy& hierarchy,
                            std::string_view cgroup, mount_table& table) {
  // id parent major:minor root mount-point options [optional...] - type source super-options
  std::string_view fields[5];
  std::string_view type, super_options;
  std::size_t index = 0;
  bool after_dash = false;
  std::size_t after = 0;  // fields read after the dash
  for (std::size_t at = 0;;) {
    const std::size_t end = line.find(' ', at);
    const std::size_t stop = end == std::string_view::npos ? line.size() : end;
    const std::string_view field(line.data() + at, stop - at);
    if (index < 5) {
      fields[index] = field;
    } else if (!after_dash && index > 5 && field == "-") {
      after_dash = true;
    } else if (after_dash) {
      if (after == 0) type = field;
      if (after == 2) super_options = field;
      ++after;
    }
    ++index;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (index < 5) return;
  path_buffer point;
  if (!unescape_mount_path(fields[4], point)) return;
  // Whatever is mounted here now hides what was mounted here before.
  for (std::size_t i = 0; i < table.count;) {
    if (table.mounts[i].point.view() == point.view())
      table.mounts[i] = table.mounts[--table.count];
    else
      ++i;
  }
  if (!after_dash || after < 3) return;
  const bool matches = hierarchy.unified ? type == "cgroup2"
                                         : type == "cgroup" && in_list(super_options, "memory");
  if (!matches) return;
  path_buffer root;
  if (!unescape_mount_path(fields[3], root) || !starts_with(root.view(), "/") ||
      !within(cgroup, root.view()))
    return;
  std::size_t slot = table.count;
  if (slot == MOUNTS) {
    // Full: a higher root shows every cgroup that a lower one shows, and
    // those above it too, so it replaces the lowest kept.
    slot = 0;
    for (std::size_t i = 1; i < table.count; ++i)
      if (table.mounts[i].root.size > table.mounts[slot].root.size) slot = i;
    if (root.size >= table.mounts[slot].root.size) return;
  } else {
    ++table.count;
  }
  table.mounts[slot].root = root;
  table.mounts[slot].point = point;
}

template <class Lines>
mount_table read_mounts(const Lines& mountinfo, const memory_hierarchy& hierarchy,
                        std::string_view cgroup) {
  mount_table table;
  mountinfo.each([&](std::string_view line) {
    take_mount_line(line, hierarchy, cgroup, table);
    return true;
  });
  return table;
}

// The directory of the cgroup at `path` of the hierarchy, under `file_root`:
// through the mount whose root is the longest that holds the cgroup (a bind
// mount of a sub-cgroup shows that cgroup, but not the ones above it, which
// the mount of a higher root still shows). False when no mount holds it or
// the directory's path is too long.
inline bool cgroup_directory(const mount_table& table, std::string_view path,
                             std::string_view file_root, path_buffer& directory) {
  const cgroup_mount* best = nullptr;
  for (std::size_t i = 0; i < table.count; ++i) {
    const cgroup_mount& mount = table.mounts[i];
    if (within(path, mount.root.view()) && (!best || mount.root.size > best->root.size))
      best = &mount;
  }
  if (!best) return false;
  const std::string_view below =
      best->root.view() == "/" ? path : rest(path, best->root.size);
  directory = path_buffer{};
  return directory.append(file_root) && directory.append(best->point.view()) &&
         directory.append(below);
}

// Limits from here on are "none": v1 writes its absence as the largest page
// count times the page size (9223372036854771712 with 4 KiB pages), and no
// machine has 4 EiB.
inline constexpr std::uint64_t NO_LIMIT = std::uint64_t{1} << 62;

// The file `name` in `directory`, or false when the path is too long.
inline bool file_in(const path_buffer& directory, const char* name, path_buffer& file) {
  file = directory;
  return file.append_char('/') && file.append(name);
}

// Room under the limit of one cgroup directory: the limit less the use, the
// use less what the kernel can reclaim. Nothing when it has no limit or does
// not say.
inline std::optional<std::uint64_t> cgroup_room(const path_buffer& directory,
                                                const memory_hierarchy& hierarchy) {
  // The limit first: most cgroups up a tree have none, and the kernel sums
  // memory.stat over every cgroup below at each read.
  path_buffer file;
  if (!file_in(directory, hierarchy.limit_file, file)) return std::nullopt;
  const std::optional<std::uint64_t> limit = first_number(file_lines{file.text});
  if (!limit || *limit >= NO_LIMIT) return std::nullopt;  // v2's "max" is no number
  if (!file_in(directory, hierarchy.usage_file, file)) return std::nullopt;
  const std::optional<std::uint64_t> usage = first_number(file_lines{file.text});
  if (!usage) return std::nullopt;
  std::uint64_t in_use = *usage;
  if (file_in(directory, "memory.stat", file))
    if (const std::optional<std::uint64_t> free_to_take =
            reclaimable(file_lines{file.text}, hierarchy))
      in_use -= *free_to_take < in_use ? *free_to_take : in_use;
  return *limit > in_use ? *limit - in_use : 0;
}

// The smallest room of the cgroup at `path` and of every cgroup above it up
// to the hierarchy's root: a limit anywhere up the tree holds. Each is read
// through the mount that shows it.
inline std::optional<std::uint64_t> cgroup_tree_room(const mount_table& table,
                                                     std::string_view path,
                                                     std::string_view file_root,
                                                     const memory_hierarchy& hierarchy) {
  std::optional<std::uint64_t> room;
  for (;;) {
    path_buffer directory;
    if (cgroup_directory(table, path, file_root, directory)) {
      const std::optional<std::uint64_t> here = cgroup_room(directory, hierarchy);
      if (here && (!room || *here < *room)) room = here;
    }
    if (path.size() <= 1) return room;
    const std::size_t slash = path.rfind('/');
    path = head(path, slash == 0 ? 1 : slash);
  }
}

// From the given /proc, and with every mount point of its mountinfo taken
// under `file_root` (a test gives trees of its own for both): MemAvailable,
// and the room under the cgroup limits of v2 and v1, the smallest of them.
inline std::optional<std::uint64_t> available_memory(std::string_view proc = "/proc",
                                                     std::string_view file_root = "") {
  std::optional<std::uint64_t> available;
  const auto take = [&available](std::optional<std::uint64_t> bound) {
    if (bound && (!available || *bound < *available)) available = bound;
  };
  path_buffer meminfo, self, mountinfo;
  if (meminfo.append(proc) && meminfo.append("/meminfo"))
    take(meminfo_available(file_lines{meminfo.text}));
  if (!self.append(proc) || !self.append("/self/cgroup") || !mountinfo.append(proc) ||
      !mountinfo.append("/self/mountinfo"))
    return available;
  // Each file once for both hierarchies: the kernel writes them out anew at
  // every read, mountinfo at some cost.
  const memory_hierarchy* const hierarchies[2] = {&CGROUP_V2, &CGROUP_V1};
  std::optional<path_buffer> paths[2];
  bool seen[2] = {false, false};
  file_lines{self.text}.each([&](std::string_view line) {
    for (int h = 0; h < 2; ++h)
      if (!seen[h]) seen[h] = !take_cgroup_line(line, *hierarchies[h], paths[h]);
    return !(seen[0] && seen[1]);
  });
  if (!paths[0] && !paths[1]) return available;
  mount_table tables[2];
  file_lines{mountinfo.text}.each([&](std::string_view line) {
    for (int h = 0; h < 2; ++h)
      if (paths[h]) take_mount_line(line, *hierarchies[h], paths[h]->view(), tables[h]);
    return true;
  });
  for (int h = 0; h < 2; ++h)
    if (paths[h]) take(cgroup_tree_room(tables[h], paths[h]->view(), file_root, *hierarchies[h]));
  return available;
}

#endif

// Whether a block of `bytes` is more than the system reports available; never
// when it does not say.
inline bool exceeds_available(std::uint64_t bytes, std::optional<std::uint64_t> available) {
  return available.has_value() && bytes > *available;
}

}  // namespace system_memory
