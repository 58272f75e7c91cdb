// What the gateway takes as the memory available to the process: on Linux
// read from a /proc and a cgroup v2 tree that each case writes for itself, on
// Windows asked from the system.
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

constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MIB = KIB * KIB;

TEST(ExceedsAvailable, OnlyMoreThanAReportedSize) {
  EXPECT_FALSE(exceeds_available(100, 100));
  EXPECT_TRUE(exceeds_available(101, 100));
  EXPECT_TRUE(exceeds_available(1, 0));
  EXPECT_FALSE(exceeds_available(std::numeric_limits<std::uint64_t>::max(), std::nullopt))
      << "a system that does not say refuses nothing";
}

#if defined(_WIN32)

TEST(AvailableMemory, ComesFromTheSystem) {
  const std::optional<std::uint64_t> available = system_memory::available_memory();
  ASSERT_TRUE(available.has_value());
  EXPECT_GT(*available, 16 * MIB);
}

#else

namespace fs = std::filesystem;

// As a Linux 6 kernel writes them; a machine with one v1 hierarchy beside
// the v2 one, and one without.
const char* const MEMINFO =
    "MemTotal:       24680644 kB\n"
    "MemFree:        20000000 kB\n"
    "MemAvailable:   24272424 kB\n"
    "Buffers:           12345 kB\n";
const char* const HYBRID_CGROUP = "4:memory:/batch/7b06\n1:cpu:/\n0::/\n";
const char* const UNIFIED_CGROUP = "0::/job_42/step_0/task_0\n";

TEST(MeminfoAvailable, ReadsMemAvailableInBytes) {
  EXPECT_EQ(system_memory::meminfo_available(MEMINFO), std::uint64_t{24272424} * KIB);
  EXPECT_EQ(system_memory::meminfo_available("MemTotal: 100 kB\n"), std::nullopt)
      << "kernels before 3.14 do not estimate it";
  EXPECT_EQ(system_memory::meminfo_available("MemAvailable: lots\n"), std::nullopt);
  EXPECT_EQ(system_memory::meminfo_available(""), std::nullopt);
}

TEST(UnifiedCgroup, TakesThePathOfTheV2Line) {
  EXPECT_EQ(system_memory::unified_cgroup(HYBRID_CGROUP), "/");
  EXPECT_EQ(system_memory::unified_cgroup(UNIFIED_CGROUP), "/job_42/step_0/task_0");
  EXPECT_EQ(system_memory::unified_cgroup("4:memory:/batch\n"), std::nullopt);
  EXPECT_EQ(system_memory::unified_cgroup(""), std::nullopt);
}

// A /proc and a cgroup mount of the case's own under a fresh folder.
class MemoryTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("vecspan-memory-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& path, const std::string& text) const {
    const fs::path file = root_ / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  // One cgroup directory: its limit ("max" for none), use and inactive file pages.
  void cgroup(const std::string& path, const std::string& max, std::uint64_t current,
              std::uint64_t inactive_file) const {
    write("cgroup" + path + "/memory.max", max + "\n");
    write("cgroup" + path + "/memory.current", std::to_string(current) + "\n");
    write("cgroup" + path + "/memory.stat", "anon 1000\nactive_file 5000\ninactive_file " +
                                                std::to_string(inactive_file) + "\nshmem 0\n");
  }
  std::optional<std::uint64_t> available() const {
    return system_memory::available_memory((root_ / "proc").string(),
                                           (root_ / "cgroup").string());
  }
  fs::path root_;
};

constexpr std::uint64_t MEMINFO_BYTES = std::uint64_t{24272424} * KIB;

TEST_F(MemoryTree, WithoutALimitItIsMemAvailable) {
  write("proc/meminfo", MEMINFO);
  write("proc/self/cgroup", UNIFIED_CGROUP);
  cgroup("/job_42/step_0/task_0", "max", 300 * MIB, 0);
  cgroup("/job_42", "max", 300 * MIB, 0);
  EXPECT_EQ(available(), MEMINFO_BYTES);
}

TEST_F(MemoryTree, TheTightestLimitUpTheTreeWins) {
  write("proc/meminfo", MEMINFO);
  write("proc/self/cgroup", UNIFIED_CGROUP);
  const struct {
    const char* name;
    std::uint64_t task_max, step_max, job_max;  // 0: no limit
    std::uint64_t expected;
  } cases[] = {
      {"the process's own cgroup", 500 * MIB, 0, 0, 500 * MIB - 100 * MIB},
      {"the job above it", 500 * MIB, 0, 250 * MIB, 250 * MIB - 100 * MIB},
      {"the step between", 0, 150 * MIB, 900 * MIB, 150 * MIB - 100 * MIB},
      {"a limit above the machine's memory", 0, 0, std::uint64_t{64} << 30, MEMINFO_BYTES},
      {"a limit already reached", 50 * MIB, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto limit = [](std::uint64_t max) { return max ? std::to_string(max) : "max"; };
    cgroup("/job_42/step_0/task_0", limit(c.task_max), 100 * MIB, 0);
    cgroup("/job_42/step_0", limit(c.step_max), 100 * MIB, 0);
    cgroup("/job_42", limit(c.job_max), 100 * MIB, 0);
    EXPECT_EQ(available(), c.expected);
  }
}

TEST_F(MemoryTree, InactiveFilePagesCountAsRoom) {
  write("proc/meminfo", MEMINFO);
  write("proc/self/cgroup", "0::/job\n");
  cgroup("/job", std::to_string(300 * MIB), 299 * MIB, 200 * MIB);
  EXPECT_EQ(available(), 201 * MIB);
}

TEST_F(MemoryTree, WhatCannotBeReadLimitsNothing) {
  write("proc/self/cgroup", "0::/job\n");
  EXPECT_EQ(available(), std::nullopt) << "no meminfo, no cgroup files";
  write("cgroup/job/memory.max", "314572800\n");
  EXPECT_EQ(available(), std::nullopt) << "a limit without its use";
  write("cgroup/job/memory.current", "104857600\n");
  EXPECT_EQ(available(), 200 * MIB) << "a limit and its use, without memory.stat";
  write("proc/self/cgroup", HYBRID_CGROUP);
  EXPECT_EQ(available(), std::nullopt) << "the root of the hierarchy has no limit";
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
