// The built extension library, loaded with dlopen from a copy in a fresh folder (it writes its cache
// folder and error file beside itself) and driven through its three exports.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "tests/web/FakeControlBlock.h"
#include "tests/web/RuntimeFixture.h"

namespace multisoap::test {
namespace {

using ::testing::HasSubstr;

// Owns one dlopen handle: the constructor takes it and the destructor gives it back, so leaving a
// scope unloads the library, provided nothing else holds it open. The entry points are public
// members, and tests call through them directly. They dangle once the object is gone.
class LoadedExtension {
 public:
  // RTLD_NOW resolves the library's undefined functions during the load, so a missing one fails
  // here and not at its first call. RTLD_LOCAL keeps its symbols from being used by libraries
  // loaded later.
  explicit LoadedExtension(const std::filesystem::path& path)
      : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    // dlerror() is read straight after the failed dlopen, before another dl call can replace its
    // text. A throw here means the destructor never runs, so dlclose never sees a null handle.
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    // dlsym gives null for a name that is not exported. Nothing throws for that here, so a test
    // can assert on the pointer before it calls through it.
    getExtensionVersion = reinterpret_cast<PFN_GETEXTENSIONVERSION>(dlsym(handle_, "GetExtensionVersion"));
    httpExtensionProc = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(dlsym(handle_, "HttpExtensionProc"));
    terminateExtension = reinterpret_cast<PFN_TERMINATEEXTENSION>(dlsym(handle_, "TerminateExtension"));
    getExtensionMetrics = reinterpret_cast<PFN_GETEXTENSIONMETRICS>(dlsym(handle_, HSE_METRICS_EXPORT_NAME));
    getExtensionStatus = reinterpret_cast<PFN_GETEXTENSIONSTATUS>(dlsym(handle_, HSE_STATUS_EXPORT_NAME));
    answersAtOnce = reinterpret_cast<PFN_ANSWERSATONCE>(dlsym(handle_, HSE_ANSWERS_AT_ONCE_EXPORT_NAME));
  }
  ~LoadedExtension() { dlclose(handle_); }
  // A copy would close the same handle a second time.
  LoadedExtension(const LoadedExtension&) = delete;
  LoadedExtension& operator=(const LoadedExtension&) = delete;

  PFN_GETEXTENSIONVERSION getExtensionVersion = nullptr;
  PFN_HTTPEXTENSIONPROC httpExtensionProc = nullptr;
  PFN_TERMINATEEXTENSION terminateExtension = nullptr;
  PFN_GETEXTENSIONMETRICS getExtensionMetrics = nullptr;
  PFN_GETEXTENSIONSTATUS getExtensionStatus = nullptr;
  PFN_ANSWERSATONCE answersAtOnce = nullptr;

