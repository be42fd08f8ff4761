// The client against the real demonstration service: values survive the trip through any endpoint.
#include <gtest/gtest.h>

#include "extension/soap/SoapClient.h"
#include "extension/soap/SoapErrors.h"
#include "tests/soap/ServiceFixture.h"
#include "tests/support/TestServers.h"

namespace multisoap {
namespace {

// Each test gets its own service and client. Members are destroyed in reverse order, so the client
// goes before the service it talks to.
class DemoServiceRoundTripTest : public test::ApartmentTest {
 protected:
  std::string endpoint(const char* path) const { return "http://" + service.hostAndPort() + path; }

  test::DemoService service;
  TSoapClient client;
};

TEST_F(DemoServiceRoundTripTest, ValueSetAtOneEndpointIsReadAtEveryOther) {
  const char* paths[] = {"/demos/soap/location1/IMyInterface", "/demos/soap/location2/subdir1/IMyInterface",
                         "/demos/soap/some/other/url/IMyInterface"};
  // These values cover characters that XML must escape, the empty string, outer blanks, UTF-8
  // sequences of two, three and four bytes, and a CR LF pair, which an XML parser turns into a
  // single line feed unless the CR is sent as a character reference.
  const std::string values[] = {"abc", "a<b&c \"quoted\" 'single' >", "", "  blanks  ",
                                "\xD0\x96\xE6\xBC\xA2\xF0\x9F\x98\x80", "line\r\nbreak\ttab"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    client.setURL(endpoint(paths[0]));
    client.asIMyInterface()->SetValue(value);
    // The value was set through the first path only, so reading it at the other two shows that all
    // three share one value.
    for (const char* path : paths) {
      client.setURL(endpoint(path));
      EXPECT_EQ(client.asIMyInterface()->GetValue(), value) << path;
    }
  }
}

TEST_F(DemoServiceRoundTripTest, UnknownPathIsAnHttpError) {
  const std::string url = endpoint("/demos/soap/nowhere/IMyInterface");
  client.setURL(url);
  // Caught by hand because both the status and the message are examined.
  try {
    client.asIMyInterface()->GetValue();
    ADD_FAILURE() << "no exception";
  } catch (const ESoapHttpError& e) {
    EXPECT_EQ(e.statusCode(), 404);
    EXPECT_NE(e.message().find("(404) - '" + url + "'"), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace multisoap
