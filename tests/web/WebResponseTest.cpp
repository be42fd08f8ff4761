// A response's body keeps its room for later responses: only the room passes on, never a text.
#include "extension/web/WebResponse.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/web/FakeControlBlock.h"

namespace multisoap {
namespace {

using test::FakeControlBlock;

// Sends one response and returns the body the server received.
template <class Fill>
std::string sentBody(Fill fill) {
  FakeControlBlock request("/start");
  {
    TWebResponse response(request.ecb());
    fill(response);
    EXPECT_TRUE(response.send());
  }
  return request.body();
}

TEST(WebResponseTest, ALaterResponseSendsOnlyItsOwnBody) {
  const std::string page(6000, 'p');
  struct Case {
    const char* name;
    void (*fill)(TWebResponse&);
    std::string expected;
  };
  const Case cases[] = {
      {"filled shorter", [](TWebResponse& r) { r.bodyToFill() += "short"; }, "short"},
      {"set", [](TWebResponse& r) { r.setBody("set"); }, "set"},
      {"never set", [](TWebResponse&) {}, ""},
      {"filled, then reset", [](TWebResponse& r) { r.bodyToFill() += "gone"; r.reset(); }, ""},
  };
  for (const Case& c : cases) {
    // A full page first, so that every spare room has held a text.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(sentBody([&](TWebResponse& r) { r.bodyToFill() += page; }), page);
    EXPECT_EQ(sentBody(c.fill), c.expected) << c.name;
  }
}

TEST(WebResponseTest, ResponsesAtOnceEachSendTheirOwnBody) {
  constexpr int kThreads = 16;
  constexpr int kEach = 300;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kEach; ++i) {
        // Lengths differ, so that rooms of every size change hands.
        const std::string text(100 + 37 * ((t * kEach + i) % 200), static_cast<char>('a' + t));
        if (sentBody([&](TWebResponse& r) { r.bodyToFill() += text; }) != text) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace multisoap
