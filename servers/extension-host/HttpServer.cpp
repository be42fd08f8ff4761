#include "servers/extension-host/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <algorithm>
#include <cstdio>
#include <thread>

#include "servers/extension-host/ExtensionHostErrors.h"
#include "servers/extension-host/HttpSession.h"
#include "servers/extension-host/TlsCertificates.h"

namespace multisoap::exthost {

HttpServer::HttpServer(const ExtensionLibrary& extension, AccessLog& log, ServerSettings settings)
    : extension_(extension), log_(log), settings_(std::move(settings)) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* address = nullptr;
  socklen_t addressLength = 0;
  if (inet_pton(AF_INET, settings_.listen.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(settings_.port));
    address = reinterpret_cast<const sockaddr*>(&v4);
    addressLength = sizeof v4;
  } else if (inet_pton(AF_INET6, settings_.listen.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(settings_.port));
    address = reinterpret_cast<const sockaddr*>(&v6);
    addressLength = sizeof v6;
  } else {
    workers_.stop();
    throw usageError("--listen needs a numeric IPv4 or IPv6 address");
  }
  if (!acceptor_.listenOn(address, addressLength)) {
    workers_.stop();
    throw serverNotStarted(settings_.listen, settings_.port, settings_.tls());
  }
  port_ = acceptor_.port();
  for (unsigned i = 0; i < std::max(1u, settings_.eventThreads); ++i) {
    // One thread runs each loop, so the loop needs no locking of its own.
    loops_.push_back(std::make_unique<boost::asio::io_context>(1));
  }
  for (auto& loop : loops_) {
    loopThreads_.emplace_back([context = loop.get()] {
      auto work = boost::asio::make_work_guard(*context);
      context->run();
    });
  }
  connections_.startSweeping();
  acceptor_.start([this](int fd, const sockaddr* peer) { take(fd, peer); });
}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::url() const {
  bool v6 = settings_.listen.find(':') != std::string::npos;
  std::string host = v6 ? "[" + settings_.listen + "]" : settings_.listen;
  return std::string(settings_.tls() ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

void HttpServer::take(int fd, const sockaddr* address) {
  auto& loop = *loops_[nextLoop_.fetch_add(1, std::memory_order_relaxed) % loops_.size()];
  try {
    if (settings_.tls()) {
      auto session = std::make_shared<HttpSession<TlsStream>>(*this, loop, fd, address,
                                                              settings_.tlsCertificates->serving());
      boost::asio::post(loop, [session] { session->start(); });
    } else {
      auto session = std::make_shared<HttpSession<PlainStream>>(*this, loop, fd, address, nullptr);
      boost::asio::post(loop, [session] { session->start(); });
    }
  } catch (const std::exception&) {
    // Not taken: neither counted nor open.
    ::close(fd);
    connections_.notTaken(fd);
  }
}

void HttpServer::requestEnded() {
  // stopping_ is read after the count: a drain() that set it before sees the count at 0 itself.
  if (--running_ == 0 && stopping_.load()) {
    std::lock_guard lock(mutex_);
    idle_.notify_all();
  }
}

void HttpServer::beginDraining() {
  if (drainState_.draining()) return;
  drainState_.beginDraining();
  connections_.closeIdle();
}

int HttpServer::drain(std::chrono::seconds timeout) {
  beginDraining();
  acceptor_.stopListening();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  idle_.wait_until(lock, deadline, [this] { return running_.load() == 0; });
  lock.unlock();
  // A request on its way when the socket closed (a connection taken from its backlog, a head or a
  // body still coming) is served as well: refused, it would be lost to a balancer, which retries
  // only a connection closed unanswered. A connection that sends nothing holds the end no longer
  // than kOnTheirWay.
  const auto settled = std::min(deadline, std::chrono::steady_clock::now() + kOnTheirWay);
  while (std::chrono::steady_clock::now() < settled && (running_.load() > 0 || connections_.requestsOnTheirWay() > 0))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  refusing_ = true;
  // A request that began before the refusal was set is counted, and ends before the unload.
  lock.lock();
  idle_.wait_until(lock, deadline, [this] { return running_.load() == 0; });
  return running_.load();
}

void HttpServer::stop() {
  // Every request a worker holds is answered into its loop before the loops stop.
  workers_.stop();
  acceptor_.stop();
  connections_.stopSweeping();
  for (auto& loop : loops_) loop->stop();
  for (auto& thread : loopThreads_)
    if (thread.joinable()) thread.join();
  // The loops' handlers hold the sessions: they close with them.
  loops_.clear();
}

}  // namespace multisoap::exthost
