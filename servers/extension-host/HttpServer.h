// The HTTP side, on Boost.Beast and Asio: a few event threads, each with an event loop of its own,
// read and write every connection, so an idle or slow client costs no thread. Each complete request
// under the mount path goes to a worker thread that calls the extension, since an extension may wait
// on its services; its answer goes back to the connection's event thread, which writes it. The host's
// own answers are made and written on the event thread.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
template <class Stream>
class HttpSession;

struct ServerSettings {
  std::string mount = "/multisoap";
  std::string listen = "127.0.0.1";
  int port = 8080;
  // Null: plain HTTP. Outlives the server; each new connection takes the pair in force.
  const TlsCertificates* tlsCertificates = nullptr;
  bool tls() const { return tlsCertificates != nullptr; }
  std::size_t bodyLimit = 1024 * 1024;
  ConnectionLimits connections;
  unsigned eventThreads = 4;
};

class HttpServer {
 public:
  // Far above the extension's own limit of 32, so that its refusal is what clients meet.
  static constexpr std::size_t kWorkers = 64;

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
  // /healthz answers 503 from beginDraining() on, while serving goes on, each answer closing its
  // connection; connections waiting between requests are closed at once.
  void beginDraining();

  // Drains (if not yet), closes the listening socket, so that a balancer's next connection is refused
  // and tried on another host, and waits up to timeout for the requests running and those already on
  // their way over open connections; from then on requests are answered 503. Returns how many are
  // still running.
  int drain(std::chrono::seconds timeout);
  // How long the end waits for a request on its way over a connection that sends nothing yet.
  static constexpr std::chrono::seconds kOnTheirWay{1};
  // Lets the workers finish, then closes every connection and joins the event threads.
  void stop();

 private:
  template <class Stream>
  friend class HttpSession;

  // From the acceptor's thread: the next event thread in turn takes the connection.
  void take(int fd, const sockaddr* address);
  // A request from its complete head to the end of its answer.
  void requestStarted() { ++running_; }
  void requestEnded();

  const ExtensionLibrary& extension_;
  AccessLog& log_;
  ServerSettings settings_;
  RefusalLog refusals_;
  ConnectionTable connections_{settings_.connections, refusals_};
  WorkerPool workers_{kWorkers};
  Acceptor acceptor_{connections_};  // stopped before the event loops; its socket closes after them
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
  std::vector<std::thread> loopThreads_;
  std::atomic<std::size_t> nextLoop_{0};
  int port_ = 0;

  // Counted without a lock, since every request passes here; drain() waits on idle_ under mutex_,
  // and the last request out notifies under it. Never held while the extension runs.
  std::mutex mutex_;
  std::condition_variable idle_;
  std::atomic<int> running_{0};
  std::atomic<bool> stopping_{false};  // drain() waits
  std::atomic<bool> refusing_{false};  // drain() has waited: no request is started any more

  // Operator side: drain state, metrics and the endpoints that report them with the refusals.
  DrainState drainState_;
  Metrics metrics_;
  // Read once: the log's client and who may scrape /metrics follow the same list.
  TrustedProxies trustedProxies_{TrustedProxies::fromEnvironment()};
  OperatorEndpoints operatorEndpoints_{trustedProxies_};
};

}  // namespace multisoap::exthost
