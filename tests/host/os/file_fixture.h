// A fresh folder per test for the tests of the host's file primitives, with small helpers to
// put bytes into files and read them back without going through the primitives.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/os/os_file.h"

namespace file_fixture {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "hostfiles-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  const std::string& folder() const { return folder_; }

  std::string put(const std::string& name, const std::string& bytes) const {
    const std::string full = path(name);
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
  }
  static std::string contents(const std::string& full) {
    std::ifstream in(full, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Names in the folder, so a test can see that nothing was left behind.
  size_t entries() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder_),
                                             std::filesystem::directory_iterator()));
  }

  // Opens name with mode; fails the test when the open does not succeed.
  uint32_t openOk(const std::string& full, int32_t mode) const {
    uint32_t handle = 0;
    EXPECT_EQ(__OsOpenFile(full.c_str(), &handle, mode), 0) << full << " mode " << mode;
    EXPECT_NE(handle, 0u);
    return handle;
  }

 private:
  std::string folder_;
};

// Descriptors this process has open, to show that failures leak none.
inline int openDescriptors() {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (readdir(fds)) ++count;
    closedir(fds);
  }
  return count;
}

}  // namespace file_fixture
