// What the two programs say of themselves: --version, and --help beside the man page written for
// each, so that neither leaves out an option, an environment variable or an exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestServers.h"
#include "tests/servers/ExtensionHostHarness.h"

namespace multisoap::test {
namespace {

const std::filesystem::path kSource = MULTISOAP_SOURCE_DIR;

struct Program {
  std::string name;
  std::string path;
};
const Program kPrograms[] = {{"extension-host", MULTISOAP_EXTENSION_HOST_PATH},
                             {"demo-service", MULTISOAP_DEMO_SERVICE_PATH}};

struct Output {
  int exitCode = -1;
  std::string out;
  std::string err;
};

Output runToEnd(const std::string& program, const std::vector<std::string>& args) {
  ChildProcess child(program, args);
  Output output;
  for (int i = 0; i < 2000 && child.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  output.exitCode = child.stop();
  output.out = child.output();
  output.err = child.errorOutput();
  return output;
}

// The first group of every match of pattern in text, one line at a time.
std::set<std::string> matches(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  std::set<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, re)) found.insert(m[1]);
  }
  return found;
}

// What a command prints when run by the shell, trailing newline removed; empty when it fails.
std::string shellOutput(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string text;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) text += chunk;
  if (pclose(pipe) != 0) return "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(ProgramDocumentation, VersionNamesTheProjectVersionAndTheGitCommit) {
  // Built from git when this checkout has git of its own and git runs here.
  const std::string git = "git -C '" + kSource.string() + "' ";
  const bool fromGit = std::filesystem::exists(kSource / ".git") && !shellOutput(git + "rev-parse HEAD 2>/dev/null").empty();
  static const std::regex line(R"(([a-z-]+) ([0-9.]+)(?: \(git ([A-Za-z0-9._+-]+?)(-dirty)?\))?\n)");
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const Output run = runToEnd(program.path, {"--version"});
    EXPECT_EQ(run.exitCode, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.out, m, line)) << run.out;
    EXPECT_EQ(m[1], program.name);
    EXPECT_EQ(m[2], MULTISOAP_PROJECT_VERSION);
    EXPECT_EQ(m[3].matched, fromGit) << run.out;
    // What git described is a commit of this checkout (the build's, which later commits may follow).
    if (m[3].matched) {
      EXPECT_FALSE(shellOutput(git + "rev-parse --verify -q '" + m[3].str() + "^{commit}'").empty()) << run.out;
    }
  }
}

// A source without git of its own (a tarball, even one unpacked inside another checkout) builds
// with the version alone.
TEST(ProgramDocumentation, ABuildWithoutGitHasTheVersionAlone) {
  TempDir dir;
  const auto header = dir.path() / "BuildVersion.h";
  const std::string command = std::string("'") + MULTISOAP_CMAKE_COMMAND + "' -DSOURCE_DIR='" + dir.path().string() +
                              "' -DOUTPUT='" + header.string() + "' -DPROJECT_VERSION=9.8.7 -P '" +
                              (kSource / "cmake" / "BuildVersion.cmake").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string text = readText(header);
  EXPECT_NE(text.find("#define MULTISOAP_PROJECT_VERSION \"9.8.7\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("#define MULTISOAP_GIT_DESCRIBE \"\"\n"), std::string::npos) << text;
}

TEST(ProgramDocumentation, HelpAndManPageDocumentTheSameOptionsVariablesAndExitCodes) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const Output help = runToEnd(program.path, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    const std::string man = readText(kSource / "deploy" / "man" / (program.name + ".1.in"));
    ASSERT_FALSE(man.empty());

    // Options: an explaining line each in --help, a .TP entry each in the man page, and every one
    // that the usage lines name among them.
    const std::set<std::string> helpOptions = matches(help.out, R"(^  (--[a-z][a-z-]*))");
    std::set<std::string> manOptions;
    for (const std::string& escaped : matches(man, R"(^\.BI? (\\-\\-[a-z][a-z\\-]*))"))
      manOptions.insert(std::regex_replace(escaped, std::regex(R"(\\-)"), "-"));
    EXPECT_EQ(helpOptions, manOptions);
    // The usage lines: everything before the first blank line or line indented by two.
    std::string usage;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line) && !std::regex_search(line, std::regex(R"(^(  \S|$))"));)
      usage += line + "\n";
    for (const std::string& option : matches(std::regex_replace(usage, std::regex(R"(\s+)"), "\n"),
                                             R"(^\[?(--[a-z][a-z-]*))"))
      EXPECT_TRUE(helpOptions.contains(option)) << option << " is named but not explained";
    // Each documented option is one the program takes.
    for (const std::string& option : helpOptions) {
      const Output run = runToEnd(program.path, {option});
      EXPECT_EQ(run.err.find("unknown argument"), std::string::npos) << option;
    }

    // Environment variables: the same in both, and every one the program or the extension reads.
    const std::set<std::string> helpVariables = matches(help.out, R"(^  (MULTISOAP_[A-Z_]+))");
    EXPECT_EQ(helpVariables, matches(man, R"(^\.B (MULTISOAP_[A-Z_]+))"));
    std::set<std::string> read;
    std::vector<std::filesystem::path> sources;
    const std::filesystem::path own = kSource / "servers" / program.name;
    for (const auto& entry : std::filesystem::directory_iterator(own)) sources.push_back(entry.path());
    if (program.name == "extension-host") sources.push_back(kSource / "extension" / "web" / "StartupSettings.cpp");
    for (const auto& source : sources) read.merge(matches(readText(source), R"#("(MULTISOAP_[A-Z_]+)")#"));
    EXPECT_EQ(helpVariables, read);

    EXPECT_EQ(matches(help.out, R"(^ +([0-9])  )"), (std::set<std::string>{"0", "1", "2"}));
    const std::string exitSection = man.substr(man.find(".SH \"EXIT STATUS\""));
    EXPECT_EQ(matches(exitSection, R"(^\.B ([0-9])$)"), (std::set<std::string>{"0", "1", "2"}));
  }
}

}  // namespace
}  // namespace multisoap::test
