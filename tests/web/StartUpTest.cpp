// The start-up sequence, the run step's failures and the error file, and unloading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extension/web/HostErrors.h"
#include "extension/web/ServerControllerRegistry.h"
#include "app/uUserSessionClient1.h"
#include "tests/web/RuntimeFixture.h"

namespace multisoap::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Takes the runtime from load to unload and checks what each phase leaves behind: the order of the
// units, the failure text, the error file, the Cache folder and the live user sessions. Tests
// arrange files in the folder before startRuntime, because the start acts on what it finds there,
// and look again after stopRuntime. A failed start does not end the process: the layer still
// answers requests, each with the 500 that expectNoDataModules looks for.
class StartUpTest : public RuntimeFixture {
 protected:
  std::filesystem::path errorFile() const { return folder() / "multisoap.err"; }

  // Every kind of request gets the layer's own refusal.
  void expectNoDataModules() {
    // A session start, a command, a script and an empty path: the same refusal for all four shows
    // that it does not depend on the path.
    for (const char* path : {"/start", "/EXEC", "/JS/multisoap.js", ""}) {
      SCOPED_TRACE(path);
      FakeControlBlock request(path);
      EXPECT_EQ(call(request), static_cast<DWORD>(HSE_STATUS_ERROR));
      EXPECT_EQ(request.statusText(), "500 No data modules registered");
      EXPECT_THAT(request.body(), HasSubstr("No data modules registered"));
    }
  }
};

TEST_F(StartUpTest, UnitsInitialiseInTheFixedOrderAndFinaliseInReverse) {
  std::vector<std::string> names;
  for (const StartUpUnit& unit : applicationUnits()) names.push_back(unit.name);
  EXPECT_THAT(names, ElementsAre("ServerControllerClient1", "uIntf", "fMainClient1"));

  std::vector<std::string> log;
  StartUpOptions options;
  options.units.clear();
  // Each real unit is wrapped in one that logs and then calls through, so its registrations still
  // happen and the runtime can serve. The unit is captured by value because the loop variable is
  // gone when the runtime calls the lambdas; log is captured by reference and has to outlive
  // stopRuntime.
  for (StartUpUnit unit : applicationUnits()) {
    options.units.push_back({unit.name,
                             [&log, unit](const StartupSettings& settings) {
                               log.push_back("init " + unit.name);
                               unit.initialize(settings);
                             },
                             [&log, unit] {
                               log.push_back("final " + unit.name);
                               // A unit may come without a finalize step, hence the test before
                               // the call; the log line is written either way.
                               if (unit.finalize) unit.finalize();
                             }});
  }
  startRuntime(std::move(options));
  EXPECT_TRUE(runtime().serving());
  EXPECT_TRUE(serverControllerClassRegistered());
  stopRuntime();
  EXPECT_THAT(log, ElementsAre("init ServerControllerClient1", "init uIntf", "init fMainClient1",
                               "final fMainClient1", "final uIntf", "final ServerControllerClient1"));
  EXPECT_FALSE(serverControllerClassRegistered());
}

TEST_F(StartUpTest, SuccessfulStartWritesNoErrorFileAndUnloadRemovesTheCacheFolder) {
  ::testing::internal::CaptureStderr();
  startRuntime();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(runtime().serving());
  EXPECT_EQ(runtime().startFailure(), "");
  EXPECT_TRUE(std::filesystem::is_directory(folder() / "Cache"));
  EXPECT_FALSE(std::filesystem::exists(errorFile()));
  stopRuntime();
  EXPECT_FALSE(std::filesystem::exists(folder() / "Cache"));
}

TEST_F(StartUpTest, RunStepFailuresGoToTheErrorFile) {
  struct Case {
    const char* name;
    bool isLibrary;
    bool withServerController;
    bool cacheBlocked;
    std::string message;
  };
  const Case cases[] = {
      {"not a library", false, true, false, "ISAPI version must be a library."},
      {"no server controller", true, false, false, "No server controller is defined."},
      {"cache folder cannot be created", true, true, true, "Unable to create cache directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one folder, so each clears it first. remove_all copes with a folder, a plain
    // file or nothing at that path.
    std::filesystem::remove_all(folder() / "Cache");
    std::filesystem::remove(errorFile());
    // A plain file under the folder's name makes creating the directory fail whatever rights the
    // test runs with.
    if (c.cacheBlocked) writeFile(folder() / "Cache", "a file where the folder should be");
    // The registration lives outside the fixture. Left in place, a class from an earlier start
    // could stand in for the one the second row leaves out.
    unregisterServerControllerClass();
    StartUpOptions options;
    options.isLibrary = c.isLibrary;
    // Relies on the default units being the application's, with ServerControllerClient1 first, as
    // the order test checks.
    if (!c.withServerController) options.units.erase(options.units.begin());
    ::testing::internal::CaptureStderr();
    startRuntime(std::move(options));
    // The same line reaches stderr, and so the journal of a server that systemd runs.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "multisoap: Error: " + c.message + "\n");
    EXPECT_FALSE(runtime().serving());
    EXPECT_EQ(runtime().startFailure(), c.message);
    EXPECT_EQ(readFile(errorFile()), "Error: " + c.message + "\r\n");
    expectNoDataModules();
    stopRuntime();
    // A controller that never set up its cache folder does not remove what is there.
    EXPECT_EQ(std::filesystem::is_regular_file(folder() / "Cache"), c.cacheBlocked);
  }
}

TEST_F(StartUpTest, ErrorFileKeepsItsContentAndGainsALinePerFailedStart) {
  writeFile(errorFile(), "earlier\r\n");
  writeFile(folder() / "Cache", "blocks the cache folder");
  // Two loads with the same failure show that the file is appended to and that a repeated message
  // is not merged.
  for (int load = 0; load < 2; ++load) {
    startRuntime();
    EXPECT_FALSE(runtime().serving());
    stopRuntime();
  }
  EXPECT_EQ(readFile(errorFile()),
            "earlier\r\nError: Unable to create cache directory.\r\nError: Unable to create cache directory.\r\n");
}

TEST_F(StartUpTest, UnloadEndsIdleSessionsWithTheirUserSessions) {
  startRuntime();
  // The count covers the whole process, so the test compares differences: before + 3 after three
  // starts, and before again once unloading has ended them.
  const long before = TUserSession::liveCount();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/start")->status(), 200);
  EXPECT_EQ(TUserSession::liveCount(), before + 3);
  stopRuntime();
  EXPECT_EQ(TUserSession::liveCount(), before);
}

}  // namespace
}  // namespace multisoap::test
