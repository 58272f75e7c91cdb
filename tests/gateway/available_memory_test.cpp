// What the gateway takes as the memory available to the process: on Linux
// read from a /proc and cgroup v1 and v2 trees that each case writes for
// itself, on Windows asked from the system.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "available_memory.h"

#if !defined(_WIN32)
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>
#endif

namespace {

using system_memory::exceeds_available;

// The kB of /proc/meminfo are units of 1024 bytes, so a figure read there is multiplied by KIB
// before it is compared with byte counts.
constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MIB = KIB * KIB;

// The comparison is strict: a need equal to the reported size still fits, while 0 bytes available
// refuses even 1 byte. A missing report is not the same as a report of 0, and even the largest
// 64-bit need passes it.
TEST(ExceedsAvailable, OnlyMoreThanAReportedSize) {
  EXPECT_FALSE(exceeds_available(100, 100));
  EXPECT_TRUE(exceeds_available(101, 100));
  EXPECT_TRUE(exceeds_available(1, 0));
  EXPECT_FALSE(exceeds_available(std::numeric_limits<std::uint64_t>::max(), std::nullopt))
      << "a system that does not say refuses nothing";
}

#if defined(_WIN32)

// The floor is 16777216 bytes, low enough for a running machine yet high enough to catch a wrong
// unit: 8 GiB counted in kB would be 8388608 and fail.
TEST(AvailableMemory, ComesFromTheSystem) {
  const std::optional<std::uint64_t> available = system_memory::available_memory();
  ASSERT_TRUE(available.has_value());
  EXPECT_GT(*available, 16 * MIB);
}

#else

namespace fs = std::filesystem;

using system_memory::CGROUP_V1;
using system_memory::CGROUP_V2;

// As a Linux 6 kernel writes them: a machine with its memory controller in a
// v1 hierarchy beside the v2 one (older batch systems, many containers), and
// one with v2 alone.
const char* const MEMINFO =
    "MemTotal:       24680644 kB\n"
    "MemFree:        20000000 kB\n"
    "MemAvailable:   24272424 kB\n"
    "Buffers:           12345 kB\n";
// Each line is hierarchy id, controller list and path, parted by colons. The v2 line has id 0 and
// an empty list. The systemd and cpu lines are there to be passed over: a parser that took the
// first line would find the right path by luck, one that took the cpu line would find "/".
const char* const HYBRID_CGROUP =
    "9:name=systemd:/batch/7b06\n4:memory:/batch/7b06\n1:cpu:/\n0::/\n";
const char* const UNIFIED_CGROUP = "0::/job_42/step_0/task_0\n";
// In each line the fourth field is the root, the cgroup that the mount shows, and the fifth is the
// mount point. Optional fields such as shared:9 may or may not stand before the lone dash, so the
// file system type has to be looked up after the dash and not by a fixed column. For v1, the
// controllers are among the options at the end of the line.
const char* const HYBRID_MOUNTINFO =
    "23 1 253:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n"
    "41 32 0:38 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,name=systemd\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const char* const UNIFIED_MOUNTINFO =
    "23 1 253:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";
// This is 2^63 - 4096, the largest signed 64-bit value rounded down to a 4096-byte page. Unlike
// v2's word "max" it parses as an ordinary number.
constexpr std::uint64_t V1_NO_LIMIT = 9223372036854771712u;  // as v1 writes "no limit"

// The parsers read lines from a file or, here, from a text.
system_memory::text_lines lines(const char* text) { return {text}; }

// A path the parsers kept, as a string to compare.
std::optional<std::string> kept(const std::optional<system_memory::path_buffer>& path) {
  // Copies the view into a string of its own and keeps "no path" apart from any path text, so the
  // tables below can expect std::nullopt where a line must be turned down.
  return path ? std::optional(std::string(path->view())) : std::nullopt;
}

// The expected figure is 24272424 * 1024 = 24854962176 bytes. MemTotal and MemFree stand before
// the wanted line in MEMINFO, so the key has to be matched and not the position.
TEST(MeminfoAvailable, ReadsMemAvailableInBytes) {
  EXPECT_EQ(system_memory::meminfo_available(lines(MEMINFO)), std::uint64_t{24272424} * KIB);
  EXPECT_EQ(system_memory::meminfo_available(lines("MemTotal: 100 kB\n")), std::nullopt)
      << "kernels before 3.14 do not estimate it";
  // A value that is not a number gives no answer, not 0: by the rule of exceeds_available, 0 would
  // refuse every request of a byte or more.
  EXPECT_EQ(system_memory::meminfo_available(lines("MemAvailable: lots\n")), std::nullopt);
  EXPECT_EQ(system_memory::meminfo_available(lines("")), std::nullopt);
}

TEST(SelfCgroupPath, TakesTheLineOfTheHierarchy) {
  // Every text is parsed once for each hierarchy, and the two expected columns are independent. A
  // ".." component turns a path down wherever it stands, even in "/a/..", which would lead back to
  // the root. Only a whole component counts, so "/..a" and "/a..b/..c" are kept.
  const struct {
    const char* name;
    const char* self_cgroup;
    std::optional<std::string> v2, v1;
  } cases[] = {
      {"hybrid", HYBRID_CGROUP, "/", "/batch/7b06"},
      {"v2 alone", UNIFIED_CGROUP, "/job_42/step_0/task_0", std::nullopt},
      {"v1 alone, memory beside another controller", "3:cpu,memory:/slurm/uid_0/job_7\n",
       std::nullopt, "/slurm/uid_0/job_7"},
      {"a named hierarchy is not the memory one", "1:name=memory:/x\n", std::nullopt,
       std::nullopt},
      {"a controller whose name holds memory's", "2:memory_x:/x\n", std::nullopt, std::nullopt},
      {"outside the cgroup namespace", "4:memory:/../job_8\n0::/../job_8\n", std::nullopt,
       std::nullopt},
      {"outside, further down", "4:memory:/a/../../b\n0::/a/..\n", std::nullopt, std::nullopt},
      {"a name with dots is inside", "4:memory:/a..b/..c\n0::/..a\n", "/..a", "/a..b/..c"},
      {"a cut line", "4:memory\n0:\n", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kept(system_memory::self_cgroup_path(lines(c.self_cgroup), CGROUP_V2)), c.v2);
    EXPECT_EQ(kept(system_memory::self_cgroup_path(lines(c.self_cgroup), CGROUP_V1)), c.v1);
  }
}

// The directory is the mount point followed by what is left of the cgroup path once the mount's
// root is taken off. With root /batch/job on /job/cgroup, the path /batch/job/task leaves /task
// and gives /job/cgroup/task. The path /batch is not below that root, so it goes through the mount
// with root "/" and gives /sys/fs/cgroup/batch.
TEST(CgroupDirectory, ThroughTheMountWhoseRootIsTheLongestThatHoldsIt) {
  const char* const BIND_MOUNTED =  // the job's cgroup mounted again on its own
      "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
      "61 23 0:26 /batch/job /job/cgroup rw - cgroup2 cgroup2 rw\n";
  const char* const BIND_MOUNTED_FIRST =
      "61 23 0:26 /batch/job /job/cgroup rw - cgroup2 cgroup2 rw\n"
      "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  // The root must match whole components: /docker/ab12 holds /docker/ab12/step but not
  // /docker/ab123, although the text of the one begins with the text of the other.
  const char* const CONTAINER =
      "50 40 0:33 /docker/ab12 /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n";
  // Both mounts sit on /cg, and the second names the first (id 36) as its parent, so it covers it.
  // /job/task is seen through the second as /cg/task. /other lies only below the covered root, and
  // /cg/other would be looked up in the wrong cgroup, so there must be no answer.
  const char* const REMOUNTED =
      "36 32 0:33 / /cg rw - cgroup cgroup rw,memory\n"
      "50 36 0:33 /job /cg rw - cgroup cgroup rw,memory\n";
  const struct {
    const char* name;
    const char* mountinfo;
    const char* path;
    const system_memory::memory_hierarchy& hierarchy;
    std::optional<std::string> directory;
  } cases[] = {
      {"v1 beside v2", HYBRID_MOUNTINFO, "/batch/7b06", CGROUP_V1,
       "/sys/fs/cgroup/memory/batch/7b06"},
      {"v2 beside v1", HYBRID_MOUNTINFO, "/", CGROUP_V2, "/sys/fs/cgroup/unified/"},
      {"v2 alone", UNIFIED_MOUNTINFO, "/job_42", CGROUP_V2, "/sys/fs/cgroup/job_42"},
      {"no v1 memory hierarchy", UNIFIED_MOUNTINFO, "/job_42", CGROUP_V1, std::nullopt},
      {"a container's mount of its own cgroup", CONTAINER, "/docker/ab12/step", CGROUP_V1,
       "/sys/fs/cgroup/memory/step"},
      {"the mount's root itself", CONTAINER, "/docker/ab12", CGROUP_V1, "/sys/fs/cgroup/memory"},
      {"a mount of another cgroup", CONTAINER, "/docker/ab123", CGROUP_V1, std::nullopt},
      {"a bind-mounted sub-cgroup: the cgroup in it", BIND_MOUNTED, "/batch/job/task", CGROUP_V2,
       "/job/cgroup/task"},
      {"a bind-mounted sub-cgroup: a cgroup above it", BIND_MOUNTED, "/batch", CGROUP_V2,
       "/sys/fs/cgroup/batch"},
      {"the bind mount listed first", BIND_MOUNTED_FIRST, "/batch/job/task", CGROUP_V2,
       "/job/cgroup/task"},
      {"above it, the bind mount listed first", BIND_MOUNTED_FIRST, "/batch", CGROUP_V2,
       "/sys/fs/cgroup/batch"},
      {"the later of two mounts on one point", REMOUNTED, "/job/task", CGROUP_V1, "/cg/task"},
      {"what the later mount on its point hides", REMOUNTED, "/other", CGROUP_V1, std::nullopt},
      {"memory among other controllers, escaped blanks",
       "36 32 0:33 / /mnt/cgroup\\040memory rw - cgroup none rw,cpu,memory\n", "/a", CGROUP_V1,
       "/mnt/cgroup memory/a"},
      {"optional fields before the dash",
       "30 23 0:26 / /cg rw shared:4 master:1 - cgroup2 cgroup2 rw\n", "/a", CGROUP_V2, "/cg/a"},
      {"a cut line", "36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup\n", "/a", CGROUP_V1,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path goes into the reading of the mounts as well as into the lookup, and both calls must
    // get the same one: the table has limited room and is filled with that path in view.
    const system_memory::mount_table table =
        system_memory::read_mounts(lines(c.mountinfo), c.hierarchy, c.path);
    system_memory::path_buffer directory;
    // The buffer is compared only when the lookup reports success; after a failure its content is
    // not looked at.
    const bool found = system_memory::cgroup_directory(table, c.path, "", directory);
    EXPECT_EQ(found ? std::optional(std::string(directory.view())) : std::nullopt, c.directory);
  }
}

// The v2 sum is 300 + 600 + 40 = 940. The "file" line with 1000 must not be used instead, nor
// shmem added. For v1 the total_ keys win over the own ones: 300 + 600 = 900 and not 3 + 6 = 9,
// which is the answer only when the total_ lines are absent. One missing key is left out of the
// sum; if all are missing there is no answer. A sum beyond 64 bits stays at the largest value.
TEST(Reclaimable, FilePagesOnBothListsAndReclaimableSlab) {
  const struct {
    const char* name;
    const char* stat;
    const system_memory::memory_hierarchy& hierarchy;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"v2", "anon 7\nfile 1000\nactive_file 300\ninactive_file 600\nslab_reclaimable 40\n"
             "slab_unreclaimable 9\nshmem 100\n",
       CGROUP_V2, 940},
      {"v2 before slab counts", "anon 7\nactive_file 300\ninactive_file 600\n", CGROUP_V2, 900},
      {"v1 over the cgroups below", "cache 9\nactive_file 3\ninactive_file 6\n"
                                    "total_active_file 300\ntotal_inactive_file 600\n",
       CGROUP_V1, 900},
      {"v1 without the counts below", "cache 9\nactive_file 3\ninactive_file 6\n", CGROUP_V1, 9},
      {"keys are whole words", "xactive_file 5\nactive_file_x 6\nactive_files 7\n", CGROUP_V2,
       std::nullopt},
      {"none of the keys", "anon 7\n", CGROUP_V2, std::nullopt},
      {"a sum that would wrap", "active_file 18446744073709551615\ninactive_file 5\n", CGROUP_V2,
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(system_memory::reclaimable(lines(c.stat), c.hierarchy), c.expected);
  }
}

// What the kernel can reclaim in a cgroup, as memory.stat counts it.
struct reclaimable_pages {
  // The zero defaults let a case leave the pages out: cgroup() then writes counts of 0, and the
  // room is plainly limit less use.
  std::uint64_t active_file = 0, inactive_file = 0, slab_reclaimable = 0;
};

// A /proc and cgroup mounts of the case's own under a fresh folder, which
// stands in for "/": the v2 hierarchy at /sys/fs/cgroup/unified and the v1
// memory one at /sys/fs/cgroup/memory, as on a hybrid machine.
class MemoryTree : public ::testing::Test {
 protected:
  // The process id and the test's name keep tests that run side by side out of each other's
  // folders, and the removal clears what an earlier run may have left under the same name. Only
  // mountinfo gets a default here. Each test writes meminfo and cgroup itself, since their absence
  // is a case too.
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("vecspan-memory-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(root_);
    write("proc/self/mountinfo", HYBRID_MOUNTINFO);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Replaces the whole file, so a later case can overwrite an earlier one's values; files that it
  // does not write again stay as they were.
  void write(const std::string& path, const std::string& text) const {
    // The path must be relative: with an absolute right side, the / operator of fs::path drops
    // root_, and the file would be written to the real system.
    const fs::path file = root_ / path;
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before available() opens it.
    std::ofstream(file) << text;
  }
  // One cgroup directory: its limit (0 for none), use and reclaimable pages,
  // as the hierarchy writes them (v1 has no slab count in memory.stat).
  void cgroup(const system_memory::memory_hierarchy& hierarchy, const std::string& path,
              std::uint64_t limit, std::uint64_t usage, reclaimable_pages pages = {}) const {
    // The path is either empty, for the root of the hierarchy, or begins with a slash, because it
    // is appended directly to the mount's name.
    const std::string directory =
        std::string("sys/fs/cgroup/") + (hierarchy.unified ? "unified" : "memory") + path;
    const std::string active = std::to_string(pages.active_file);
    const std::string inactive = std::to_string(pages.inactive_file);
    // The "file", shmem and slab_unreclaimable lines are decoys: their counts are not zero, so a
    // reader that added one of them would miss the exact figures that the tests expect.
    std::string stat = "anon 1000\nfile 9999\nactive_file " + active + "\ninactive_file " +
                       inactive + "\nshmem 4000\nslab_reclaimable " +
                       std::to_string(pages.slab_reclaimable) + "\nslab_unreclaimable 77\n";
    std::string none = "max";
    if (!hierarchy.unified) {
      // v1 counts the cgroups below as well under total_; the own counts are
      // left small to tell them apart.
      stat = "cache 5000\nactive_file 1\ninactive_file 1\nhierarchical_memory_limit 2\n"
             "total_active_file " + active + "\ntotal_inactive_file " + inactive + "\n";
      none = std::to_string(V1_NO_LIMIT);
    }
    // As 0 is written as "no limit", a case cannot give a cgroup a limit of 0 bytes through this
    // helper.
    write(directory + "/" + hierarchy.limit_file, (limit ? std::to_string(limit) : none) + "\n");
    write(directory + "/" + hierarchy.usage_file, std::to_string(usage) + "\n");
    write(directory + "/memory.stat", stat);
  }
  // The second argument is put before the mount points that mountinfo names, so
  // /sys/fs/cgroup/unified is read below root_ and the machine's own cgroups stay out of the
  // result.
  std::optional<std::uint64_t> available() const {
    return system_memory::available_memory((root_ / "proc").string(), root_.string());
  }
  fs::path root_;
};

constexpr std::uint64_t MEMINFO_BYTES = std::uint64_t{24272424} * KIB;

struct named_hierarchy {
  const char* name;
  const system_memory::memory_hierarchy& hierarchy;
  const char* self_cgroup;  // the process in /job_42/step_0/task_0 of it
};
// Each entry puts the process at "/" in the other hierarchy. Files left under /job_42 by the v2
// round are therefore off the process's path in the v1 round and cannot bound its result.
const named_hierarchy HIERARCHIES[] = {
    {"v2", CGROUP_V2, "4:memory:/\n0::/job_42/step_0/task_0\n"},
    {"v1", CGROUP_V1, "4:memory:/job_42/step_0/task_0\n0::/\n"},
};

TEST_F(MemoryTree, WithoutALimitItIsMemAvailable) {
  write("proc/meminfo", MEMINFO);
  for (const named_hierarchy& h : HIERARCHIES) {
    SCOPED_TRACE(h.name);
    write("proc/self/cgroup", h.self_cgroup);
    // The empty path is the root of the hierarchy. In v1 each level holds the huge number for "no
    // limit", and less 300 MiB it is still far above MemAvailable, so both rounds must end at the
    // same figure.
    for (const char* path : {"/job_42/step_0/task_0", "/job_42/step_0", "/job_42", ""})
      cgroup(h.hierarchy, path, 0, 300 * MIB);
    EXPECT_EQ(available(), MEMINFO_BYTES);
  }
}

// The room is worked out as limit less use at every level, and the smallest wins. With 500 MiB on
// the task and 250 MiB on the job, each using 100 MiB, the rooms are 400 and 150 MiB, so the
// answer is 150 MiB. A limit of 50 MiB with 100 MiB in use gives 0: the subtraction must not wrap.
TEST_F(MemoryTree, TheTightestLimitUpTheTreeWins) {
  write("proc/meminfo", MEMINFO);
  const struct {
    const char* name;
    std::uint64_t task_limit, step_limit, job_limit;  // 0: no limit
    std::uint64_t expected;
  } cases[] = {
      {"the process's own cgroup", 500 * MIB, 0, 0, 500 * MIB - 100 * MIB},
      {"the job above it", 500 * MIB, 0, 250 * MIB, 250 * MIB - 100 * MIB},
      {"the step between", 0, 150 * MIB, 900 * MIB, 150 * MIB - 100 * MIB},
      {"a limit above the machine's memory", 0, 0, std::uint64_t{64} << 30, MEMINFO_BYTES},
      {"a limit already reached", 50 * MIB, 0, 0, 0},
  };
  for (const named_hierarchy& h : HIERARCHIES) {
    write("proc/self/cgroup", h.self_cgroup);
    // All three levels are written anew for each case, so that no limit of the case before stays
    // in force.
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(h.name) + ": " + c.name);
      cgroup(h.hierarchy, "/job_42/step_0/task_0", c.task_limit, 100 * MIB);
      cgroup(h.hierarchy, "/job_42/step_0", c.step_limit, 100 * MIB);
      cgroup(h.hierarchy, "/job_42", c.job_limit, 100 * MIB);
      EXPECT_EQ(available(), c.expected);
    }
  }
}

// Here both hierarchies hold a limit at once, unlike in the tests above. With 200 MiB in one and
// 250 MiB in the other, and 10 MiB used in each, the rooms are 190 and 240 MiB. The two first
// cases swap them, so that neither hierarchy can win merely by being read first or last.
TEST_F(MemoryTree, BothHierarchiesAndMemAvailableBound) {
  write("proc/meminfo", "MemAvailable: 307200 kB\n");  // 300 MiB
  write("proc/self/cgroup", "4:memory:/slurm/job_7\n0::/slurm/job_7\n");
  const struct {
    const char* name;
    std::uint64_t v2_limit, v1_limit;
    std::uint64_t expected;
  } cases[] = {
      {"v2", 200 * MIB, 250 * MIB, 200 * MIB - 10 * MIB},
      {"v1", 250 * MIB, 200 * MIB, 200 * MIB - 10 * MIB},
      {"MemAvailable", 0, 0, 300 * MIB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cgroup(CGROUP_V2, "/slurm/job_7", c.v2_limit, 10 * MIB);
    cgroup(CGROUP_V1, "/slurm/job_7", c.v1_limit, 10 * MIB);
    EXPECT_EQ(available(), c.expected);
  }
}

// The room is limit less use plus the reclaimable pages, and these count for no more than the use.
// "All three" gives 300 - 299 + 90 = 91 MiB in v2 and, without the 40 MiB of slab, 51 MiB in v1.
// In the last case 200 MiB are counted but only 100 MiB are in use, so the answer is 300 - 100 +
// 100 = 300 MiB, the limit itself, and not 400.
TEST_F(MemoryTree, WhatTheKernelReclaimsCountsAsRoom) {
  write("proc/meminfo", MEMINFO);
  constexpr std::uint64_t GIB = 1024 * MIB;
  const struct {
    const char* name;
    std::uint64_t limit, usage;
    reclaimable_pages pages;
    std::uint64_t v2, v1;  // v1 has no slab count
  } cases[] = {
      {"file pages mostly on the active list", 4 * GIB, 4 * GIB, {3277 * MIB, 307 * MIB, 0},
       3584 * MIB, 3584 * MIB},
      {"the same pages on the inactive list", 4 * GIB, 4 * GIB, {0, 3584 * MIB, 0}, 3584 * MIB,
       3584 * MIB},
      {"reclaimable slab", 300 * MIB, 299 * MIB, {0, 0, 50 * MIB}, 51 * MIB, 1 * MIB},
      {"all three", 300 * MIB, 299 * MIB, {20 * MIB, 30 * MIB, 40 * MIB}, 91 * MIB, 51 * MIB},
      {"more counted than in use", 300 * MIB, 100 * MIB, {200 * MIB, 0, 0}, 300 * MIB, 300 * MIB},
  };
  for (const named_hierarchy& h : HIERARCHIES) {
    write("proc/self/cgroup", h.self_cgroup);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(h.name) + ": " + c.name);
      cgroup(h.hierarchy, "/job_42/step_0/task_0", c.limit, c.usage, c.pages);
      EXPECT_EQ(available(), h.hierarchy.unified ? c.v2 : c.v1);
    }
  }
  // A v1 memory.stat without the counts over the cgroups below: the own ones.
  write("sys/fs/cgroup/memory/job_42/step_0/task_0/memory.stat",
        "cache 5000\nactive_file " + std::to_string(60 * MIB) + "\ninactive_file " +
            std::to_string(40 * MIB) + "\n");
  EXPECT_EQ(available(), 300 * MIB - 100 * MIB + 100 * MIB);
}

