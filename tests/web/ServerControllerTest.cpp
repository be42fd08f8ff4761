/*
 * Checks a TServerController from construction to destruction: the settings it holds, which of
 * them startup values replace, the handler it installs for new sessions, and the cache folder it
 * creates in setUp and removes when destroyed. The tests build it on a temporary folder and a
 * clock that stands still. Those that use the session list, the error page or the cache folder
 * call setUp with a page factory first. The last test creates the controller through the class
 * registry instead of naming its type.
 */
#include "app/ServerControllerClient1.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "extension/web/HostErrors.h"
#include "extension/web/ServerControllerRegistry.h"
#include "app/uUserSessionClient1.h"
#include "extension/controls/AppForm.h"
#include "tests/support/TestServers.h"

namespace multisoap {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;

// Time stands still at the moment the fixture is built, so nothing here can time out while a test
// runs.
class FixedClock : public Clock {
 public:
  time_point now() const override { return now_; }
  time_point now_ = std::chrono::system_clock::now();
};

// A type of its own, so that a dynamic_cast can prove a session's page came from the factory
// below.
class TestPage : public TAppForm {};

MainPageFactory testPages() {
  return [] { return std::unique_ptr<TAppForm>(std::make_unique<TestPage>()); };
}

// Run through classifyBrowser below; the browser type it yields must be one that is given a page.
constexpr const char* kChromium =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";

class ServerControllerTest : public ::testing::Test {
 protected:
  // The library file itself is never created; its path just fixes the folder in which Cache is
  // expected.
  StateFolders folders() const { return StateFolders::besideLibrary(dir_.path() / "multisoap.so"); }
  test::TempDir dir_;
  FixedClock clock_;
};

// Pins the stored values one by one, so a changed default shows up here by name.
TEST_F(ServerControllerTest, HoldsTheStoredSettings) {
  const TServerController controller(folders(), clock_);
  const ServerControllerSettings& s = controller.settings();
  EXPECT_FALSE(s.Held.AuthBeforeNewSession);
  EXPECT_FALSE(s.AllowSubFolders);
  EXPECT_EQ(s.Held.AppName, "multisoap");
  EXPECT_EQ(s.CacheExpiry, 2);
  EXPECT_EQ(s.ComInitialization, TComInitialization::ciMultiThreaded);
  EXPECT_FALSE(s.Held.CompressionEnabled);
  EXPECT_EQ(s.Held.CompressionLevel, 6);
  EXPECT_EQ(s.Description, "multisoap SOAP client");
  EXPECT_FALSE(s.Held.EnableImageToolbar);
  EXPECT_EQ(s.Held.ExceptionDisplayMode, TExceptionDisplayMode::smAlert);
  EXPECT_EQ(s.ExecCmd, "EXEC");
  EXPECT_FALSE(s.Held.HistoryEnabled);
  EXPECT_EQ(s.Held.InternalFilesURL, "/");
  EXPECT_TRUE(s.Browser32.Netscape4As32);
  EXPECT_TRUE(s.Browser32.Netscape6As32);
  EXPECT_TRUE(s.Browser32.IExplorer4As32);
  EXPECT_EQ(s.Held.Port, 5004);
  EXPECT_FALSE(s.Held.ReEntryAutoCreateSession);
  EXPECT_TRUE(s.RestrictIPs);
  EXPECT_EQ(s.Held.ServerResizeTimeout, 0);
  EXPECT_EQ(s.Held.SessionTrackingMethod, TSessionTrackingMethod::tmCookie);
  EXPECT_TRUE(s.ShowResyncWarning);
  EXPECT_EQ(s.SessionTimeout, 10);
  EXPECT_EQ(s.StartCmd, "start");
  // Compared as a set, so the order in which the browsers are listed does not matter.
  EXPECT_EQ(s.Held.SupportedBrowsers, (std::set<TBrowserType>{TBrowserType::brIE, TBrowserType::brNetscape7,
                                                          TBrowserType::brOpera, TBrowserType::brNetscape6}));
  EXPECT_EQ(s.Held.NonSSLRequest, TNonSSLRequest::nsAccept);
  EXPECT_EQ(s.Held.SSLPort, 0);
  EXPECT_EQ(s.Held.ThreadPoolSize, 32);  // and the layer's cap is the same one number
  EXPECT_EQ(kMaxConcurrentRequests, 32u);
  EXPECT_EQ(s.Held.UnknownBrowserAction, TUnknownBrowserAction::ubReject);
  EXPECT_EQ(s.Held.Version, "7.0.13");
  EXPECT_TRUE(static_cast<bool>(controller.OnNewSession));
}

TEST_F(ServerControllerTest, EveryHtml40BrowserIsSupported) {
  const TServerController controller(folders(), clock_);
  // The types are listed by hand: a new TBrowserType has to be added here to be covered.
  for (TBrowserType type : {TBrowserType::brIE, TBrowserType::brIE4, TBrowserType::brNetscape4,
                            TBrowserType::brNetscape6, TBrowserType::brNetscape7, TBrowserType::brOpera,
                            TBrowserType::brWAP, TBrowserType::brOther}) {
    SCOPED_TRACE(browserTypeName(type));
    // The class depends on the stored Browser32 flags, so changing a flag can move a type into
    // html40 and make it subject to this check. Types of other classes pass unchecked.
    if (clientClassOf(type, controller.settings().Browser32) == TClientClass::html40) {
      EXPECT_EQ(controller.settings().Held.SupportedBrowsers.count(type), 1u);
    }
  }
}

TEST_F(ServerControllerTest, StartupSettingsOverrideOnlyWhatTheyGive) {
  {
    // Each value differs from the stored one checked further down (250 ms against 60,000 ms, 7
    // sessions against 100,000), so an override that was ignored cannot pass.
    StartupSettings startup;
    startup.expiryInterval = milliseconds(250);
    startup.cacheCleanInterval = milliseconds(125);
    startup.maxSessions = 7;
    startup.maxSessionsPerClient = 3;
    startup.trustedProxies = TrustedProxies::parse("127.0.0.1");
    const TServerController controller(folders(), clock_, startup);
    EXPECT_EQ(controller.settings().ExpiryInterval, milliseconds(250));
    EXPECT_EQ(controller.settings().CacheCleanInterval, milliseconds(125));
    EXPECT_EQ(controller.settings().MaxSessions, 7u);
    EXPECT_EQ(controller.settings().MaxSessionsPerClient, 3u);
    EXPECT_TRUE(controller.settings().TrustedProxyList.trusts("127.0.0.1"));
  }
  // Built without startup settings after the first controller is gone: the stored values must show
  // again, so an override belongs to one controller and does not leak into the next.
  const TServerController controller(folders(), clock_);
  EXPECT_EQ(controller.settings().ExpiryInterval, milliseconds(60'000));
  EXPECT_EQ(controller.settings().CacheCleanInterval, milliseconds(15'000));
  EXPECT_EQ(controller.settings().MaxSessions, 100'000u);
  EXPECT_EQ(controller.settings().MaxSessionsPerClient, 1'000u);
  EXPECT_TRUE(controller.settings().TrustedProxyList.empty());
}

TEST_F(ServerControllerTest, NewSessionHandlerGivesTheSessionItsUserSession) {
  const TServerController controller(folders(), clock_);
  // The count is shared by all TUserSession objects in the process, so the test compares against a
  // starting value rather than zero.
  const long before = TUserSession::liveCount();
  {
    TWebSession session("0123456789abcdef0123456789abcdef", clock_.now(), "127.0.0.1", TBrowserType::brNetscape7,
                        minutes(10), dir_.path() / "session");
    std::unique_ptr<TAppForm> mainForm;
    controller.OnNewSession(session, mainForm);
    // The handler fills the data slot but leaves the page to the factory given to setUp.
    EXPECT_EQ(mainForm, nullptr);
    EXPECT_NE(dynamic_cast<TUserSession*>(session.data()), nullptr);
    EXPECT_EQ(TUserSession::liveCount(), before + 1);
  }
  // The session owned its data object, so leaving the block has destroyed both.
  EXPECT_EQ(TUserSession::liveCount(), before);
}

TEST_F(ServerControllerTest, CacheFolderLivesAsLongAsTheController) {
  const auto cache = dir_.path() / "Cache";
  {
    TServerController controller(folders(), clock_);
    controller.setUp(testPages());
    EXPECT_EQ(controller.cacheFolder(), cache);
    ASSERT_TRUE(std::filesystem::is_directory(cache));
    // A folder with contents: removal in the destructor has to be recursive to succeed.
    std::filesystem::create_directories(cache / "session1");
    std::ofstream(cache / "session1" / "file.tmp") << "x";
    // The error page names the application by its stored description.
    EXPECT_NE(controller.errorPage().render("m").find("<title>multisoap SOAP client Error</title>"),
              std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(cache));

  // A folder left over from an earlier run is taken over.
  std::filesystem::create_directories(cache);
  {
    TServerController controller(folders(), clock_);
    EXPECT_NO_THROW(controller.setUp(testPages()));
  }
  EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST_F(ServerControllerTest, CacheFolderThatCannotBeCreatedFailsTheSetUp) {
  struct Case {
    const char* name;
    std::filesystem::path libraryFolder;
  };
  // A regular file under the folder's name makes creating the directory fail. In the second case
  // the parent is missing, and setUp is expected to fail rather than create the parent too.
  std::ofstream(dir_.path() / "Cache") << "a file in the way";
  const Case cases[] = {
      {"a file named Cache", dir_.path()},
      {"library folder missing", dir_.path() / "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block destroys the controller before the final check, so that its destructor has
      // had its chance to remove the file.
      TServerController controller(StateFolders::besideLibrary(c.libraryFolder / "multisoap.so"), clock_);
      try {
        controller.setUp(testPages());
        ADD_FAILURE() << "set-up succeeded";
      } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "Unable to create cache directory.");
      }
    }
  }
  // What stood in the way is not the controller's to remove.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.path() / "Cache"));
}

TEST_F(ServerControllerTest, SessionListFollowsTheSettings) {
  TServerController controller(folders(), clock_);
  controller.setUp(testPages());
  const ClientInfo client{"127.0.0.1", classifyBrowser(kChromium)};
  // Kept outside the block because the lease has to end before the key can be bound again; a
  // session still in use is refused.
  std::string key;
  {
    SessionLease lease = controller.sessions().start(client);
    key = lease.key();
    EXPECT_EQ(lease.session().timeout(), minutes(10));
    EXPECT_NE(dynamic_cast<TUserSession*>(lease.session().data()), nullptr);
    EXPECT_NE(dynamic_cast<TestPage*>(lease.session().page()), nullptr);
  }
  // RestrictIPs reached the list.
  try {
    controller.sessions().bind(key, {"127.0.0.2", client.browser});
    ADD_FAILURE() << "bound from another address";
  } catch (const EHostError& e) {
    EXPECT_EQ(e.message(), host_errors::ipMismatch().message());
  }
  EXPECT_NO_THROW(controller.sessions().bind(key, client));

  // Browser32 reached the list: an HTML 3.2 browser gets no page.
  try {
    controller.sessions().start({"127.0.0.1", TBrowserType::brNetscape4});
    ADD_FAILURE() << "Netscape 4 got a page";
  } catch (const EHostError& e) {
    EXPECT_EQ(e.message(), "Device not supported");
    // The refusal goes out with status 200, not as an error status.
    EXPECT_EQ(e.status(), 200);
  }
}

TEST_F(ServerControllerTest, RegistersItsClass) {
  // The registration is shared by the whole process, so its state is noted here and put back at
  // the end; otherwise the outcome of other tests could depend on the order they run in.
  const bool wasRegistered = serverControllerClassRegistered();
  unregisterServerControllerClass();
  EXPECT_FALSE(serverControllerClassRegistered());
  initializeServerControllerClient1();
  // An ASSERT, because creating a controller below makes sense only with a class registered.
  ASSERT_TRUE(serverControllerClassRegistered());
  const std::unique_ptr<TServerControllerBase> controller = createServerController(folders(), clock_);
  ASSERT_NE(dynamic_cast<TServerController*>(controller.get()), nullptr);
  EXPECT_EQ(controller->settings().Held.AppName, "multisoap");
  if (!wasRegistered) unregisterServerControllerClass();
}

}  // namespace
}  // namespace multisoap
