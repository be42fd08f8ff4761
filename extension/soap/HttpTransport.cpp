#include "extension/soap/HttpTransport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "extension/soap/ComApartment.h"
#include "extension/soap/SoapErrors.h"
#include "extension/soap/SoapRuntime.h"
#include "extension/soap/TransportTimeouts.h"
#include "text/AsciiCase.h"
#include "text/Blanks.h"
#include "text/Utf8.h"

namespace multisoap {

namespace {

constexpr std::size_t kMaxReasonPhraseBytes = 4096;
constexpr std::size_t kMaxContentTypeBytes = 256;
constexpr long kMaxRedirects = 10;

// A header line as libcurl hands it over, without its CR LF (or bare LF).
std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// What the callbacks gather of the reply; a new status line (redirect, interim reply) starts over.
struct ReplyCollector {
  std::string reasonPhrase;
  std::string contentType;
  std::string body;
  bool headComplete = false;  // the blank line after the header fields arrived
  bool tooLarge = false;
};

std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reply = *static_cast<ReplyCollector*>(user);
  const std::string_view line = withoutLineEnd(std::string_view(data, size * count));
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // "HTTP/1.1 404 Not Found": the reason phrase is everything after the code.
    reply = ReplyCollector{};
    std::string_view rest = line;
    const std::size_t afterVersion = rest.find(' ');
    rest = afterVersion == std::string_view::npos ? std::string_view() : rest.substr(afterVersion + 1);
    const std::size_t afterCode = rest.find(' ');
    rest = afterCode == std::string_view::npos ? std::string_view() : rest.substr(afterCode + 1);
    reply.reasonPhrase = utf8Prefix(trimBlanks(rest).substr(0, kMaxReasonPhraseBytes), kMaxReasonPhraseBytes);
  } else if (line.empty()) {
    reply.headComplete = true;
  } else if (line.size() >= 13 && equalsIgnoringCase(line.substr(0, 13), "content-type:")) {
    reply.contentType = utf8Prefix(trimBlanks(line.substr(13)).substr(0, kMaxContentTypeBytes), kMaxContentTypeBytes);
  }
  return size * count;
}

std::size_t onBodyData(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reply = *static_cast<ReplyCollector*>(user);
  const std::size_t bytes = size * count;
  if (reply.body.size() + bytes > THttpTransport::kMaxReplyBytes) {
    reply.tooLarge = true;
    return 0;  // makes libcurl end the transfer with a write error
  }
  reply.body.append(data, bytes);
  return bytes;
}

// Long bodies are handed to libcurl piece by piece straight from the caller's buffer.
struct BodyCursor {
  std::string_view body;
  std::size_t offset = 0;
};

std::size_t onBodyPiece(char* buffer, std::size_t size, std::size_t count, void* user) {
  if (user == nullptr) return 0;
  auto& cursor = *static_cast<BodyCursor*>(user);
  const std::size_t bytes =
      std::min({size * count, THttpTransport::kPieceBytes, cursor.body.size() - cursor.offset});
  std::memcpy(buffer, cursor.body.data() + cursor.offset, bytes);
  cursor.offset += bytes;
  return bytes;
}

// libcurl rewinds when it has to send the request again (redirect, a kept-alive connection that died).
int onBodySeek(void* user, curl_off_t offset, int origin) {
  if (user == nullptr) return CURL_SEEKFUNC_CANTSEEK;
  auto& cursor = *static_cast<BodyCursor*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > cursor.body.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  cursor.offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

bool isRefusedContentType(std::string_view contentType) {
  return equalsIgnoringCase(contentType, "text/plain") || equalsIgnoringCase(contentType, "text/html");
}

}  // namespace

THttpTransport::THttpTransport() = default;
// A parked connection must not outlive its transport among the idle ones.
THttpTransport::~THttpTransport() { closeSession(); }

void THttpTransport::closeSession() {
  session_.reset();
  if (parked_) IdleConnections::instance().discard(*parked_);
  parked_.reset();
}

void THttpTransport::endSession() {
  if (!session_ && parked_) session_ = IdleConnections::instance().reclaim(*parked_);
  parked_.reset();
  if (session_) session_->endConnection();
}

bool THttpTransport::sessionOpen() const {
  return (session_ != nullptr && session_->connected()) || (parked_ && IdleConnections::instance().holds(*parked_));
}

void THttpTransport::setURL(std::string_view url) {
  endSession();
  // Actions set their URL before every call, mostly the one already set: its parts are known.
  if (endpoint_ && url_ == url) return;
  url_ = std::string(url);
  endpoint_.reset();
  endpoint_ = parseEndpointUrl(url);
  // No call goes out to an invalid URL: nothing to keep a handle for.
  if (!endpoint_) session_.reset();
}

