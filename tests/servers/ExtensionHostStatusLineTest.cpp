// The status line the host writes for the status text an extension gives: its code and reason
// phrase, the standard phrase where it gives none, and nothing in it that could end the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/http/ExtensionRawHttp.h"
#include "tests/servers/ExtensionHostHarness.h"

namespace multisoap::test {
namespace {

std::vector<std::string> headLines(const std::string& head) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= head.size();) {
    const std::size_t end = std::min(head.find("\r\n", at), head.size());
    lines.push_back(head.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST(ExtensionHostStatusLine, CarriesTheExtensionsPhraseCleanedAndCut) {
  EchoHost host;
  struct Case {
    const char* name;
    std::string target;  // below the mount; /reason?TEXT sends TEXT as the status
    std::string statusLine;
  };
  const Case cases[] = {
      {"code and phrase", "/reason?500%20Server%20error", "HTTP/1.1 500 Server error"},
      {"a phrase of its own for a success", "/reason?200%20Fine%20thanks", "HTTP/1.1 200 Fine thanks"},
      {"inner spaces as given", "/reason?500%20Try%20again.%20%20Later", "HTTP/1.1 500 Try again.  Later"},
      {"a code alone", "/reason?404", "HTTP/1.1 404 Not Found"},
      {"a code and spaces", "/reason?503%20%20%20", "HTTP/1.1 503 Service Unavailable"},
      {"a code without a standard phrase", "/reason?299", "HTTP/1.1 299 Success"},
      {"control characters", "/reason?500%20Bad%01%7F%09thing%00", "HTTP/1.1 500 Badthing"},
      {"only control characters", "/reason?500%20%0D%0A", "HTTP/1.1 500 Internal Server Error"},
      {"a long phrase", "/reason?200%20" + std::string(300, 'a'), "HTTP/1.1 200 " + std::string(256, 'a')},
      {"the control block's code without a head", "/status-code", "HTTP/1.1 202 Accepted"},
      {"the older call", "/legacy", "HTTP/1.1 404 Nothing Here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawReply reply = rawGet(host.port(), "/multisoap" + c.target);
    EXPECT_EQ(reply.statusLine(), c.statusLine) << reply.head;
  }
}

// CR LF in the status text would end the status line and start a header field of the extension's
// choosing, or end the head early and make the rest a body.
TEST(ExtensionHostStatusLine, ALineEndInTheStatusTextDoesNotSplitTheHead) {
  EchoHost host;
  for (const char* injected : {"%0D%0AX-Injected:%20yes", "%0D%0A%0D%0AHTTP/1.1%20200%20OK", "%0AX-Injected:%20yes"}) {
    SCOPED_TRACE(injected);
    const RawReply reply = rawGet(host.port(), std::string("/multisoap/reason?500%20Server%20error") + injected);
    const std::vector<std::string> lines = headLines(reply.head);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("HTTP/1.1 500 Server error", 0), 0u) << reply.head;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(':'), std::string::npos) << "not a header field: " << lines[i];
      EXPECT_NE(lines[i].rfind("X-Injected", 0), 0u) << reply.head;
    }
    EXPECT_EQ(reply.body, "reason");
  }
}

}  // namespace
}  // namespace multisoap::test
