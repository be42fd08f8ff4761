// Interoperability: Debian's python3-zeep, given nothing but a service path's WSDL URL, sets a value
// and reads it back through every path of demo-service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestServers.h"
#include "tests/servers/DemoServiceCalls.h"

namespace multisoap::test {
namespace {

// Debian's own interpreter: the one that sees Debian's python3-zeep (scripts/ensure-deps installs it).
constexpr char kPython[] = "/usr/bin/python3";
const std::string kScript = std::string(MULTISOAP_SOURCE_DIR) + "/tests/servers/DemoServiceZeep.py";

struct ScriptRun {
  int status = -1;
  std::string output;
};

ScriptRun runScript(const std::vector<std::string>& args) {
  ChildProcess script(kPython, args);
  for (int i = 0; i < 6000 && script.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ScriptRun run;
  run.status = script.stop();
  run.output = script.output();
  return run;
}

TEST(DemoServiceZeep, RoundTripsTextThroughEveryPath) {
  ASSERT_TRUE(std::filesystem::exists(kPython));
  ScriptRun probe = runScript({"-c", "import zeep"});
  ASSERT_EQ(probe.status, 0) << "python3-zeep is missing: run scripts/ensure-deps";

  DemoService service;
  for (const auto& path : kDemoServicePaths) {
    SCOPED_TRACE(path);
    const std::string text = "< & > \" ' " + path + " Grüße aus Köln, Straße — 日本語のテキストです";
    const std::string wsdlUrl = "http://127.0.0.1:" + std::to_string(service.port()) + path + "?wsdl";
    ScriptRun run = runScript({kScript, wsdlUrl, text});
    EXPECT_EQ(run.status, 0) << run.output;
    // What zeep sent is what the service holds, whichever path reads it.
    EXPECT_EQ(getValue(service.port(), kDemoServicePaths[0]), text);
  }
}

}  // namespace
}  // namespace multisoap::test