std::shared_ptr<void> THttpTransport::detachSession() {
  if (!session_ && parked_) session_ = IdleConnections::instance().reclaim(*parked_);
  parked_.reset();
  if (!session_) return nullptr;
  // Nothing of this transport may stay in the handle: it may be closed after the transport is gone.
  curl_easy_setopt(session_->handle(), CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(session_->handle(), CURLOPT_HTTPHEADER, nullptr);
  return std::shared_ptr<ServiceConnection>(std::move(session_));
}

void THttpTransport::resumeOrOpenSession() {
  if (!session_ && parked_) session_ = IdleConnections::instance().reclaim(*parked_);
  parked_.reset();
  if (session_) {
    curl_easy_setopt(session_->handle(), CURLOPT_ERRORBUFFER, errorBuffer_.data());
    return;
  }
  openSession();
}

void THttpTransport::parkSession() {
  // A peer that closed the connection (Connection: close) leaves nothing worth keeping.
  if (!session_->connected()) {
    session_.reset();
    return;
  }
  // As for a detached session: the handle may be closed by whoever needs its place, on any thread.
  curl_easy_setopt(session_->handle(), CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(session_->handle(), CURLOPT_HTTPHEADER, nullptr);
  parked_ = IdleConnections::instance().park(std::move(session_));
}

void THttpTransport::setEndpoint(const EndpointUrl& endpoint) {
  endSession();
  url_ = endpoint.text;
  endpoint_ = endpoint;
}

void THttpTransport::openSession() {
  initializeSoapRuntime();
  session_ = ServiceConnection::open();
  if (!session_) throw ESoapHttpError::transport(curl_easy_strerror(CURLE_FAILED_INIT), url_, soapAction_);
  // What never changes for the life of the handle is set once.
  CURL* curl = session_->handle();
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer_.data());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  const TransportTimeouts timeouts = transportTimeouts();
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kStallFloorBytesPerSecond);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.stall.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBodyData);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, onBodyPiece);
  curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, onBodySeek);
  // A handle outlives its transport sessions; each new session looks its host up and shakes hands
  // afresh, as on a handle of its own.
  curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
}

HttpReply THttpTransport::execute(std::string_view body) {
  if (!inMultithreadedApartment()) throw ESoapHttpError::notInApartment();
  if (!endpoint_) throw ESoapHttpError::invalidUrl(url_);
  HttpReply reply;
  try {
    reply = exchange(body);
  } catch (...) {
    closeSession();
    throw;
  }
  parkSession();
  return reply;
}

HttpReply THttpTransport::exchange(std::string_view body) {
  resumeOrOpenSession();
  CURL* curl = session_->handle();

  // SOAPAction comes before Content-Type; empty "Expect:" and "Accept:" keep libcurl from adding them.
  // The list is rebuilt only when what it says changes (the SOAPAction of another operation).
  if (!headers_ || headersAction_ != soapAction_ || headersUtf8_ != UseUTF8InHeader) {
    const std::string soapActionLine = "SOAPAction: \"" + soapAction_ + "\"";
    const char* contentType = UseUTF8InHeader ? "Content-Type: text/xml; charset=\"utf-8\"" : "Content-Type: text/xml";
    CurlHeaderList headers;
    for (const char* line : {soapActionLine.c_str(), contentType, "Expect:", "Accept:"}) {
      curl_slist* extended = curl_slist_append(headers.get(), line);
      if (extended == nullptr) throw std::bad_alloc();
      headers.release();
      headers.reset(extended);
    }
    headers_ = std::move(headers);
    headersAction_ = soapAction_;
    headersUtf8_ = UseUTF8InHeader;
  }

  ReplyCollector reply;
  BodyCursor cursor{body, 0};
  errorBuffer_[0] = '\0';

  // Settings that may change between calls are set for every call.
  curl_easy_setopt(curl, CURLOPT_URL, endpoint_->text.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, Agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.get());
  curl_easy_setopt(curl, CURLOPT_PROXY, Proxy.empty() ? nullptr : Proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, ProxyByPass.empty() ? nullptr : ProxyByPass.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, UserName.empty() ? nullptr : UserName.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, Password.empty() ? nullptr : Password.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);

  if (body.size() <= kPieceBytes) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_READDATA, &cursor);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &cursor);
  }
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));

  const CURLcode result = curl_easy_perform(curl);
  // The body, cursor and collector die with this call; no pointer to them may stay in the handle.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

  if (reply.tooLarge) throw ESoapHttpError::replyTooLarge(kMaxReplyBytes, url_, soapAction_);
  if (result != CURLE_OK) {
    const char* text = errorBuffer_[0] != '\0' ? errorBuffer_.data() : curl_easy_strerror(result);
    throw ESoapHttpError::transport(text, url_, soapAction_);
  }

  // libcurl takes a connection closed inside the head for the head's end; the reply is broken all the same.
  if (!reply.headComplete) throw ESoapHttpError::transport(curl_easy_strerror(CURLE_RECV_ERROR), url_, soapAction_);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 300 && status != 500) {
    throw ESoapHttpError::status(reply.reasonPhrase, static_cast<int>(status), url_);
  }
  if (isRefusedContentType(reply.contentType)) throw ESoapHttpError::contentType(reply.contentType);

  return HttpReply{static_cast<int>(status), std::move(reply.contentType), std::move(reply.body)};
}

}  // namespace multisoap
