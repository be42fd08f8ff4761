// The three folder settings: beside the library unless set, and the start-up that follows them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "extension/web/StateFolders.h"
#include "tests/web/RuntimeFixture.h"

namespace multisoap::test {
namespace {

namespace fs = std::filesystem;

// Checks how the three folder settings become paths and that a running extension keeps to them.
// The table test works on paths alone, with a library path that need not exist: each folder
// defaults to a place beside the library, and a setting moves one without touching the others.
// MovedFoldersTest skips the settings, fills StateFolders by hand, hands it over in StartUpOptions
// and looks on disk at what a start, two requests and an unload create and remove.
TEST(StateFolders, EachSettingMovesItsOwnFolderOnly) {
  const fs::path library = "/opt/ms/lib/multisoap.so";
  // Relative settings are resolved against this folder, so conf/t is expected as conf/t below it
  // and not below the library.
  const fs::path cwd = fs::current_path();
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    fs::path cache, errorFile, templates;
  };
  // Every row lists all three results, so a setting that moved the wrong folder would show. In the
  // tidied path the single dot goes, x and the two dots after it cancel out, and the trailing
  // slash is dropped, which leaves /var/lib/multisoap/Cache.
  const Case cases[] = {
      {"nothing set", {}, "/opt/ms/lib/Cache", "/opt/ms/lib/multisoap.err", "/opt/ms/lib/Templates"},
      {"empty values count as unset",
       {{"MULTISOAP_CACHE_FOLDER", ""}, {"MULTISOAP_ERROR_FILE", ""}, {"MULTISOAP_TEMPLATES_FOLDER", ""}},
       "/opt/ms/lib/Cache", "/opt/ms/lib/multisoap.err", "/opt/ms/lib/Templates"},
      {"cache folder", {{"MULTISOAP_CACHE_FOLDER", "/var/lib/multisoap/Cache"}},
       "/var/lib/multisoap/Cache", "/opt/ms/lib/multisoap.err", "/opt/ms/lib/Templates"},
      {"error file", {{"MULTISOAP_ERROR_FILE", "/var/lib/multisoap/multisoap.err"}},
       "/opt/ms/lib/Cache", "/var/lib/multisoap/multisoap.err", "/opt/ms/lib/Templates"},
      {"templates folder", {{"MULTISOAP_TEMPLATES_FOLDER", "/etc/multisoap"}},
       "/opt/ms/lib/Cache", "/opt/ms/lib/multisoap.err", "/etc/multisoap"},
      {"trailing slash and dots are tidied", {{"MULTISOAP_CACHE_FOLDER", "/var/lib/./multisoap/x/../Cache/"}},
       "/var/lib/multisoap/Cache", "/opt/ms/lib/multisoap.err", "/opt/ms/lib/Templates"},
      {"relative values count from the working directory", {{"MULTISOAP_TEMPLATES_FOLDER", "conf/t"}},
       "/opt/ms/lib/Cache", "/opt/ms/lib/multisoap.err", cwd / "conf" / "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StartupSettings settings = StartupSettings::from([&](const char* name) -> const char* {
      const auto found = c.settings.find(name);
      return found == c.settings.end() ? nullptr : found->second.c_str();
    });
    EXPECT_TRUE(settings.problems.empty());
    const StateFolders folders = StateFolders::from(library, settings);
    EXPECT_EQ(folders.library, "/opt/ms/lib");
    EXPECT_EQ(folders.cache, c.cache);
    EXPECT_EQ(folders.errorFile, c.errorFile);
    EXPECT_EQ(folders.templates, c.templates);
  }
}

class MovedFoldersTest : public RuntimeFixture {
 protected:
  // Starts from the folders beside the library, so that the library entry still names the
  // fixture's folder, and then replaces the other three.
  StartUpOptions moved() const {
    StartUpOptions options;
    StateFolders folders = StateFolders::besideLibrary(libraryPath());
    folders.cache = state_.path() / "Cache";
    folders.errorFile = state_.path() / "failures.err";
    folders.templates = state_.path() / "templates";
    options.folders = folders;
    return options;
  }
  // Kept apart from the fixture's own folder, so that a test can ask for that one to stay
  // completely empty.
  TempDir state_;
};

TEST_F(MovedFoldersTest, TheExtensionWritesOnlyWhereTheSettingsSay) {
  fs::create_directories(state_.path() / "templates");
  // The marker text exists only in this template, so a body starting with moved: proves that the
  // page came from the moved folder, with the message put in place of {%MESSAGE%}.
  writeFile(state_.path() / "templates" / "AppError.html", "moved:{%MESSAGE%}");
  startRuntime(moved());
  ASSERT_TRUE(runtime().serving());
  EXPECT_EQ(get("/start")->status(), 200);
  EXPECT_TRUE(fs::is_directory(state_.path() / "Cache"));
  EXPECT_EQ(get("/nonsense")->body(), "moved:Unrecognized Command: : NONSENSE:");
  // Nothing lands beside the library.
  EXPECT_TRUE(fs::is_empty(folder()));
  stopRuntime();
  EXPECT_FALSE(fs::exists(state_.path() / "Cache"));
}

TEST_F(MovedFoldersTest, AFailedStartGoesToTheMovedErrorFile) {
  writeFile(state_.path() / "Cache", "a file where the cache folder should be");
  startRuntime(moved());
  EXPECT_FALSE(runtime().serving());
  // The moved path has to be known before the cache folder is tried, or this failure would be
  // written beside the library.
  EXPECT_EQ(readFile(state_.path() / "failures.err"), "Error: Unable to create cache directory.\r\n");
  EXPECT_FALSE(fs::exists(folder() / "multisoap.err"));
}

}  // namespace
}  // namespace multisoap::test
