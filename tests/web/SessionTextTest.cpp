// The edit-box text sessions hold: charged to the session, its client address and the host; growth
// past a bound refused, and the charge exact again once texts shrink and sessions end.
#include <gtest/gtest.h>

#include <functional>

#include "extension/web/HostErrors.h"
#include "extension/web/SessionList.h"
#include "extension/controls/WebEdit.h"
#include "tests/web/SessionFixtures.h"
#include "tests/support/TestServers.h"

namespace multisoap {
namespace {

using namespace std::chrono_literals;

const ClientInfo kAlice{"127.0.0.1", TBrowserType::brIE};
const ClientInfo kBob{"127.0.0.2", TBrowserType::brIE};

// A page with one edit box.
class TextPage : public TAppForm {
 public:
  TextPage() : edit_(create<TWebEdit>("Edit")) {}
  void setText(std::size_t bytes) { edit_->setText(std::string(bytes, 't')); }

 private:
  TWebEdit* edit_;
};

class SessionTextTest : public ::testing::Test {
 protected:
  SessionTextTest() {
    SessionListSettings settings;
    settings.expiryInterval = 1h;
    settings.cacheCleanInterval = 1h;
    settings.maxTextPerSession = 100;
    settings.maxTextPerClient = 150;
    settings.maxText = 250;
    list_ = std::make_unique<SessionList>(settings, clock_, cache_.path(), nullptr,
                                          [] { return std::make_unique<TextPage>(); });
  }

  std::string start(const ClientInfo& client) { return list_->start(client).key(); }

  // One press that asks for room for bytes and, when it gets it, leaves the page holding them.
  void press(const std::string& key, const ClientInfo& client, std::size_t bytes) {
    SessionLease lease = list_->bind(key, client);
    list_->chargeText(lease, bytes);
    dynamic_cast<TextPage&>(*lease.session().page()).setText(bytes);
  }

  // The refusal a press meets; an empty message when it was not refused.
  std::string refusalOf(const std::string& key, const ClientInfo& client, std::size_t bytes) {
    try {
      press(key, client, bytes);
    } catch (const EHostError& error) {
      EXPECT_EQ(error.status(), 503);
      EXPECT_EQ(error.retryAfter(), 60s);
      return error.message();
    }
    return "";
  }

  void expectHeld(std::size_t alice, std::size_t bob) {
    EXPECT_EQ(list_->textHeldBy(kAlice.address), alice);
    EXPECT_EQ(list_->textHeldBy(kBob.address), bob);
    EXPECT_EQ(list_->textHeld(), alice + bob);
  }

  test::FakeClock clock_;
  test::TempDir cache_;
  std::unique_ptr<SessionList> list_;
};

TEST_F(SessionTextTest, EachBoundRefusesGrowthOnlyAndLeavesTheTextAsItWas) {
  const std::string alice1 = start(kAlice);
  const std::string alice2 = start(kAlice);
  const std::string bob1 = start(kBob);
  const std::string bob2 = start(kBob);
  press(alice1, kAlice, 100);  // up to the session's bound
  expectHeld(100, 0);

  struct Case {
    std::string name;
    std::string key;
    ClientInfo client;
    std::size_t bytes;
    std::string refusal;
  };
  const std::string sessionRefusal =
      "Too much text: the edit boxes of one session hold at most 100 bytes in all. Nothing of this submission was "
      "applied.";
  const std::string clientRefusal = "Too much text is held for your address. Please try again later.";
  const std::string hostRefusal = "Too much text is held on this server. Please try again later.";
  const Case cases[] = {
      {"a session past its own bound", alice1, kAlice, 101, sessionRefusal},
      {"the same text again", alice1, kAlice, 100, ""},
      {"a second session past the client's bound", alice2, kAlice, 51, clientRefusal},
      {"a second session up to it", alice2, kAlice, 50, ""},
      {"another client, within the host's bound", bob1, kBob, 100, ""},
      {"past the host's bound", bob2, kBob, 1, hostRefusal},
      {"the full client's session keeps its text", alice2, kAlice, 50, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusalOf(c.key, c.client, c.bytes), c.refusal);
  }
  expectHeld(150, 100);
}

TEST_F(SessionTextTest, ShrinkingTextsAndEndingSessionsGiveTheirRoomBack) {
  const std::string alice1 = start(kAlice);
  press(alice1, kAlice, 100);
  press(alice1, kAlice, 10);  // the box shrank: charged as the page holds it once given back
  expectHeld(10, 0);

  clock_.advance(5min);
  const std::string alice2 = start(kAlice);
  const std::string bob = start(kBob);
  press(alice2, kAlice, 100);  // room her first session gave back
  press(bob, kBob, 100);
  expectHeld(110, 100);

  clock_.advance(6min);  // alice1 has been idle for 11 minutes, the others for 6
  ASSERT_EQ(list_->expireIdle(), 1u);
  expectHeld(100, 100);
  clock_.advance(5min);
  ASSERT_EQ(list_->expireIdle(), 2u);
  expectHeld(0, 0);
}

TEST_F(SessionTextTest, ARefusedPressCostsNothingAndAStartHoldsNone) {
  const std::string alice = start(kAlice);
  expectHeld(0, 0);
  EXPECT_NE(refusalOf(alice, kAlice, 1000), "");
  expectHeld(0, 0);
  press(alice, kAlice, 100);
  expectHeld(100, 0);
}

}  // namespace
}  // namespace multisoap
