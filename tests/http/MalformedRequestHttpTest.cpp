// Malformed and oversized requests through the real host: each gets a clear refusal or a defined
// handling, the host keeps answering, and a session working beside them is not touched.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "extension/web/SessionCookies.h"
#include "tests/http/ServerControllerPageText.h"
#include "tests/support/FakePeer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {
namespace {

using namespace std::chrono_literals;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Sends a table of broken, ambiguous or oversized requests to one real host and checks how each is
// answered. Requests that must be wrong at the HTTP level are written byte by byte through
// RawConnection; those that are only odd as forms go through a Browser with a new session. Both
// kinds end up as a Reply, so one loop can check the status, the case's own conditions and the
// number of calls that reached the fake SOAP peer. After each case a second, long-lived session is
// used once more, and its page number has to be tracked because every such use moves it on.
const std::string kResyncStart = "You have attempted to post or refresh data";
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// About a hundred times the 1048576 bytes that the host accepts as a body, so it should stop
// reading long before the end.
constexpr std::size_t k100MiB = 100u * 1024 * 1024;

// What came back: the status (0: no reply at all), the body, whether the host closed the connection,
// and how much of a streamed body it took before it did.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  // Set only by RawConnection::read; a reply made by replyOf leaves it false, so cases that check
  // it must use the raw route.
  bool closed = false;
  std::size_t bodySent = 0;
};

Reply replyOf(const HttpResponse& response) {
  Reply reply;
  reply.status = response.status;
  reply.body = response.body;
  return reply;
}

