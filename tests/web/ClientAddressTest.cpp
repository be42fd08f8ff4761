/*
 * Checks which address is reported for a client: the connection's own, or the one named by a
 * forwarding header. The headers count when the connection comes from an address in the
 * TrustedProxies list, so the tests run the same lookup with and without a matching proxy. The
 * remaining tests cover that list itself: how its entries are cleaned, compared and parsed from
 * text.
 */
#include "extension/web/ClientAddress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace multisoap {
namespace {

struct Case {
  const char* name;
  const char* remote;
  const char* xForwardedFor;
  const char* clientIp;
  const char* expected;
};

TEST(ClientAddress, ForwardingHeadersCountOnlyBehindATrustedProxy) {
  const TrustedProxies proxy({"10.0.0.1", "::1"});
  // X-Forwarded-For comes before Client-IP, and the connection's address is the last resort.
  // Blanks are trimmed before the test for emptiness, so "   " falls through to Client-IP. A list
  // of several addresses is passed on unsplit.
  const Case behindProxy[] = {
      {"no headers", "10.0.0.1", "", "", "10.0.0.1"},
      {"X-Forwarded-For", "10.0.0.1", "192.168.1.7", "", "192.168.1.7"},
      {"X-Forwarded-For trimmed", "10.0.0.1", "  192.168.1.7 \t", "", "192.168.1.7"},
      {"X-Forwarded-For before Client-IP", "10.0.0.1", "192.168.1.7", "192.168.1.8", "192.168.1.7"},
      {"empty X-Forwarded-For falls to Client-IP", "10.0.0.1", "", "192.168.1.8", "192.168.1.8"},
      {"blank X-Forwarded-For falls to Client-IP", "10.0.0.1", "   ", "192.168.1.8", "192.168.1.8"},
      {"X-Forwarded-For list kept whole", "10.0.0.1", "1.2.3.4, 10.0.0.9", "", "1.2.3.4, 10.0.0.9"},
      {"IPv6 proxy", "::1", "fe80::1", "", "fe80::1"},
  };
  for (const Case& c : behindProxy) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clientAddress(c.remote, c.xForwardedFor, c.clientIp, proxy), c.expected);
  }

  const Case direct[] = {
      {"no proxies: X-Forwarded-For ignored", "127.0.0.2", "127.0.0.1", "", "127.0.0.2"},
      {"no proxies: Client-IP ignored", "127.0.0.2", "", "127.0.0.1", "127.0.0.2"},
      {"no proxies: both ignored", "127.0.0.2", "127.0.0.1", "127.0.0.3", "127.0.0.2"},
  };
  for (const Case& c : direct) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clientAddress(c.remote, c.xForwardedFor, c.clientIp, TrustedProxies()), c.expected);
    // A connection that is not one of the proxies is taken at its word only.
    EXPECT_EQ(clientAddress(c.remote, c.xForwardedFor, c.clientIp, proxy), c.expected);
  }
}

TEST(ClientAddress, TrustedProxiesMatchWholeAddressesIgnoringCase) {
  // Entries are trimmed and compared without regard to case. The empty entry must be dropped, or
  // the empty address checked below would match it.
  const TrustedProxies proxies({" 10.0.0.1 ", "", "FE80::1"});
  EXPECT_TRUE(proxies.trusts("10.0.0.1"));
  EXPECT_TRUE(proxies.trusts("fe80::1"));
  EXPECT_FALSE(proxies.trusts("10.0.0.10"));
  EXPECT_FALSE(proxies.trusts("10.0.0."));
  EXPECT_FALSE(proxies.trusts(""));
  EXPECT_FALSE(TrustedProxies().trusts("127.0.0.1"));
  EXPECT_TRUE(TrustedProxies().empty());
}

TEST(TrustedProxiesList, ReadsACommaSeparatedList) {
  // The blanks around the commas and the empty item between ",," must neither spoil the
  // neighbouring entries nor become entries.
  const TrustedProxies proxies = TrustedProxies::parse("127.0.0.1, 10.0.0.1 ,,::1");
  EXPECT_TRUE(proxies.trusts("127.0.0.1"));
  EXPECT_TRUE(proxies.trusts("10.0.0.1"));
  EXPECT_TRUE(proxies.trusts("::1"));
  EXPECT_FALSE(proxies.trusts("127.0.0.2"));
  EXPECT_FALSE(proxies.trusts(""));
}

TEST(TrustedProxiesList, EmptyTrustsNobody) {
  for (const char* list : {"", " , ", ","}) {
    SCOPED_TRACE(list);
    EXPECT_TRUE(TrustedProxies::parse(list).empty());
  }
}

}  // namespace
}  // namespace multisoap
