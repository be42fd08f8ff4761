/*
 * Serves HTTP over real sockets: one thread accepts, and each connection gets a thread that parses
 * a request, records it, picks a reply, sends it and loops for the next request on the same
 * connection. One mutex guards the scripts, the records and the descriptor list; one condition
 * variable wakes tests waiting for requests as well as held and trickling replies. Scripted
 * replies form a single queue for the whole peer, so with several connections the order in which
 * requests reach nextReply() decides who gets which.
 */
#include "tests/support/FakePeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace multisoap::test {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a client that has gone
// away into a false result instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Parses one request out of buffer; returns false while it is incomplete.
bool takeRequest(std::string& buffer, RecordedRequest& out) {
  // Nothing is removed from buffer until the whole request is there, so a failed try simply starts
  // again from the head once more bytes have come. Bytes after the request stay for the next call.
  auto headEnd = buffer.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;
  std::string head = buffer.substr(0, headEnd);
  RecordedRequest r;
  std::size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  auto sp1 = requestLine.find(' ');
  auto sp2 = requestLine.find(' ', sp1 + 1);
  r.method = requestLine.substr(0, sp1);
  r.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  // A head without header lines has no CRLF; the request line is then the whole head and the loop
  // below does not run.
  std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  std::size_t contentLength = 0;
  bool chunked = false;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      r.headers.emplace_back(name, value);
      // Without this header the length stays 0 and the request ends with its head.
      if (lower(name) == "content-length") contentLength = std::stoul(value);
      if (lower(name) == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) chunked = true;
    }
    pos = e + 2;
  }
  std::size_t bodyStart = headEnd + 4;
  if (chunked) {
    // Decoded for the record; raw keeps the wire form.
    std::string body;
    std::size_t p = bodyStart;
    while (true) {
      std::size_t e = buffer.find("\r\n", p);
      if (e == std::string::npos) return false;
      // The size is hexadecimal, and stoul stops at the first character that is no hex digit, so a
      // chunk extension after ";" is ignored.
      std::size_t size = std::stoul(buffer.substr(p, e - p), nullptr, 16);
      // The data and its closing CRLF must both be there. For "5\r\nhello\r\n" at p = 0, e is 1,
      // so 1 + 2 + 5 + 2 = 10 bytes are needed and the next chunk starts at 10.
      if (buffer.size() < e + 2 + size + 2) return false;
      if (size == 0) {
        p = e + 4;
        break;
      }
      body.append(buffer, e + 2, size);
      p = e + 2 + size + 2;
    }
    r.body = body;
    r.raw = buffer.substr(0, p);
    buffer.erase(0, p);
  } else {
    if (buffer.size() < bodyStart + contentLength) return false;
    r.body = buffer.substr(bodyStart, contentLength);
    r.raw = buffer.substr(0, bodyStart + contentLength);
    buffer.erase(0, bodyStart + contentLength);
  }
  out = std::move(r);
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return v;
  return std::nullopt;
}

std::string httpReply(int status, const std::string& reason, const std::string& contentType, const std::string& body,
                      const std::vector<std::string>& extraHeaders) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  if (!contentType.empty()) r += "Content-Type: " + contentType + "\r\n";
  // Each entry is a whole header line without its CRLF.
  for (const auto& h : extraHeaders) r += h + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return r;
}

// The length is announced as given. For a body of 1000 filler bytes, pass 1000 here and set
// fillerBytes to 1000 as well; a larger number here leaves the client waiting for the rest.
std::string httpReplyHead(int status, const std::string& reason, const std::string& contentType,
                          std::size_t contentLength) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  if (!contentType.empty()) r += "Content-Type: " + contentType + "\r\n";
  return r + "Content-Length: " + std::to_string(contentLength) + "\r\n\r\n";
}