 private:
  void* handle_;
};

// GoogleTest builds a new fixture object for each test, so each one loads its own copy of the
// library and finds no cache folder or error file left by another.
class ExtensionLibraryTest : public ::testing::Test {
 protected:
  // dir_ is a member and therefore ready before this body runs, which is what lets library() name
  // the target.
  ExtensionLibraryTest() { std::filesystem::copy_file(MULTISOAP_EXTENSION_PATH, library()); }
  std::filesystem::path library() const { return dir_.path() / "multisoap.so"; }
  std::filesystem::path errorFile() const { return dir_.path() / "multisoap.err"; }
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// The inner block ends the life of the loaded library before the last two checks, which look at
// what unloading left in the folder.
TEST_F(ExtensionLibraryTest, EntryPointsReportVersionAndKeepServingAfterTerminate) {
  {
    LoadedExtension extension(library());
    ASSERT_TRUE(extension.getExtensionVersion && extension.httpExtensionProc && extension.terminateExtension);
    EXPECT_TRUE(std::filesystem::is_directory(folder() / "Cache"));

    HSE_VERSION_INFO version;
    // The fill makes an unwritten field show: without a write, the description would start with
    // 'x' and not compare equal to the empty string.
    std::memset(&version, 'x', sizeof version);
    EXPECT_EQ(extension.getExtensionVersion(&version), TRUE);
    EXPECT_EQ(version.dwExtensionVersion, 0x00020000u);
    EXPECT_STREQ(version.lpszExtensionDesc, "");
    EXPECT_EQ(extension.getExtensionVersion(nullptr), FALSE);

    ASSERT_NE(extension.getExtensionStatus, nullptr);
    HSE_EXTENSION_STATUS status;
    std::memset(&status, '#', sizeof status);
    EXPECT_EQ(extension.getExtensionStatus(&status), TRUE);
    EXPECT_EQ(status.fStarted, TRUE);
    EXPECT_STREQ(status.szMessage, "");
    EXPECT_EQ(extension.getExtensionStatus(nullptr), FALSE);

    // The requests below come after these calls, so they pass only if TerminateExtension leaves
    // the library able to serve, whatever the flags.
    for (DWORD flags : {0u, 1u, 2u, 0xFFFFFFFFu}) EXPECT_EQ(extension.terminateExtension(flags), TRUE);
    for (const char* path : {"/start", "/JS/multisoap.js"}) {
      SCOPED_TRACE(path);
      FakeControlBlock request(path);
      EXPECT_EQ(extension.httpExtensionProc(&request.ecb()), static_cast<DWORD>(HSE_STATUS_SUCCESS));
      EXPECT_EQ(request.status(), 200);
    }
    EXPECT_EQ(extension.httpExtensionProc(nullptr), static_cast<DWORD>(HSE_STATUS_ERROR));
  }
  // Unloading removed the cache folder and wrote nothing to the error file.
  EXPECT_FALSE(std::filesystem::exists(folder() / "Cache"));
  EXPECT_FALSE(std::filesystem::exists(errorFile()));
}

TEST_F(ExtensionLibraryTest, CacheFolderThatCannotBeCreatedFailsEveryLoadIntoTheErrorFile) {
  // The file has to be there before the first load, because loading is what creates the folder. A
  // regular file of that name makes the creation fail.
  writeFile(folder() / "Cache", "not a folder");
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE(load);
    // Declared inside the loop, so each round unloads the library before the next one loads it. If
    // it stayed loaded, dlopen would return the same handle without running start-up again, and no
    // second line would appear.
    LoadedExtension extension(library());
    std::string expected;
    // The error file is appended to: after load 1 it holds one line, after load 2 the same line
    // twice.
    for (int line = 0; line < load; ++line) expected += "Error: Unable to create cache directory.\r\n";
    EXPECT_EQ(readFile(errorFile()), expected);
    // The host learns of it, and so its health check.
    ASSERT_NE(extension.getExtensionStatus, nullptr);
    HSE_EXTENSION_STATUS status;
    EXPECT_EQ(extension.getExtensionStatus(&status), TRUE);
    EXPECT_EQ(status.fStarted, FALSE);
    // The status carries the bare message, without the "Error: " prefix and the line end that the
    // file has.
    EXPECT_STREQ(status.szMessage, "Unable to create cache directory.");
    // Even the built-in script, which needs no session, is refused when start-up failed.
    for (const char* path : {"/start", "/START", "/EXEC", "/JS/multisoap.js", ""}) {
      SCOPED_TRACE(path);
      FakeControlBlock request(path);
      EXPECT_EQ(extension.httpExtensionProc(&request.ecb()), static_cast<DWORD>(HSE_STATUS_ERROR));
      EXPECT_EQ(request.statusText(), "500 No data modules registered");
      EXPECT_THAT(request.body(), HasSubstr("No data modules registered"));
    }
  }
  // Neither the failed loads nor the unloads may remove or overwrite what stood in the folder's
  // place.
  EXPECT_EQ(readFile(folder() / "Cache"), "not a folder");
}

TEST_F(ExtensionLibraryTest, MetricsExportCopiesItsLinesWholeOrNamesTheSizeNeeded) {
  LoadedExtension extension(library());
  ASSERT_NE(extension.getExtensionMetrics, nullptr);
  // The size argument works both ways: it goes in as the room in the buffer and comes back as the
  // length of the text. With no buffer and a size of 0 the call fails but still reports the
  // length.
  DWORD needed = 0;
  EXPECT_EQ(extension.getExtensionMetrics(nullptr, &needed), FALSE);
  ASSERT_GT(needed, 0u);
  EXPECT_EQ(extension.getExtensionMetrics(nullptr, nullptr), FALSE);

  // One byte short: nothing is copied, and the size needed comes back.
  std::string buffer(needed + 16, '#');
  DWORD size = needed - 1;
  EXPECT_EQ(extension.getExtensionMetrics(buffer.data(), &size), FALSE);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(buffer, std::string(needed + 16, '#'));

  // The buffer is 16 bytes larger than needed, so a write past the text would change the '#' tail
  // checked below.
  size = static_cast<DWORD>(buffer.size());
  ASSERT_EQ(extension.getExtensionMetrics(buffer.data(), &size), TRUE);
  ASSERT_EQ(size, needed);
  EXPECT_EQ(buffer.substr(size), std::string(16, '#')) << "no NUL or more past the text";
  const std::string text = buffer.substr(0, size);
  for (const char* gauge : {"multisoap_service_connections_open", "multisoap_service_connections_idle"}) {
    SCOPED_TRACE(gauge);
    EXPECT_THAT(text, HasSubstr(std::string("# TYPE ") + gauge + " gauge\n"));
    // The leading and trailing newlines pin the whole line: a value of 10 or a longer metric name
    // would not match. The value is 0 because this test sends no request.
    EXPECT_THAT(text, HasSubstr(std::string("\n") + gauge + " 0\n"));
  }
  EXPECT_EQ(text.back(), '\n');
}

// Only what comes from memory may run where the host cannot wait: the built-in files. A session, a
// service call or the file system may wait, and so may anything the host cannot name.
TEST_F(ExtensionLibraryTest, AnswersAtOnceNamesTheBuiltInFilesOnly) {
  LoadedExtension extension(library());
  ASSERT_NE(extension.answersAtOnce, nullptr);
  struct Case {
    const char* method;
    const char* pathInfo;
    bool atOnce;
  };
  // The method counts as well as the path: /JS/multisoap.js is expected TRUE for GET and FALSE for
  // POST.
  const Case cases[] = {
      {"GET", "/JS/multisoap.js", true},   {"HEAD", "/gfx/tp.gif", true},     {"GET", "/FAVICON.ICO", true},
      {"GET", "/JS/none.js", true},        // its 500 comes from memory too
      {"POST", "/JS/multisoap.js", false}, {"GET", "/start", false},        {"POST", "/EXEC", false},
      {"GET", "/FILES/a.txt", false},      {"GET", "/CACHE/x", false},      {"GET", "", false},
      {"GET", "/whatever", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.pathInfo);
    EXPECT_EQ(extension.answersAtOnce(c.method, c.pathInfo), c.atOnce ? TRUE : FALSE);
  }
  EXPECT_EQ(extension.answersAtOnce(nullptr, "/JS/multisoap.js"), FALSE);
  EXPECT_EQ(extension.answersAtOnce("GET", nullptr), FALSE);
}

TEST_F(ExtensionLibraryTest, The33rdConcurrentRequestIsRefusedAtOnce) {
  LoadedExtension extension(library());
  constexpr int kLimit = 32;
  // Held by pointer because a control block can be neither copied nor moved, and its address must
  // stay fixed while a thread uses it.
  std::vector<std::unique_ptr<FakeControlBlock>> held;
  std::vector<std::thread> threads;
  // Sized in advance, so each thread writes only its own element and the vector never reallocates
  // under them.
  std::vector<DWORD> results(kLimit, 0);
  for (int i = 0; i < kLimit; ++i) {
    held.push_back(std::make_unique<FakeControlBlock>("/JS/multisoap.js"));
    held.back()->holdWrites();
  }
  for (int i = 0; i < kLimit; ++i) {
    // The index is captured by value; by reference, a thread could read it after the loop had
    // moved on.
    threads.emplace_back([&, i] { results[i] = extension.httpExtensionProc(&held[i]->ecb()); });
  }
  // Only when all 32 requests are inside their header send are all places surely taken. Without
  // this wait the next request might still find one free.
  for (auto& request : held) ASSERT_TRUE(request->waitUntilWriting(std::chrono::seconds(10)));

  FakeControlBlock refused("/JS/multisoap.js");
  // This runs on the test's own thread and has no hold set, so it returns only because it is
  // refused: were it queued, nothing would ever release the 32 and the test would hang.
  EXPECT_EQ(extension.httpExtensionProc(&refused.ecb()), static_cast<DWORD>(HSE_STATUS_ERROR));
  EXPECT_EQ(refused.statusText(), "500 Maximum number of concurrent connections exceeded.  Please try again later");
  EXPECT_THAT(refused.body(), HasSubstr("Maximum number of concurrent connections exceeded.  Please try again later"));

  // Once one has ended, the next is served.
  held[0]->open();
  // The join shows that HttpExtensionProc has returned, not merely that the response went out, so
  // the place is free before the next request.
  threads[0].join();
  FakeControlBlock next("/JS/multisoap.js");
  EXPECT_EQ(extension.httpExtensionProc(&next.ecb()), static_cast<DWORD>(HSE_STATUS_SUCCESS));
  EXPECT_EQ(next.status(), 200);

  for (auto& request : held) request->open();
  // Starts at 1 because threads[0] was joined above, and joining a thread twice throws. The
  // results are read only after these joins.
  for (std::size_t i = 1; i < threads.size(); ++i) threads[i].join();
  for (DWORD result : results) EXPECT_EQ(result, static_cast<DWORD>(HSE_STATUS_SUCCESS));
  for (auto& request : held) EXPECT_EQ(request->status(), 200);
}

}  // namespace
}  // namespace multisoap::test