// One connection on which a test writes exactly the bytes it wants.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If the socket or the connection fails, this stays false; send then returns false and read
    // gives an empty reply with status 0 and closed false.
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the host stops taking bytes (it closed, or took none for a few seconds).
  bool send(const std::string& bytes) {
    // The kernel may take only part of the bytes, so done marks where the next send goes on.
    std::size_t done = 0;
    while (connected_ && done < bytes.size()) {
      pollfd p{fd_, POLLOUT, 0};
      // Waiting for room with a limit keeps a host that has stopped reading from hanging the test.
      // An error or hang-up counts as the host having stopped.
      if (::poll(&p, 1, 5000) <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the test program.
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      // A full buffer after poll is no failure; the loop waits again.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    return connected_;
  }
  // Closes only the sending direction: the host sees the end of the input, while its reply can
  // still be read.
  void finishSending() { ::shutdown(fd_, SHUT_WR); }

  // Reads until the host closes the connection or nothing arrives for quiet.
  Reply read(std::chrono::milliseconds quiet = 3s) {
    Reply reply;
    std::string raw;
    char buffer[16384];
    while (connected_) {
      pollfd p{fd_, POLLIN, 0};
      // Silence for the quiet period ends the reading with closed still false, which is how a
      // connection left open is told from a closed one.
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative result an error such as a reset; both count as
      // closed.
      if (n <= 0) {
        reply.closed = true;
        break;
      }
      raw.append(buffer, static_cast<std::size_t>(n));
    }
    // Without a blank line everything received is the head. The body is kept as it came, so a
    // second reply on the same connection would show up in it.
    const std::size_t end = raw.find("\r\n\r\n");
    reply.head = raw.substr(0, end);
    if (end != std::string::npos) reply.body = raw.substr(end + 4);
    // In "HTTP/1.1 431 ..." the status is the three characters from index 9, and the size check
    // makes sure they are there.
    if (raw.rfind("HTTP/1.", 0) == 0 && raw.size() > 12) reply.status = std::stoi(raw.substr(9, 3));
    return reply;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The header lines by which the browser's session knows it.
std::string sessionHeaders(const Browser& browser) {
  // Ends after the Cookie line without the blank line that closes a head, so the caller can add
  // its own length headers.
  std::string header = "User-Agent: " + browser.userAgent + "\r\nCookie: ";
  for (const auto& [name, value] : browser.cookies) header += name + "=" + value + "; ";
  return header + "\r\n";
}

std::string getValueReply(const std::string& value) {
  return soapReply("<NS1:GetValueResponse xmlns:NS1=\"urn:uIntf-IMyInterface\"><return xsi:type=\"xsd:string\">" +
                   xmlEscape(value) + "</return></NS1:GetValueResponse>");
}

class MalformedRequestHttp : public ::testing::Test {
 protected:
  // A session may hold as much text as a body can carry: these cases are about the wire.
  MalformedRequestHttp()
      : host_(hostOptions(peer_.hostAndPort(), {{"MULTISOAP_MAX_TEXT_PER_SESSION", std::to_string(2 * 1024 * 1024)}})) {
    // Any button that reads a value gets "peer value", which makes a press visible in the page.
    ScriptedReply value;
    value.bytes = getValueReply("peer value");
    peer_.setDefaultReply(value);
  }

  void SetUp() override {
    const std::uint64_t first = startSession(side_, host_);
    // Presses nothing and stores three texts, which later checks expect to find unchanged.
    const HttpResponse typed = submit(side_, host_, {"", first, "side one", "side two", "side three"});
    ASSERT_EQ(typed.status, 200);
    // The accepted submission moved the number on by one.
    sidePage_ = first + 1;
  }

  // The session beside: it posts no edit texts, so the page shows what the server kept for it.
  void expectSideUntouched() {
    const HttpResponse next = side_.post(host_.url("EXEC"), {{"msButton", ""}, {"msPage", std::to_string(sidePage_)}});
    ASSERT_EQ(next.status, 200) << next.error << next.body;
    // Exactly one step on from the number just sent: no other request has moved this session
    // meanwhile.
    EXPECT_EQ(pageNumberOf(next.body), sidePage_ + 1);
    EXPECT_EQ(editTextOf(next.body, "WebEdit1"), "side one");
    EXPECT_EQ(editTextOf(next.body, "WebEdit2"), "side two");
    EXPECT_EQ(editTextOf(next.body, "WebEdit3"), "side three");
    EXPECT_FALSE(alertOf(next.body).has_value());
    // The check was itself a submission, so the next one must send the new number.
    ++sidePage_;
  }

  // A fresh session of its own for each hostile request; page is its current page number.
  struct Attacker {
    Browser browser;
    std::uint64_t page = 0;
  };
  Attacker attacker() {
    Attacker a;
    a.page = startSession(a.browser, host_);
    return a;
  }

  Reply post(Attacker& a, const Fields& fields) { return replyOf(a.browser.post(host_.url("EXEC"), fields)); }
  // A submission whose body is sent exactly as given.
  Reply postBody(Attacker& a, const std::string& contentType, const std::string& body) {
    // Sent through the browser, so the session's cookies go along and only the content type and
    // body are unusual.
    HttpRequest request;
    request.method = "POST";
    request.url = host_.url("EXEC");
    request.headers = {"Content-Type: " + contentType};
    request.body = body;
    return replyOf(a.browser.send(request));
  }
  // The cases rely on the field order: the three edit boxes, then msButton at index 3, then
  // msPage.
  Fields form(const Attacker& a, std::string button, std::string text1 = "typed") const {
    return Submission(std::move(button), a.page, std::move(text1), "two", "three").fields();
  }

  // Sends head, then up to 100 MiB of body pieces for as long as the host takes them.
  Reply stream(const std::string& head, const std::string& piece) {
    // Stops at the first piece the host does not take, or after 1600 pieces of 64 KiB.
    RawConnection connection(host_.port());
    Reply reply;
    if (connection.send(head)) {
      while (reply.bodySent < k100MiB && connection.send(piece)) reply.bodySent += piece.size();
    }
    // Saved because the assignment from read replaces the whole Reply, count included.
    const std::size_t sent = reply.bodySent;
    reply = connection.read();
    reply.bodySent = sent;
    return reply;
  }

  // Sends bytes and ends the sending side, as a client that has said all it will say.
  Reply raw(const std::string& bytes) {
    RawConnection connection(host_.port());
    // The result is not looked at, since a host may refuse and close before it has taken all the
    // bytes; what counts is the reply.
    connection.send(bytes);
    connection.finishSending();
    return connection.read();
  }

  // Declared before host_, which is built with its address.
  FakePeer peer_;
  ExtensionHost host_;
  Browser side_;
  std::uint64_t sidePage_ = 0;
};

TEST_F(MalformedRequestHttp, EachIsRefusedOrHandledAndTheSessionBesideCarriesOn) {
  const std::string postHead =
      "POST /multisoap/EXEC HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  // Many short lines, just under nine thousand of them, so it is their total that is too large and
  // not a single line.
  std::string oneMiBOfHeaders;
  for (int i = 0; oneMiBOfHeaders.size() < 1024 * 1024; ++i) {
    oneMiBOfHeaders += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'y') + "\r\n";
  }
  const std::string piece(64 * 1024, 'x');
  // The chunk size is hexadecimal: 10000 is 65536, the length of piece.
  const std::string chunk = "10000\r\n" + piece + "\r\n";

  struct Case {
    std::string name;
    std::function<Reply()> send;
    int status;                                // 0: the host closes without a reply
    std::function<void(const Reply&)> check;   // what else the reply must show
    // How many calls the request may cause at the peer. The default of 0 makes a row fail if a
    // press goes through unexpectedly.
    std::size_t peerCalls = 0;
  };
  const auto closedByHost = [](const Reply& r) { EXPECT_TRUE(r.closed); };
  const auto shows = [](std::string edit1, std::string edit2 = "two") {
    // Captures by copy, because the returned check runs long after the arguments of shows are
    // gone.
    return [=](const Reply& r) {
      EXPECT_FALSE(alertOf(r.body).has_value());
      EXPECT_EQ(editTextOf(r.body, "WebEdit1"), edit1);
      EXPECT_EQ(editTextOf(r.body, "WebEdit2"), edit2);
    };
  };
  const auto resynced = [](const Reply& r) {
    // A match of rfind at position 0 means the alert starts with the text; a page without an alert
    // reads as "" and fails.
    EXPECT_EQ(alertOf(r.body).value_or("").rfind(kResyncStart, 0), 0u) << r.body;
    EXPECT_EQ(editTextOf(r.body, "WebEdit1"), "");  // nothing of the post applied
  };
  const Case cases[] = {
      {"64 KiB cookie", [&] { return raw("GET /multisoap/start HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: a=" +
                                         std::string(64 * 1024, 'c') + "\r\n\r\n"); },
       431, closedByHost},
      {"1 MiB of header lines", [&] { return raw("GET /multisoap/start HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                                 oneMiBOfHeaders + "\r\n"); },
       431, closedByHost},
      {"100 MiB body announced",
       [&] { return stream(postHead + "Content-Length: " + std::to_string(k100MiB) + "\r\n\r\n", piece); }, 413,
       [](const Reply& r) {
         EXPECT_EQ(r.body, "Request body larger than 1048576 bytes\n");  // the host's, not the extension's
         EXPECT_TRUE(r.closed);
         // The count includes bytes still lying in socket buffers, so the bound is well above the
         // host's limit yet far below the 100 MiB on offer.
         EXPECT_LT(r.bodySent, 32u * 1024 * 1024);
       }},
      {"100 MiB body chunked", [&] { return stream(postHead + "Transfer-Encoding: chunked\r\n\r\n", chunk); }, 0,
       [](const Reply& r) {
         EXPECT_TRUE(r.closed);
         EXPECT_LT(r.bodySent, 32u * 1024 * 1024);
       }},
      {"Content-Length not a number", [&] { return raw(postHead + "Content-Length: ten\r\n\r\nmsPage=1"); }, 400,
       closedByHost},
      {"negative Content-Length", [&] { return raw(postHead + "Content-Length: -8\r\n\r\nmsPage=1"); }, 400,
       closedByHost},
      {"two Content-Length headers that disagree",
       [&] {
         // A working session and a valid press, so that only the disagreeing lengths stand between
         // the request and a call at the peer.
         Attacker a = attacker();
         const std::string body = "msButton=WebButton1&msPage=" + std::to_string(a.page);
         return raw(postHead + sessionHeaders(a.browser) + "Content-Length: " + std::to_string(body.size()) +
                    "\r\nContent-Length: 5\r\n\r\n" + body);
       },
       400, closedByHost},
      // Framing that a proxy in front could read otherwise than the host: each is refused and the
      // connection closed, so nothing after it on the connection is taken for a request.
      {"HTTP/1.1 without Host", [&] { return raw("GET /multisoap/start HTTP/1.1\r\n\r\n"); }, 400, closedByHost},
      {"two Host headers",
       [&] { return raw("GET /multisoap/start HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: other\r\n\r\n"); }, 400,
       closedByHost},
      {"white space before a colon",
       [&] {
         // A reader that accepts the blank sees a chunked body, one that ignores the line sees the
         // 8 bytes of "msPage=1".
         return raw(postHead + "Transfer-Encoding : chunked\r\nContent-Length: 8\r\n\r\nmsPage=1");
       },
       400, closedByHost},
      {"NUL inside a header value",
       [&] {
         // The length is given because the NUL would otherwise end the string; 63 counts the whole
         // request up to its blank line.
         return raw(std::string("GET /multisoap/start HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Note: a\0b\r\n\r\n", 63));
       },
       400, closedByHost},
      {"Transfer-Encoding with Content-Length, a second request in the body",
       [&] {
         const std::string hidden = "GET /multisoap/start HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
         // Read as chunked, the body ends after "0\r\n\r\n" and the hidden request follows as a
         // new one; read by length, it all belongs to the first.
         const std::string body = "0\r\n\r\n" + hidden;
         return raw(postHead + "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
       },
       400,
       [](const Reply& r) {
         EXPECT_TRUE(r.closed);
         EXPECT_EQ(r.body.find("HTTP/1."), std::string::npos) << "the hidden request was answered: " << r.body;
       }},
      {"Content-Length larger than the body, then close",
       [&] {
         // The sending side is closed far short of 1000 bytes. The part that did arrive holds a
         // complete press, which must not be carried out.
         Attacker a = attacker();
         return raw(postHead + sessionHeaders(a.browser) + "Content-Length: 1000\r\n\r\nmsButton=WebButton1&msPage=" +
                    std::to_string(a.page));
       },
       0, closedByHost},
      {"Content-Length smaller than the body",
       [&] {
         Attacker a = attacker();
         // The first 12 bytes are exactly "WebEdit1=cut"; the button and the page number lie
         // beyond them.
         const std::string body = "WebEdit1=cut&msButton=WebButton1&msPage=" + std::to_string(a.page);
         return raw(postHead + sessionHeaders(a.browser) + "Content-Length: 12\r\n\r\n" + body);
       },
       200, resynced},  // the body ends at its length: "WebEdit1=cut" has no page number
      {"8 KiB of other cookies before the session's",
       [&] {
         Attacker a = attacker();
         // Two cookies as large as browsers keep them, sent first: the names go in order.
         a.browser.cookies["Apad"] = std::string(4000, 'p');
         a.browser.cookies["Bpad"] = std::string(4000, 'q');
         return post(a, form(a, ""));
       },
       200, shows("typed")},
      {"no page number", [&] { Attacker a = attacker(); return post(a, {{"WebEdit1", "typed"}, {"msButton", "WebButton1"}}); },
       200, resynced},
      {"not a form body",
       [&] {
         // The text is a valid submission, so only the content type keeps it from being read as a
         // form.
         Attacker a = attacker();
         return postBody(a, "text/plain", Submission("WebButton1", a.page, "typed").body());
       },
       200, resynced},
      {"no msButton",
       [&] {
         Attacker a = attacker();
         Fields fields = form(a, "");
         // Index 3 is msButton, after the three edit boxes.
         fields.erase(fields.begin() + 3);
         return post(a, fields);
       },
       200, shows("typed")},
      {"unknown button", [&] { Attacker a = attacker(); return post(a, form(a, "WebButton7")); }, 200, shows("typed")},
      {"a control that is no button", [&] { Attacker a = attacker(); return post(a, form(a, "WebEdit1")); }, 200,
       shows("typed")},
      {"msButton twice: the first counts",
       [&] {
         Attacker a = attacker();
         Fields fields = form(a, "WebButton1");
         // Added last. WebButton1's call goes to location1, so the address recorded at the peer
         // shows which of the two was taken.
         fields.emplace_back("msButton", "WebButton3");
         return post(a, fields);
       },
       200,
       [&](const Reply& r) {
         shows("peer value")(r);
         // Checked first because back() on an empty list is undefined.
         ASSERT_FALSE(peer_.requests().empty());
         EXPECT_EQ(peer_.requests().back().target, "/demos/soap/location1/IMyInterface");
       },
       1},
      {"msPage twice, current first",
       [&] {
         Attacker a = attacker();
         Fields fields = form(a, "");
         // A wrong number behind the right one, which must have no effect.
         fields.emplace_back("msPage", std::to_string(a.page + 7));
         return post(a, fields);
       },
       200, shows("typed")},
      {"msPage twice, outdated first",
       [&] {
         Attacker a = attacker();
         Fields fields = form(a, "WebButton1");
         // The wrong number now comes first and decides: the submission counts as outdated and its
         // button is not pressed.
         fields.insert(fields.begin(), {"msPage", std::to_string(a.page + 7)});
         return post(a, fields);
       },
       200, resynced},
      {"edit box twice: the first counts",
       [&] {
         Attacker a = attacker();
         Fields fields = form(a, "", "first");
         fields.emplace_back("WebEdit1", "second");
         return post(a, fields);
       },
       200, shows("first")},
      {"invalid UTF-8 in edit texts",
       [&] {
         Attacker a = attacker();
         return postBody(a, "application/x-www-form-urlencoded",
                         "WebEdit1=%FF%FEa%C0%AF%E2%82&WebEdit2=ok%ED%A0%80&msButton=WebButton2&msPage=" +
                             std::to_string(a.page));
       },
       200,
       [&](const Reply& r) {
         // Bytes that cannot be decoded become replacement characters: FF, FE, C0 and AF one each,
         // and the cut-off sequence E2 82 one for both. In the second box the three bytes ED A0
         // 80, an encoded surrogate, give three.
         const std::string sent = kReplacement + kReplacement + "a" + kReplacement + kReplacement + kReplacement;
         shows(sent, "ok" + kReplacement + kReplacement + kReplacement)(r);
         ASSERT_FALSE(peer_.requests().empty());
         // The peer must receive the same repaired text that the page shows.
         EXPECT_NE(peer_.requests().back().body.find(">" + sent + "<"), std::string::npos)
             << peer_.requests().back().body;
       },
       1},
      {"NUL and control characters in the text sent",
       [&] { Attacker a = attacker(); return post(a, form(a, "WebButton2", std::string("a\0b\x01" "c", 5))); }, 200,
       [](const Reply& r) {
         // Nothing goes out that XML cannot carry; the page shows the NUL as a replacement character.
         EXPECT_EQ(alertOf(r.body), "The text of parameter 'aValue' is not valid UTF-8 or contains characters that "
                                    "XML 1.0 cannot carry; nothing was sent");
         // The literal is split because "\x01c" would be read as the single character 0x1C.
         EXPECT_EQ(editTextOf(r.body, "WebEdit1"), "a" + kReplacement + "b\x01" "c");
       }},
      {"broken percent escapes", [&] { Attacker a = attacker(); return post(a, form(a, "", "%G1%2")); }, 200,
       shows("%G1%2")},
      {"unknown fields",
       [&] {
         Attacker a = attacker();
         Fields fields = form(a, "");
         // Put before the real fields, so the form must still be found behind names that no
         // control has, one of them empty.
         fields.insert(fields.begin(), {{"WebEdit4", "x"}, {"", "nameless"}, {"msExtra", "y"}, {"WebLabel1", "z"}});
         return post(a, fields);
       },
       200, shows("typed")},
      {"edit text of 900 KiB",
       [&] { Attacker a = attacker(); return post(a, form(a, "", std::string(900 * 1024, 'e'))); }, 200,
       shows(std::string(900 * 1024, 'e'))},
      {"no body at all", [&] { Attacker a = attacker(); return replyOf(a.browser.get(host_.url("EXEC"))); }, 200,
       resynced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer records calls across all cases, so each one counts from its own start.
    const std::size_t callsBefore = peer_.requests().size();
    const Reply reply = c.send();
    // The body is cut to 400 bytes in the message, since one case returns a page with 900 KiB of
    // text.
    EXPECT_EQ(reply.status, c.status) << reply.head << "\n" << reply.body.substr(0, 400);
    if (c.check) c.check(reply);
    EXPECT_EQ(peer_.requests().size() - callsBefore, c.peerCalls);
    // Run after each case rather than once at the end, so the trace names the request that did the
    // damage.
    expectSideUntouched();
  }

  // The session beside still presses buttons as before.
  const HttpResponse press = submit(side_, host_, {"WebButton5", sidePage_, "side one", "side two", "side three"});
  ASSERT_EQ(press.status, 200);
  // The fetched value replaces the text just posted for this box, while the first box keeps its
  // own.
  EXPECT_EQ(editTextOf(press.body, "WebEdit3"), "peer value");
  EXPECT_EQ(editTextOf(press.body, "WebEdit1"), "side one");
}

}  // namespace
}  // namespace multisoap::test