// bodyInnerXml goes in unescaped and may use the four prefixes declared on the Envelope.
std::string soapReply(const std::string& bodyInnerXml, int status, const std::string& reason) {
  return httpReply(status, reason, "text/xml; charset=utf-8",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                   "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                   "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                   "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                   "<SOAP-ENV:Body>" +
                       bodyInnerXml + "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

FakePeer::FakePeer() {
  defaultReply_.bytes = httpReply(500, "No reply scripted", "text/plain", "no reply scripted");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname below finds out which port it took.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 128) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since the thread uses the socket set up above. The socket already listens, so a
  // client may connect as soon as the constructor returns.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakePeer::~FakePeer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes threads blocked in recv or send; closing the descriptors is left to serve().
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  // The accept thread goes first because it alone adds to threads_, which can then be walked
  // without the lock. mutex_ must not be held here: the connection threads take it before they
  // end.
  acceptThread_.join();
  for (auto& t : threads_) t.join();
  ::close(listenFd_);
}

std::string FakePeer::baseUrl() const { return "http://" + hostAndPort(); }
std::string FakePeer::hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

void FakePeer::script(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  scripted_.push_back(std::move(reply));
}

void FakePeer::setDefaultReply(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  defaultReply_ = std::move(reply);
}

// While a handler is set, it answers every request, and scripted and default replies are left
// unused.
void FakePeer::setHandler(std::function<ScriptedReply(const RecordedRequest&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakePeer::release(bool forever) {
  {
    std::lock_guard lock(mutex_);
    // A count lets one call free every reply waiting at that moment, as each compares it with the
    // number it saw when its wait began. A reply held later waits for another call, unless forever
    // was set.
    ++releaseGeneration_;
    if (forever) releaseForever_ = true;
  }
  changed_.notify_all();
}

bool FakePeer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // requests_ is never emptied, so n counts from the peer's start, not from this call.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::vector<RecordedRequest> FakePeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakePeer::connectionCount() const {
  std::lock_guard lock(mutex_);
  return connectionCount_;
}

int FakePeer::openConnectionCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(connections_.size());
}

void FakePeer::acceptLoop() {
  while (true) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Held from the check of stopping_ until the thread is stored, so the destructor either finds
    // this descriptor in connections_ or this loop sees stopping_ and closes it.
    std::lock_guard lock(mutex_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    int index = connectionCount_++;
    connections_.push_back(fd);
    threads_.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

ScriptedReply FakePeer::nextReply(const RecordedRequest& request) {
  std::unique_lock lock(mutex_);
  if (handler_) {
    auto handler = handler_;
    // The copy runs unlocked, so a handler may call methods that lock mutex_, such as requests().
    // Several connections may run it at once.
    lock.unlock();
    return handler(request);
  }
  if (!scripted_.empty()) {
    ScriptedReply r = std::move(scripted_.front());
    scripted_.pop_front();
    return r;
  }
  return defaultReply_;
}

bool FakePeer::sendReply(int fd, const ScriptedReply& reply) {
  const bool plain = reply.trickle.count() == 0 && !reply.cutAfter && reply.fillerBytes == 0;
  if (plain) return sendAll(fd, reply.bytes);

  // The reply is bytes followed by the filler; only one piece of it exists at a time.
  constexpr std::size_t kPieceBytes = 65536;
  const std::size_t total = reply.bytes.size() + reply.fillerBytes;
  // With 100 bytes, 100000 of filler and cutAfter 70000, end is 70000: the first piece holds the
  // 100 bytes and 65436 of filler, the second the last 4464 of filler.
  const std::size_t end = reply.cutAfter ? std::min(*reply.cutAfter, total) : total;
  std::string piece;
  for (std::size_t offset = 0; offset < end;) {
    const std::size_t pieceEnd = std::min(end, offset + (reply.trickle.count() > 0 ? 1 : kPieceBytes));
    piece.clear();
    if (offset < reply.bytes.size()) {
      piece.append(reply.bytes, offset, std::min(pieceEnd, reply.bytes.size()) - offset);
    }
    piece.append(pieceEnd - offset - piece.size(), reply.filler);
    if (!sendAll(fd, piece)) return false;
    offset = pieceEnd;
    if (reply.trickle.count() > 0 && offset < end) {
      std::unique_lock lock(mutex_);
      // Other notifications on changed_ do not shorten the interval, because the predicate looks
      // at stopping_ alone.
      if (changed_.wait_for(lock, reply.trickle, [this] { return stopping_; })) return false;
    }
  }
  // A reply with cutAfter ends the connection even when the cut lies beyond its last byte.
  return !reply.cutAfter;
}

void FakePeer::serve(int fd, int index) {
  std::string buffer;
  char chunk[65536];
  bool open = true;
  while (open) {
    RecordedRequest request;
    while (!takeRequest(buffer, request)) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (!open) break;
    request.connectionIndex = index;
    {
      // Recorded before the answer goes out, so a client that has its reply finds its request in
      // requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    changed_.notify_all();

    ScriptedReply reply = nextReply(request);
    if (reply.hold) {
      std::unique_lock lock(mutex_);
      std::uint64_t generation = releaseGeneration_;
      changed_.wait(lock, [&] { return stopping_ || releaseForever_ || releaseGeneration_ != generation; });
      if (stopping_) break;
    }
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    // Checked after the hold and the delay, so both also time a close without reply.
    if (reply.closeWithoutReply) break;
    if (!sendReply(fd, reply) || reply.closeAfterReply) break;
  }
  {
    // Taken off the list before the close; otherwise the destructor could shut down a descriptor
    // number that has since been given to something else.
    std::lock_guard lock(mutex_);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace multisoap::test
