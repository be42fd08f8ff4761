// N extension-hosts behind one haproxy, made from deploy/haproxy the way ./run --hosts N makes it:
// the site frontend keeps each browser on its host (cookie MSHOST), the service frontend publishes
// the service's three paths to the hosts.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestServers.h"

namespace multisoap::test {

// The haproxy program, or "" when it is not installed.
std::string haproxyPath();

// haproxy connects to the hosts from Balancer::kProxySource, the only address they trust for
// X-Forwarded-For; a test client connects from 127.0.0.1.
class Balancer {
 public:
  // serviceHost: "127.0.0.1:PORT" of the SOAP service behind the service frontend. hostArgs and
  // hostEnv go to every extension-host, fillInArgs to deploy/haproxy/fill-in (such as "--threads",
  // "2"). Throws std::runtime_error when haproxy is missing or does not start.
  Balancer(const std::string& serviceHost, int hosts, std::vector<std::string> hostArgs = {},
           const std::map<std::string, std::string>& hostEnv = {}, const std::vector<std::string>& fillInArgs = {});
  // The hosts stop first (at once), haproxy last; a host that does not exit cleanly fails the test.
  ~Balancer();
  Balancer(const Balancer&) = delete;
  Balancer& operator=(const Balancer&) = delete;

  std::string url(const std::string& command) const;  // through haproxy: "http://127.0.0.1:P/multisoap/" + command
  int sitePort() const { return sitePort_; }
  std::string serviceFrontend() const;  // "127.0.0.1:P", the hosts' MULTISOAP_SERVER_HOST
  static constexpr const char* kProxySource = "127.0.0.254";  // haproxy's address towards the hosts
  std::size_t hostCount() const { return hosts_.size(); }
  ExtensionHost& host(std::size_t index) { return *hosts_[index]; }
  std::string hostName(std::size_t index) const { return "host" + std::to_string(index + 1); }
  ChildProcess& haproxy() { return *haproxy_; }
  // Waits until haproxy's health check has the host up again after it went down (haproxy writes each
  // change on stderr), as an operator waits before restarting the next host; false after timeout.
  bool waitUntilServing(std::size_t index, std::chrono::seconds timeout = std::chrono::seconds(30));

 private:
  TempDir dir_;
  int sitePort_ = 0;
  int servicePort_ = 0;
  std::vector<std::unique_ptr<ExtensionHost>> hosts_;
  std::unique_ptr<ChildProcess> haproxy_;
};

}  // namespace multisoap::test