// A batch system that mounts the job's cgroup again on a point of its own:
// the limit of the cgroup above the job is seen through the mount of the
// whole hierarchy, whichever order the two are listed in.
TEST_F(MemoryTree, ALimitAboveABindMountedSubCgroupHolds) {
  constexpr std::uint64_t GIB = 1024 * MIB;
  write("proc/meminfo", "MemAvailable: " + std::to_string(19 * GIB / KIB) + " kB\n");
  write("proc/self/cgroup", "0::/batch/job/task\n");
  const std::string whole = "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  const std::string job = "61 23 0:26 /batch/job /job/cgroup rw - cgroup2 cgroup2 rw\n";
  // The only limit is on /batch, one level above the job: 2 GiB with 1 GiB in use leaves 1 GiB,
  // well below the 19 GiB of MemAvailable. The job and its task say "max", so a walk that stayed
  // within the job's mount would answer 19 GiB.
  write("sys/fs/cgroup/batch/memory.max", std::to_string(2 * GIB) + "\n");
  write("sys/fs/cgroup/batch/memory.current", std::to_string(1 * GIB) + "\n");
  for (const char* place : {"job/cgroup", "job/cgroup/task"}) {
    write(std::string(place) + "/memory.max", "max\n");
    write(std::string(place) + "/memory.current", std::to_string(1 * GIB) + "\n");
  }
  for (const std::string& mountinfo : {whole + job, job + whole}) {
    write("proc/self/mountinfo", mountinfo);
    EXPECT_EQ(available(), 1 * GIB) << mountinfo;
  }
  write("proc/self/mountinfo", job);
  EXPECT_EQ(available(), 19 * GIB) << "only the job's mount: the limit above is not seen";
}

