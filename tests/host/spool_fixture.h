/*
 * Gives each test its own temporary directory and helpers that open a spool in it and turn its
 * entries and segment files into plain values to compare. SetUp must have run before OpenSpool,
 * since it fills in the paths; a derived fixture that overrides TearDown calls this one last, once
 * nothing holds the folder.
 */
#pragma once
// A scratch folder for a spool, gone after the test, and what the spool's tests read back.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host/spool/spool.h"

namespace scanpipe::testing {

class SpoolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-spool.XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    // Only named, not created, so a test can start from a missing folder.
    folder_ = scratch_ + "/spool";
  }
  void TearDown() override {
    // With an error_code, a failed removal does not throw out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

  std::unique_ptr<host::Spool> OpenSpool(const std::string& folder, host::SpoolLimits limits = {}) {
    host::SpoolOpen open = host::Spool::Open(folder, limits);
    // EXPECT does not stop the test: after a failed open the caller gets null.
    EXPECT_TRUE(open.spool) << open.cause;
    return std::move(open.spool);
  }
  std::unique_ptr<host::Spool> OpenSpool(host::SpoolLimits limits = {}) { return OpenSpool(folder_, limits); }

  static std::vector<std::uint64_t> Seqs(const std::vector<host::SpoolEntry>& entries) {
    std::vector<std::uint64_t> seqs;
    for (const host::SpoolEntry& entry : entries) seqs.push_back(entry.seq);
    return seqs;
  }
  static std::vector<host::SpoolEntry> All(const host::Spool& spool) { return spool.Unretired(0, SIZE_MAX); }

  std::vector<std::string> SegmentFiles(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".seg") names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives names in no set order.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string scratch_;
  std::string folder_;
};

}  // namespace scanpipe::testing

namespace scanpipe::host {

// GoogleTest finds this by argument-dependent lookup, so it must stay in SpoolEntry's namespace.
inline void PrintTo(const SpoolEntry& entry, std::ostream* out) {
  *out << "{seq " << entry.seq << ", " << entry.completed.minute << ":" << entry.completed.second << "."
       << entry.completed.millisecond << ", \"" << entry.field << "\"}";
}

}  // namespace scanpipe::host

namespace scanpipe::testing {

// A completion time a little different for every n, so that a mixed-up time shows.
inline platform::LocalTime TimeOf(int n) { return {2026, 12, 24, 10, n % 60, (n * 7) % 60, n % 1000, 60}; }

}  // namespace scanpipe::testing
