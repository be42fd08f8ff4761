/*
 * Checks the verdict of sentByOwnPage on facts about a request: its Origin and Sec-Fetch-Site
 * values, whether it came over TLS, and its host. The first test runs a table in which each row
 * fills a fresh facts object, so no row inherits another's values. The second leaves the host
 * unset and changes the server port between two calls on one object.
 */
#include "extension/web/SubmissionOrigin.h"

#include <gtest/gtest.h>

namespace multisoap {
namespace {

TEST(SubmissionOrigin, OnlyThePagesOwnOriginOrNoneAtAllPasses) {
  // An empty optional stands for a header that was not sent, which differs from a header sent
  // empty: the row "empty" must fail, while the row with neither header passes.
  struct Case {
    const char* name;
    std::optional<std::string> origin;
    std::optional<std::string> fetchSite;
    bool https;
    std::string host;
    bool passes;
  };
  const std::string host = "127.0.0.1:8080";
  // A default port equals no port in either direction: https with site.example:443 as host matches
  // an Origin without a port, and http with :80 in the Origin matches a host without one. Without
  // an Origin, Sec-Fetch-Site decides: same-origin and none pass; same-site, cross-site and a
  // joined list fail.
  const Case cases[] = {
      {"own origin", "http://127.0.0.1:8080", std::nullopt, false, host, true},
      {"own origin, letters in other case", "HTTP://Site.Example:8080", std::nullopt, false, "site.example:8080", true},
      {"own origin with Sec-Fetch-Site same-origin", "http://127.0.0.1:8080", "same-origin", false, host, true},
      {"another port of the same host", "http://127.0.0.1:9090", std::nullopt, false, host, false},
      {"another host", "http://evil.example", std::nullopt, false, host, false},
      {"same host and port, other scheme", "https://127.0.0.1:8080", std::nullopt, false, host, false},
      {"a plain page posting to TLS", "http://site.example", std::nullopt, true, "site.example", false},
      {"an opaque origin", "null", std::nullopt, false, host, false},
      {"empty", "", std::nullopt, false, host, false},
      {"two origins joined", "http://127.0.0.1:8080, http://evil.example", std::nullopt, false, host, false},
      {"with a path", "http://127.0.0.1:8080/multisoap", std::nullopt, false, host, false},
      {"with user info", "http://evil.example@127.0.0.1:8080", std::nullopt, false, host, false},
      {"default port written in Host", "https://site.example", std::nullopt, true, "site.example:443", true},
      {"default port written in Origin", "http://site.example:80", std::nullopt, false, "site.example", true},
      {"IPv6", "http://[::1]:8080", std::nullopt, false, "[::1]:8080", true},
      {"IPv6, another port", "http://[::1]:8081", std::nullopt, false, "[::1]:8080", false},
      {"no Origin, Sec-Fetch-Site cross-site", std::nullopt, "cross-site", false, host, false},
      {"no Origin, Sec-Fetch-Site same-site", std::nullopt, "same-site", false, host, false},
      {"no Origin, Sec-Fetch-Site same-origin", std::nullopt, "same-origin", false, host, true},
      {"no Origin, Sec-Fetch-Site none (typed by the user)", std::nullopt, "none", false, host, true},
      {"no Origin, Sec-Fetch-Site joined", std::nullopt, "same-origin, Cross-Site", false, host, false},
      {"neither header: an old client", std::nullopt, std::nullopt, false, host, true},
  };
  for (const Case& c : cases) {
    // Puts the row's name into a failure message, since all rows fail at the same EXPECT_EQ.
    SCOPED_TRACE(c.name);
    SubmissionOriginFacts facts;
    facts.origin = c.origin;
    facts.fetchSite = c.fetchSite;
    facts.https = c.https;
    facts.host = c.host;
    EXPECT_EQ(sentByOwnPage(facts), c.passes);
  }
}

// Port 8080 matches the Origin; with 80 the same Origin must be refused.
TEST(SubmissionOrigin, WithoutAHostHeaderTheServerNameAndPortCount) {
  SubmissionOriginFacts facts;
  facts.origin = "http://site.example:8080";
  facts.serverName = "site.example";
  facts.serverPort = "8080";
  EXPECT_TRUE(sentByOwnPage(facts));
  facts.serverPort = "80";
  EXPECT_FALSE(sentByOwnPage(facts));
}

}  // namespace
}  // namespace multisoap
