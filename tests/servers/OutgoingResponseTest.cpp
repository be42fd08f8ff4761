// The answer's bytes as they go out, and what is left of them after a partial write.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <string>

#include "servers/extension-host/OutgoingResponse.h"

namespace multisoap::exthost {
namespace {

// Builds answers through start, field, finish and setBody and compares the bytes still to be sent,
// which restOf joins from the response's buffer pieces, so no check depends on how many pieces
// there are. The first test varies the HTTP version and keep-alive. The second cuts one answer at
// each byte, then reuses a cleared response.
std::string restOf(const OutgoingResponse& response) {
  std::string bytes;
  for (const boost::asio::const_buffer& piece : response.rest())
    bytes.append(static_cast<const char*>(piece.data()), piece.size());
  return bytes;
}

TEST(OutgoingResponse, HeadFramingFollowsTheVersionAndTheConnection) {
  struct Case {
    unsigned version;
    bool keepAlive;
    const char* connection;  // the line that ends the fields, if any
  } cases[] = {
      {11, true, ""},
      {11, false, "Connection: close\r\n"},
      {10, true, "Connection: keep-alive\r\n"},
      {10, false, ""},
  };
  // A Connection line is expected only where the answer departs from its version's default: 1.1
  // stays open unless told to close, 1.0 closes unless told to keep alive.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + (c.keepAlive ? " kept alive" : " closing"));
    OutgoingResponse response;
    response.start(c.version, 404, "Not here");
    response.field("X-One", "1");
    response.finish(5, c.keepAlive);
    response.setBody("hello");
    const std::string line = c.version == 10 ? "HTTP/1.0 404 Not here\r\n" : "HTTP/1.1 404 Not here\r\n";
    EXPECT_EQ(restOf(response), line + "X-One: 1\r\nContent-Length: 5\r\n" + c.connection + "\r\nhello");
    EXPECT_EQ(response.keepAlive(), c.keepAlive);
  }
}

TEST(OutgoingResponse, APartialWriteLeavesTheRestInOrderAndANewAnswerStartsClean) {
  OutgoingResponse response;
  response.start(11, 200, "OK");
  response.finish(3, true);
  response.setBody("abc");
  const std::string all = restOf(response);
  // Both ends count: with 0 sent the answer is not done, and with all sent nothing is left.
  for (std::size_t sent = 0; sent <= all.size(); ++sent) {
    OutgoingResponse partial;
    partial.start(11, 200, "OK");
    partial.finish(3, true);
    partial.setBody("abc");
    partial.sent(sent);
    EXPECT_EQ(restOf(partial), all.substr(sent)) << sent;
    EXPECT_EQ(partial.done(), sent == all.size()) << sent;
  }
  response.sent(all.size());
  response.clear();
  // No setBody follows here, so a leftover "abc" or sent count would show in the bytes.
  response.start(11, 204, "No Content");
  response.finish(0, true);
  EXPECT_EQ(restOf(response), "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
  EXPECT_FALSE(response.done());
}

}  // namespace
}  // namespace multisoap::exthost
