// One request as the extension sees it: the control block, its server variables and callbacks, and
// the response the extension builds through them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "isapi/Extension.h"

namespace multisoap::exthost {

class ExtensionLibrary;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the server knows of the request once its body has arrived.
struct RequestFacts {
  std::string method;
  std::string protocol;       // "HTTP/1.1"
  std::string scriptName;     // the mount path
  std::string pathInfo;       // below the mount: "/start", "" for the mount itself
  std::string query;          // as sent, without "?"
  HeaderList headers;         // in order, names as sent
  std::string remoteAddress;
  int remotePort = 0;
  std::string localAddress;
  std::string serverName;     // from Host, else the local address
  int serverPort = 0;
  bool https = false;
  std::string body;
};

struct ExtensionResponse {
  int status = 200;
  std::string reason;  // for the status line: as the extension gave it, made safe (ReasonPhrase.h)
  HeaderList headers;
  std::string body;
  std::string logNote;  // lpszLogData: the extension's note for the access log
};

class ExtensionRequest {
 public:
  // How much of the body the control block carries itself; the rest goes through ReadClient.
  static constexpr std::size_t kFirstChunk = 48 * 1024;

  explicit ExtensionRequest(RequestFacts facts);
  ExtensionRequest(const ExtensionRequest&) = delete;
  ExtensionRequest& operator=(const ExtensionRequest&) = delete;

  // Calls HttpExtensionProc on this thread and returns what the extension answered.
  ExtensionResponse run(const ExtensionLibrary& library);

  // Value of a server variable; nullopt for one this host does not know.
  std::optional<std::string> serverVariable(std::string_view name) const;

 private:
  static BOOL getServerVariable(HCONN conn, const char* name, void* buffer, DWORD* size);
  static BOOL writeClient(HCONN conn, const void* buffer, DWORD* bytes, DWORD reserved);
  static BOOL readClient(HCONN conn, void* buffer, DWORD* size);
  static BOOL serverSupportFunction(HCONN conn, DWORD request, void* buffer, DWORD* size, DWORD* dataType);

  bool sendHeader(std::string_view status, std::string_view headerText);
  std::string headerVariable(std::string_view upperName) const;
  bool hasHeaderVariable(std::string_view upperName) const;

  RequestFacts facts_;
  std::string pathTranslated_;  // always empty: no file system mapping
  std::string contentType_;
  EXTENSION_CONTROL_BLOCK ecb_;
  std::size_t readOffset_ = 0;
  bool headerSent_ = false;
  ExtensionResponse response_;
};

// Splits the extension's header block ("Name: value\r\n...\r\n\r\n") into fields; nullopt with a reason
// in error when a line is not a header field.
std::optional<HeaderList> parseResponseHead(std::string_view text, std::string& error);

// The status code at the start of a status text such as "200 OK"; nullopt when there is none.
std::optional<int> parseStatusText(std::string_view text);

}  // namespace multisoap::exthost
