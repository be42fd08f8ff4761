// The HTTP front of the service on libmicrohttpd: one thread per connection, keep-alive,
// routing of the service paths, a bounded request body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <microhttpd.h>

#include "MyInterfaceService.h"

namespace multisoap::demo {

inline constexpr std::size_t kMaxRequestBody = 4 * 1024 * 1024;
inline constexpr unsigned kConnectionTimeoutSeconds = 60;
inline constexpr unsigned kMaxConnections = 1024;

struct DaemonDeleter {
  void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
};

class DemoServer {
 public:
  // Binds at once; throws std::runtime_error when the address cannot be used.
  DemoServer(const std::string& listenAddress, std::uint16_t port, MyInterfaceService& service);
  ~DemoServer();  // stops the daemon and joins its threads
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;  // "http://ADDR:PORT"

 private:
  struct Request;
  static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                       const char* version, const char* uploadData, std::size_t* uploadDataSize,
                       void** requestContext);
  static void onCompleted(void* self, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode reason);
  MHD_Result handle(MHD_Connection* connection, const std::string& url, const std::string& method,
             const char* uploadData, std::size_t* uploadDataSize, void** requestContext);

  MyInterfaceService& service_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::unique_ptr<MHD_Daemon, DaemonDeleter> daemon_;
};

}  // namespace multisoap::demo
