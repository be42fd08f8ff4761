/*
 * Plays the server side of one request by filling an EXTENSION_CONTROL_BLOCK with pointers to its
 * own strings and static callbacks. The block's ConnID leads each callback back to its object.
 * Request data goes out through the server variables, the up-front part of the body and
 * ReadClient; the response comes back through the header send and WriteClient. Response state is
 * guarded by a mutex, since a test may hold a request on one thread and watch it from another. The
 * request setters take no lock and belong before the call.
 */
#include "tests/web/FakeControlBlock.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace multisoap::test {

namespace {
// Valid because the constructor stores this in ConnID and the object can be neither copied nor
// moved.
FakeControlBlock& self(HCONN connection) { return *static_cast<FakeControlBlock*>(connection); }
}  // namespace

FakeControlBlock::FakeControlBlock(std::string pathInfo, std::string method)
    : pathInfo_(std::move(pathInfo)), method_(std::move(method)) {
  // Reads the members, not the parameters, which have been moved from by now.
  variables = {{"SCRIPT_NAME", "/multisoap"},   {"PATH_INFO", pathInfo_},   {"REQUEST_METHOD", method_},
               {"REMOTE_ADDR", "127.0.0.1"},    {"HTTPS", "OFF"},           {"HTTP_USER_AGENT", kChromium},
               {"SERVER_NAME", "127.0.0.1"},    {"SERVER_PORT", "8080"},    {"QUERY_STRING", ""}};
  ecb_.cbSize = sizeof ecb_;
  ecb_.dwVersion = HSE_MAKE_VERSION(HSE_VERSION_MAJOR, HSE_VERSION_MINOR);
  ecb_.ConnID = this;
  // The block keeps bare pointers into the members, so these strings must stay unchanged while it
  // is in use.
  ecb_.lpszMethod = method_.c_str();
  ecb_.lpszQueryString = "";
  ecb_.lpszPathInfo = pathInfo_.c_str();
  ecb_.lpszPathTranslated = "";
  ecb_.lpszContentType = contentType_.c_str();
  ecb_.GetServerVariable = &getServerVariable;
  ecb_.WriteClient = &writeClient;
  ecb_.ReadClient = &readClient;
  ecb_.ServerSupportFunction = &serverSupportFunction;
}

// With a 10-byte body and chunkSize 4, cbTotalBytes is 10 and cbAvailable is 4; ReadClient then
// gives at most 4, then 2, then 0 bytes. A chunkSize of 0 makes the whole body available at once.
void FakeControlBlock::setFormBody(std::string body, std::size_t chunkSize) {
  body_ = std::move(body);
  chunkSize_ = chunkSize;
  contentType_ = "application/x-www-form-urlencoded";
  variables["CONTENT_TYPE"] = contentType_;
  variables["CONTENT_LENGTH"] = std::to_string(body_.size());
  // Set again because the assignment above may have moved the string's storage.
  ecb_.lpszContentType = contentType_.c_str();
  ecb_.cbTotalBytes = static_cast<DWORD>(body_.size());
  const std::size_t first = chunkSize == 0 ? body_.size() : std::min(chunkSize, body_.size());
  ecb_.cbAvailable = static_cast<DWORD>(first);
  ecb_.lpbData = reinterpret_cast<unsigned char*>(body_.data());
  bodyRead_ = first;
}

void FakeControlBlock::setCookies(const std::map<std::string, std::string>& cookies) {
  std::string header;
  // The map puts the names in order: a=1 and b=2 become "a=1; b=2". An empty map leaves an empty
  // HTTP_COOKIE variable, not a missing one.
  for (const auto& [name, value] : cookies) header += (header.empty() ? "" : "; ") + name + "=" + value;
  variables["HTTP_COOKIE"] = header;
}

// Takes effect only if set before the extension sends its header; a send that has already passed
// is not held.
void FakeControlBlock::holdWrites() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void FakeControlBlock::open() {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
  }
  changed_.notify_all();
}

// Returns false on timeout. writing_ is never reset, so once a header send has begun this returns
// true at once, even after open().
bool FakeControlBlock::waitUntilWriting(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return writing_; });
}

std::string FakeControlBlock::statusText() const {
  std::lock_guard lock(mutex_);
  return statusText_;
}

// atoi stops at the first non-digit, so "500 No data modules registered" gives 500. Before any
// header is sent the text is empty and the result is 0.
int FakeControlBlock::status() const { return std::atoi(statusText().c_str()); }

