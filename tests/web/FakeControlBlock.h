// A request as a web server would hand it to the extension, without any web server: server
// variables in, the response's status text, header block and body recorded.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "isapi/Extension.h"

namespace multisoap::test {

class FakeControlBlock {
 public:
  static constexpr const char* kChromium =
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";

  // GET of SCRIPT_NAME "/multisoap" + pathInfo from 127.0.0.1 with a current Chromium User-Agent.
  explicit FakeControlBlock(std::string pathInfo, std::string method = "GET");
  FakeControlBlock(const FakeControlBlock&) = delete;
  FakeControlBlock& operator=(const FakeControlBlock&) = delete;

  std::map<std::string, std::string> variables;  // server variables; HTTP_COOKIE etc. go here
  // A urlencoded POST body; chunkSize > 0 hands only that much over up front, the rest through
  // ReadClient in pieces of that size.
  void setFormBody(std::string body, std::size_t chunkSize = 0);
  void setCookies(const std::map<std::string, std::string>& cookies);

  // Blocks the sending of the response until open() (the request keeps its module meanwhile).
  void holdWrites();
  void open();
  bool waitUntilWriting(std::chrono::milliseconds timeout);

  EXTENSION_CONTROL_BLOCK& ecb() { return ecb_; }

  // What the extension sent.
  std::string statusText() const;
  int status() const;  // from the status text
  std::string headerBlock() const;
  std::string body() const;
  int headSends() const;
  std::optional<std::string> header(const std::string& name) const;  // first, case-insensitive
  std::vector<std::string> headers(const std::string& name) const;
  // name -> value of every Set-Cookie.
  std::map<std::string, std::string> setCookies() const;

 private:
  static BOOL getServerVariable(HCONN, const char*, void*, DWORD*);
  static BOOL writeClient(HCONN, const void*, DWORD*, DWORD);
  static BOOL readClient(HCONN, void*, DWORD*);
  static BOOL serverSupportFunction(HCONN, DWORD, void*, DWORD*, DWORD*);

  EXTENSION_CONTROL_BLOCK ecb_{};
  std::string pathInfo_;
  std::string method_;
  std::string contentType_;
  std::string body_;
  std::size_t bodyRead_ = 0;
  std::size_t chunkSize_ = 0;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  bool holding_ = false;
  bool writing_ = false;
  std::string statusText_;
  std::string headerBlock_;
  std::string written_;
  int headSends_ = 0;
};

}  // namespace multisoap::test
