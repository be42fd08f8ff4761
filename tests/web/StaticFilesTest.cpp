// Static files from "Files" beside the library and from the cache folder: names that would leave
// the folder are answered 404 with no body.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extension/web/StaticFiles.h"
#include "tests/web/RuntimeFixture.h"

namespace multisoap::test {
namespace {

using ::testing::HasSubstr;

// Fills a folder with plain files, a sub-folder, links leading out and a named pipe, then asks for
// them through the running extension. FILES and FILESNC read the same folder and differ in whether
// the answer may be cached; CACHE reads the cache folder. Names that do not lead to a regular file
// directly in the folder get one bare 404, so a refused name looks like a missing one. The last
// test calls openStaticFile directly, because only there can sub-folders be allowed.
class StaticFilesTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(folder() / "Files" / "sub");
    fs::create_directories(folder() / "outside");
    writeFile(folder() / "Files" / "hello.txt", "hello files");
    writeFile(folder() / "Files" / "sub" / "inner.txt", "inner");
    writeFile(folder() / "secret.txt", "secret beside the library");
    writeFile(folder() / "outside" / "secret.txt", "secret outside");
    // Both link targets exist and are readable, so a 404 for them shows that the link itself is
    // refused, not that its target is missing.
    fs::create_symlink(folder() / "secret.txt", folder() / "Files" / "link.txt");
    fs::create_directory_symlink(folder() / "outside", folder() / "Files" / "linkdir");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so an
    // ordinary open would hang the request.
    ASSERT_EQ(::mkfifo((folder() / "Files" / "pipe").c_str(), 0600), 0);
    startRuntime();
    ASSERT_TRUE(runtime().serving());
    // Written after the start, because it is the start that sets up the Cache folder.
    writeFile(folder() / "Cache" / "cached.txt", "from the cache");
  }
};

TEST_F(StaticFilesTest, ServesFilesOfTheFolderItself) {
  struct Case {
    const char* path;
    const char* body;
    bool cacheable;
  };
  const Case cases[] = {
      {"/FILES/hello.txt", "hello files", true},
      {"/files/hello.txt", "hello files", true},
      {"/FILESNC/hello.txt", "hello files", false},
      {"/CACHE/cached.txt", "from the cache", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = get(c.path);
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->body(), c.body);
    EXPECT_EQ(response->header("Content-Type").value_or(""), "text/plain; charset=utf-8");
    EXPECT_EQ(response->header("Expires").has_value(), c.cacheable);
    EXPECT_EQ(response->header("Pragma").has_value(), !c.cacheable);
  }
}

TEST_F(StaticFilesTest, NamesLeavingTheFolderAre404WithoutBody) {
  // Several names reach an existing file once decoded: %2e%2e%2fsecret.txt becomes ../secret.txt,
  // and a C string made from hello.txt%00.png would end at hello.txt. sub/inner.txt exists too,
  // but these requests do not go into sub-folders.
  const char* paths[] = {
      "/FILES/missing.txt",         "/FILES/",
      "/FILES",                     "/FILES/.",
      "/FILES/..",                  "/FILES/../secret.txt",
      "/FILES//etc/passwd",         "/FILES/%2e%2e%2fsecret.txt",
      "/FILES/..%2Fsecret.txt",     "/FILES/..%2fsecret.txt",
      "/FILES/..%5Csecret.txt",     "/FILES/..\\secret.txt",
      "/FILES/hello.txt%00.png",    "/FILES/sub/inner.txt",
      "/FILES/link.txt",            "/FILES/linkdir/secret.txt",
      "/FILES/pipe",                "/FILESNC/../secret.txt",
      "/CACHE/../secret.txt",       "/CACHE/../Files/hello.txt",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto response = get(path);
    EXPECT_EQ(response->statusText(), "404 Not Found");
    EXPECT_EQ(response->body(), "");
    EXPECT_FALSE(response->header("Content-Type"));
  }
}

TEST(OpenStaticFile, SubFoldersOnlyWhenAllowedAndNeverThroughLinks) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.path() / "sub");
  fs::create_directories(dir.path() / "elsewhere");
  writeFile(dir.path() / "sub" / "a.png", "png");
  writeFile(dir.path() / "elsewhere" / "b.txt", "b");
  // The link sits in the middle of the path and b.txt behind it is a regular file, so checking
  // only the last part of the name would let it through.
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "sub" / "jump");

  auto allowed = openStaticFile(dir.path(), "sub/a.png", true);
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->size, 3u);
  EXPECT_EQ(allowed->contentType, "image/png");
  EXPECT_FALSE(openStaticFile(dir.path(), "sub/a.png", false));
  EXPECT_FALSE(openStaticFile(dir.path(), "sub/jump/b.txt", true));
  // The file system would resolve the doubled slash and the single dot to the same a.png; such
  // names are refused all the same.
  EXPECT_FALSE(openStaticFile(dir.path(), "sub//a.png", true));
  EXPECT_FALSE(openStaticFile(dir.path(), "sub/./a.png", true));
  // A root folder that does not exist gives an empty result like a missing file, not an exception.
  EXPECT_FALSE(openStaticFile(dir.path() / "missing", "a.png", false));
}

}  // namespace
}  // namespace multisoap::test