std::string FakeControlBlock::headerBlock() const {
  std::lock_guard lock(mutex_);
  return headerBlock_;
}

std::string FakeControlBlock::body() const {
  std::lock_guard lock(mutex_);
  return written_;
}

int FakeControlBlock::headSends() const {
  std::lock_guard lock(mutex_);
  return headSends_;
}

std::vector<std::string> FakeControlBlock::headers(const std::string& name) const {
  std::vector<std::string> values;
  const std::string block = headerBlock();
  std::size_t start = 0;
  while (start < block.size()) {
    const std::size_t end = block.find("\r\n", start);
    // An empty line ends the block; a last line without CRLF is dropped.
    if (end == std::string::npos || end == start) break;
    const std::string line = block.substr(start, end - start);
    const std::size_t colon = line.find(':');
    // Comparing the colon's position with the name's length rules out prefixes: for "Set-Cookie"
    // the colon must be at 10, so "Set-Cookie2:" does not match.
    if (colon != std::string::npos && colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      std::size_t valueStart = colon + 1;
      while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
      values.push_back(line.substr(valueStart));
    }
    start = end + 2;
  }
  return values;
}

std::optional<std::string> FakeControlBlock::header(const std::string& name) const {
  std::vector<std::string> values = headers(name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::map<std::string, std::string> FakeControlBlock::setCookies() const {
  std::map<std::string, std::string> cookies;
  for (const std::string& value : headers("Set-Cookie")) {
    // Cuts off the attributes: "a=1; Path=/" leaves "a=1". The split is at the first '=', so a
    // value may contain more of them. If a name is set twice, the later header wins.
    const std::string pair = value.substr(0, value.find(';'));
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) cookies[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return cookies;
}

BOOL FakeControlBlock::getServerVariable(HCONN connection, const char* name, void* buffer, DWORD* size) {
  FakeControlBlock& block = self(connection);
  const auto it = block.variables.find(name);
  if (it == block.variables.end()) {
    *size = 0;
    return FALSE;
  }
  // The size includes the closing NUL, so "OFF" needs 4. A buffer too small gets that size back,
  // while an unknown name gets 0.
  const DWORD needed = static_cast<DWORD>(it->second.size() + 1);
  if (*size < needed) {
    *size = needed;
    return FALSE;
  }
  std::memcpy(buffer, it->second.c_str(), needed);
  *size = needed;
  return TRUE;
}

BOOL FakeControlBlock::writeClient(HCONN connection, const void* data, DWORD* bytes, DWORD) {
  FakeControlBlock& block = self(connection);
  std::lock_guard lock(block.mutex_);
  // Appends, so a body sent in several pieces is recorded as one. Only the header send can be
  // held, not this.
  block.written_.append(static_cast<const char*>(data), *bytes);
  return TRUE;
}

BOOL FakeControlBlock::readClient(HCONN connection, void* buffer, DWORD* size) {
  FakeControlBlock& block = self(connection);
  const std::size_t left = block.body_.size() - block.bodyRead_;
  std::size_t count = std::min<std::size_t>(*size, left);
  if (block.chunkSize_ > 0) count = std::min(count, block.chunkSize_);
  std::memcpy(buffer, block.body_.data() + block.bodyRead_, count);
  block.bodyRead_ += count;
  *size = static_cast<DWORD>(count);
  // The end of the body is reported as success with a size of 0.
  return TRUE;
}

BOOL FakeControlBlock::serverSupportFunction(HCONN connection, DWORD request, void* buffer, DWORD*, DWORD*) {
  FakeControlBlock& block = self(connection);
  if (request != HSE_REQ_SEND_RESPONSE_HEADER_EX) return FALSE;
  const auto* info = static_cast<const HSE_SEND_HEADER_EX_INFO*>(buffer);
  std::unique_lock lock(block.mutex_);
  // Set before the wait, so that waitUntilWriting() can see a request that is being held.
  block.writing_ = true;
  block.changed_.notify_all();
  // Waiting releases the mutex, which lets open() and the getters in. The status text and headers
  // are recorded only afterwards, so a held request still shows none.
  block.changed_.wait(lock, [&] { return !block.holding_; });
  block.statusText_.assign(info->pszStatus, info->cchStatus);
  block.headerBlock_.assign(info->pszHeader, info->cchHeader);
  ++block.headSends_;
  return TRUE;
}

}  // namespace multisoap::test