// Mounts of the hierarchy that cannot show the process's cgroup (other
// containers' cgroups, as a host that bind-mounts each of them has) are
// passed over, however many come first; of the mounts that can, one whose
// root holds the whole tree above the cgroup is kept even after many that
// show only the cgroup itself.
TEST_F(MemoryTree, ManyMountsAheadOfTheOneThatShowsTheLimit) {
  constexpr std::uint64_t GIB = 1024 * MIB;
  write("proc/meminfo", "MemAvailable: " + std::to_string(8 * GIB / KIB) + " kB\n");
  write("proc/self/cgroup", "0::/batch/job\n");
  write("sys/fs/cgroup/batch/memory.max", std::to_string(1 * GIB) + "\n");
  write("sys/fs/cgroup/batch/memory.current", "0\n");
  const std::string whole = "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  // One more than the table holds, each on a point of its own.
  const auto many = [](bool own_cgroup) {
    std::string lines;
    // The mount points are numbered and so all differ, which means that no mount hides another and
    // each one competes for a place in the table.
    for (std::size_t i = 0; i <= system_memory::MOUNTS; ++i) {
      const std::string n = std::to_string(i);
      lines += std::to_string(70 + i) + " 23 0:26 " + (own_cgroup ? "/batch/job" : "/job_" + n) +
               " /mnt/" + n + " rw - cgroup2 cgroup2 rw\n";
    }
    return lines;
  };
  const struct {
    const char* name;
    std::string ahead;
  } cases[] = {
      {"other cgroups", many(false)},
      {"the job's cgroup, mounted again and again", many(true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("proc/self/mountinfo", c.ahead + whole);
    // Nothing is written below /mnt in the tree. If the mounts listed first crowded out the last
    // one, no limit would be found and the answer would be the 8 GiB of MemAvailable.
    EXPECT_EQ(available(), 1 * GIB);
  }
}

// Lines longer than the line buffer are skipped whole, and what follows them
// is read; a path longer than the path buffer is passed over.
TEST_F(MemoryTree, OverlongLinesAndPathsAreSkipped) {
  // The overlong line ends in a valid-looking "MemAvailable: 1 kB". A reader that took the rest of
  // a cut line for a new one could return 1 kB; the right answer comes from the line after it,
  // 307200 kB or 300 MiB.
  write("proc/meminfo", std::string(3 * system_memory::LINE_BYTES, 'x') +
                            " MemAvailable: 1 kB\nMemAvailable: 307200 kB\n");
  write("proc/self/cgroup", "0::/job\n");
  const std::string overlay = "20 1 0:40 / / rw - overlay overlay rw,lowerdir=" +
                              std::string(2 * system_memory::LINE_BYTES, 'l') + "\n";
  write("proc/self/mountinfo", overlay + UNIFIED_MOUNTINFO);
  write("sys/fs/cgroup/job/memory.max", std::to_string(200 * MIB) + "\n");
  write("sys/fs/cgroup/job/memory.current", std::to_string(50 * MIB) + "\n");
  // 200 - 50 = 150 MiB, below the 300 MiB of MemAvailable: this holds only if the cgroup mount
  // after the long overlay line was read.
  EXPECT_EQ(available(), 150 * MIB);
  write("proc/self/cgroup", "0::/" + std::string(system_memory::PATH_BYTES, 'j') + "\n");
  EXPECT_EQ(available(), 300 * MIB) << "a cgroup path beyond the buffer: MemAvailable alone";
}

// The steps build on one another, since each file stays until it is written again. The figures are
// 300 MiB for the v2 limit, 200 MiB for the v1 limit and 100 MiB for each use. Once v2 is complete
// it alone gives 300 - 100 = 200 MiB; with the v1 use added, 200 - 100 = 100 MiB is tighter.
TEST_F(MemoryTree, WhatCannotBeReadLimitsNothing) {
  write("proc/self/cgroup", "4:memory:/job\n0::/job\n");
  EXPECT_EQ(available(), std::nullopt) << "no meminfo, no cgroup files";
  write("sys/fs/cgroup/unified/job/memory.max", "314572800\n");
  write("sys/fs/cgroup/memory/job/memory.limit_in_bytes", "209715200\n");
  EXPECT_EQ(available(), std::nullopt) << "limits without their use";
  write("sys/fs/cgroup/unified/job/memory.current", "104857600\n");
  EXPECT_EQ(available(), 200 * MIB) << "a v2 limit and its use, without memory.stat";
  write("sys/fs/cgroup/memory/job/memory.usage_in_bytes", "104857600\n");
  EXPECT_EQ(available(), 100 * MIB) << "a v1 limit and its use, without memory.stat";
  write("proc/self/mountinfo", "");
  EXPECT_EQ(available(), std::nullopt) << "no mounts: no cgroup to read";
  write("proc/self/mountinfo", HYBRID_MOUNTINFO);
  // Moves the process to the roots, which takes the limits written for /job off its path.
  write("proc/self/cgroup", "4:memory:/\n0::/\n");
  write("sys/fs/cgroup/memory/memory.limit_in_bytes", std::to_string(V1_NO_LIMIT) + "\n");
  write("sys/fs/cgroup/memory/memory.usage_in_bytes", "104857600\n");
  // With no meminfo to bound it, v1's number for "no limit" less the 100 MiB in use would show up
  // as an enormous amount of memory. It has to be recognised as no limit and give no answer.
  EXPECT_EQ(available(), std::nullopt) << "the roots of the hierarchies have no limit";
  write("proc/meminfo", MEMINFO);
  EXPECT_EQ(available(), MEMINFO_BYTES);
}

TEST(AvailableMemory, ThisMachineReportsSome) {
  const std::optional<std::uint64_t> available = system_memory::available_memory();
  ASSERT_TRUE(available.has_value()) << "Linux has had MemAvailable since 3.14";
  EXPECT_GT(*available, 16 * MIB);
}

#endif

}  // namespace
