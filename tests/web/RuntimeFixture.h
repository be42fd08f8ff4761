// An extension runtime started in-process in a fresh folder, as if the library lay there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "extension/web/StartUp.h"
#include "tests/web/FakeControlBlock.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {

// A file that is missing reads as an empty string. Binary mode keeps "\r\n" as it is.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces existing content; the folder must already exist.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class RuntimeFixture : public ::testing::Test {
 protected:
  std::filesystem::path libraryPath() const { return dir_.path() / "multisoap.so"; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  // Any libraryPath in the options is overwritten. A second call builds the new runtime before the
  // old one is destroyed, so stopRuntime() has to come first if they must not overlap in the
  // folder.
  void startRuntime(StartUpOptions options = {}) {
    options.libraryPath = libraryPath();
    runtime_ = std::make_unique<ExtensionRuntime>(std::move(options));
  }
  void stopRuntime() { runtime_.reset(); }
  ExtensionRuntime& runtime() { return *runtime_; }

  // Needs a started runtime that has an application.
  DWORD call(FakeControlBlock& request) { return runtime_->application()->HttpExtensionProc(request.ecb()); }
  // A GET of the path information; the finished request.
  std::unique_ptr<FakeControlBlock> get(const std::string& pathInfo) {
    auto request = std::make_unique<FakeControlBlock>(pathInfo);
    EXPECT_EQ(call(*request), static_cast<DWORD>(HSE_STATUS_SUCCESS)) << pathInfo;
    return request;
  }

  // Ends the runtime while its folder still exists; dir_ is destroyed only later, with the
  // fixture.
  void TearDown() override { runtime_.reset(); }

 private:
  TempDir dir_;
  std::unique_ptr<ExtensionRuntime> runtime_;
};

}  // namespace multisoap::test
