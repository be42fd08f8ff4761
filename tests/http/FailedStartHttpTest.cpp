// A start-up that failed shows where an operator looks: stderr (the journal), /healthz (the
// balancer) and /metrics, while the pages still get the layer's refusal.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

HttpResponse get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return httpExchange(request);
}

// The value of the sample line "name value" in an exposition; -1 when missing.
double sample(const std::string& exposition, const std::string& name) {
  const std::size_t at = exposition.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stod(exposition.substr(at + name.size() + 2));
}

TEST(FailedStartHttp, HealthMetricsAndStderrTellOfIt) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    int health;
    std::string healthBody;
    double up;
    int startStatus;
  };
  const Case cases[] = {
      {"a cache folder whose parent is missing", {{"MULTISOAP_CACHE_FOLDER", "/nonexistent/dir/Cache"}}, 503,
       "Extension failed to start: Unable to create cache directory.\n", 0, 500},
      {"a start that succeeds", {}, 200, "OK\n", 1, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtensionHostOptions options;
    options.env = c.env;
    ExtensionHost host(options);

    const HttpResponse health = get(host.baseUrl() + "/healthz");
    EXPECT_EQ(health.status, c.health);
    EXPECT_EQ(health.body, c.healthBody);
    const HttpResponse metrics = get(host.baseUrl() + "/metrics");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_EQ(sample(metrics.body, "multisoap_extension_up"), c.up) << metrics.body;

    Browser browser;
    const HttpResponse start = browser.get(host.url("start"));
    EXPECT_EQ(start.status, c.startStatus);
    const bool refused = start.body.find("No data modules registered") != std::string::npos;
    EXPECT_EQ(refused, c.startStatus == 500) << start.body;

    const std::string err = host.process().errorOutput();
    const bool told = err.find("multisoap: Error: Unable to create cache directory.\n") != std::string::npos;
    EXPECT_EQ(told, c.up == 0) << err;
  }
}

}  // namespace
}  // namespace multisoap::test
