// The HTTP side: libmicrohttpd's event loop reads and writes every connection on a few threads, so an
// idle or slow client costs no thread. Each complete request under the mount path goes to a worker
// thread that calls the extension while its connection is suspended; the answer resumes it.
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "servers/extension-host/Acceptor.h"
#include "servers/extension-host/ConnectionTable.h"
#include "servers/extension-host/DrainState.h"
#include "servers/extension-host/Metrics.h"
#include "servers/extension-host/OperatorEndpoints.h"
#include "servers/extension-host/Refusals.h"
#include "servers/extension-host/TrustedProxies.h"
#include "servers/extension-host/WorkerPool.h"

namespace multisoap::exthost {

class AccessLog;
class ExtensionLibrary;
class TlsCertificates;
struct ServerRequest;

struct ServerSettings {
  std::string mount = "/multisoap";
  std::string listen = "127.0.0.1";
  int port = 8080;
  // Null: plain HTTP. Outlives the server; each handshake asks it for the pair in force.
  const TlsCertificates* tlsCertificates = nullptr;
  bool tls() const { return tlsCertificates != nullptr; }
  std::size_t bodyLimit = 1024 * 1024;
  ConnectionLimits connections;
};

class HttpServer {
 public:
  // Far above the extension's own limit of 32, so that its refusal is what clients meet.
  static constexpr std::size_t kWorkers = 64;
  static constexpr unsigned kEventThreads = 4;

  // Binds and starts serving; throws StartupError.
  HttpServer(const ExtensionLibrary& extension, AccessLog& log, ServerSettings settings);
  ~HttpServer();  // stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:8080"

  const RefusalLog& refusals() const { return refusals_; }
  std::size_t openConnections() const { return connections_.open(); }
  std::size_t requestsInFlight() const { return static_cast<std::size_t>(running_.load()); }
  // /healthz answers 503 from beginDraining() on, while serving goes on as before.
  void beginDraining() { drainState_.beginDraining(); }

  // Stops accepting connections, answers further requests on open connections with 503 and waits
  // up to timeout for the running ones; returns how many are still running.
  int drain(std::chrono::seconds timeout);
  // Lets the workers finish, then closes every connection and joins the daemon's threads.
  void stop();

 private:
  static void onConnection(void* self, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code);
  static void* onRequestLine(void* self, const char* uri, MHD_Connection* connection);
  static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* uploadData, size_t* uploadDataSize, void** context);
  static void onCompleted(void* self, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode code);

  MHD_Result firstCall(MHD_Connection* connection, ServerRequest& request, const char* method, const char* version);
  MHD_Result handToExtension(MHD_Connection* connection, ServerRequest& request, const char* version);
  void callExtension(MHD_Connection* connection, ServerRequest& request);
  MHD_Result answerByHost(MHD_Connection* connection, ServerRequest& request, int status, const std::string& body,
                          bool close = false, const char* contentType = "text/plain; charset=utf-8");
  MHD_Result answerOperator(MHD_Connection* connection, ServerRequest& request, const std::string& path);
  // The client address for the log of an answer made here, not by the extension.
  void noteClient(MHD_Connection* connection, ServerRequest& request) const;
  void finished(ServerRequest& request);

  struct DaemonStopper {
    void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
  };

  const ExtensionLibrary& extension_;
  AccessLog& log_;
  ServerSettings settings_;
  RefusalLog refusals_;
  ConnectionTable connections_;
  WorkerPool workers_;
  Acceptor acceptor_{connections_};  // stopped before the daemon; its socket closes after it
  std::unique_ptr<MHD_Daemon, DaemonStopper> daemon_;
  int port_ = 0;

  // Counted without a lock, since every request passes here three times; drain() waits on idle_
  // under mutex_, and the last request out notifies under it. Never held while the extension runs.
  std::mutex mutex_;
  std::condition_variable idle_;
  std::atomic<int> running_{0};  // requests between their request line and the end of their answer
  std::atomic<bool> stopping_{false};

  // Operator side: drain state, metrics and the endpoints that report them with the refusals.
  DrainState drainState_;
  Metrics metrics_;
  // Read once: the log's client and who may scrape /metrics follow the same list.
  TrustedProxies trustedProxies_{TrustedProxies::fromEnvironment()};
  OperatorEndpoints operatorEndpoints_{trustedProxies_};
};

}  // namespace multisoap::exthost
