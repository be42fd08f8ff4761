// The HTTP front of the service on libmicrohttpd: a few polling threads serve every connection
// (an idle or slow one costs no thread), keep-alive, limits on connections in all and per client
// address, a deadline for each request head, routing of the service paths, a bounded request body.
// A connection over a limit is answered 503 once its head has come, so that a client sees why;
// a few of them at a time, each with a short deadline, and past those it is closed at once.
// Each polling thread is a daemon of its own with its own listening socket on the one port
// (SO_REUSEPORT): the kernel hands each new connection to one of them, where one shared listening
// socket would wake every thread for every connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <microhttpd.h>

#include "LateHeads.h"
#include "MyInterfaceService.h"
#include "servers/common/ConnectionGuard.h"

namespace multisoap::demo {

inline constexpr std::size_t kMaxRequestBody = 4 * 1024 * 1024;
inline constexpr unsigned kIdleTimeoutSeconds = 60;  // between the bytes of a body or a reply
// Refused connections waiting for their head at once, beyond the connection limit; each costs a
// descriptor and libmicrohttpd's connection memory, no thread.
inline constexpr unsigned kMaxWaitingRefusals = 256;
inline constexpr std::chrono::milliseconds kRefusalHeadTime{2000};
inline constexpr unsigned kRefusalRetryAfterSeconds = 1;

struct ServerLimits {
  unsigned threads = 1;                  // polling threads
  unsigned maxConnections = 10000;
  unsigned maxConnectionsPerAddress = 0;  // 0 for none
  std::chrono::milliseconds headTimeout{30000};
};

struct DaemonDeleter {
  void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
};

class DemoServer {
 public:
  // Binds at once; throws std::runtime_error when the address cannot be used.
  DemoServer(const std::string& listenAddress, std::uint16_t port, const ServerLimits& limits,
             MyInterfaceService& service);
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
  static void onConnection(void* self, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code);
  static void* onRequestLine(void* self, const char* uri, MHD_Connection* connection);
  MHD_Result handle(MHD_Connection* connection, std::string_view url, std::string_view method,
                    const char* uploadData, std::size_t* uploadDataSize, void** requestContext);
  HttpReply answerGet(MHD_Connection* connection, const std::string& path) const;

  MyInterfaceService& service_;
  std::string host_;
  std::uint16_t port_ = 0;
  tools::ConnectionGuard guard_;
  LateHeads lateHeads_;  // both outlive the daemons, which report every connection's end to them
  std::atomic<unsigned> waitingRefusals_{0};
  std::vector<std::unique_ptr<MHD_Daemon, DaemonDeleter>> daemons_;
};

}  // namespace multisoap::demo
