/*
 * Starts extension-hosts and a haproxy in front of them as child processes, and takes them down
 * again. The constructor works as a chain in which each step needs the one before: the service
 * port is chosen first, the hosts start with it, their own ports go into the fill-in command, and
 * that command's output becomes the configuration haproxy runs with. It returns only once both
 * frontends accept connections. Later state is read from haproxy's stderr, where it logs servers
 * going down and coming up.
 */
#include "tests/support/Balancer.h"

#include "tests/support/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace multisoap::test {
namespace {

// Probes by opening a connection and closing it at once, without sending anything; a failure of
// any kind counts as not accepting.
bool accepting(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Runs a command through the shell and returns what it wrote to stdout; throws when it fails.
std::string commandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string out;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
  // Released from the unique_ptr so that pclose runs only once and its status can be read; the
  // deleter covers the case where reading throws. The status is the raw wait status, so an exit
  // code of 1 appears as 256 in the message.
  const int status = pclose(pipe.release());
  if (status != 0) throw std::runtime_error("failed (" + std::to_string(status) + "): " + command);
  return out;
}

// Whether this extension-host has the per-address connection limit that the balancer takes over.
bool hostHasPerAddressLimit() {
  // A host program whose --help exits with anything but 0 makes commandOutput throw, which ends
  // the Balancer's construction.
  return commandOutput(std::string("'") + MULTISOAP_EXTENSION_HOST_PATH + "' --help")
             .find("--max-connections-per-address") != std::string::npos;
}

}  // namespace

std::string haproxyPath() {
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/usr/local/sbin";
  std::size_t start = 0;
  // Empty entries are skipped by the end > start test, or they would turn into "/haproxy" in the
  // root directory. With PATH unset, dirs begins with ':', so the first entry is empty and the
  // search goes on at /usr/sbin.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/haproxy";
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

Balancer::Balancer(const std::string& serviceHost, int hosts, std::vector<std::string> hostArgs,
                   const std::map<std::string, std::string>& hostEnv, const std::vector<std::string>& fillInArgs) {
  const std::string haproxy = haproxyPath();
  if (haproxy.empty()) throw std::runtime_error("haproxy is not installed (scripts/ensure-deps installs it)");
  // The hosts need the service frontend's port before they start; the site's is chosen after them.
  // A host listens on a port the system picks, which can be one freePort() has just given back.
  servicePort_ = freePort();
  if (hostHasPerAddressLimit()) {
    hostArgs.push_back("--max-connections-per-address");
    hostArgs.push_back("0");
  }
  // The command goes through the shell, so the source directory is quoted to keep a path with
  // blanks in one piece.
  std::string fillIn = std::string("'") + MULTISOAP_SOURCE_DIR + "/deploy/haproxy/fill-in' --mount /multisoap --source " +
                       kProxySource + " --service-bind " + serviceFrontend() + " --service " + serviceHost;
  for (int i = 0; i < hosts; ++i) {
    ExtensionHostOptions options;
    options.serverHost = serviceFrontend();
    options.env = hostEnv;
    options.env["MULTISOAP_TRUSTED_PROXIES"] = kProxySource;
    options.args = hostArgs;
    // If the port clashes, the replacement is fully started before the assignment destroys the
    // rejected host, which still occupies the port until then.
    hosts_.push_back(std::make_unique<ExtensionHost>(options));
    while (hosts_.back()->port() == servicePort_) hosts_.back() = std::make_unique<ExtensionHost>(options);
    fillIn += " --host " + hostName(static_cast<std::size_t>(i)) + "=127.0.0.1:" + std::to_string(hosts_.back()->port());
  }
  do sitePort_ = freePort();
  while (sitePort_ == servicePort_);
  fillIn += " --site-bind 127.0.0.1:" + std::to_string(sitePort_);
  for (const std::string& arg : fillInArgs) fillIn += " '" + arg + "'";  // plain words: numbers, lists
  const auto config = dir_.path() / "haproxy.cfg";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // haproxy opens it.
  std::ofstream(config) << commandOutput(fillIn);
  // With -db haproxy stays in the foreground, so the ChildProcess watches and signals the real
  // process and not a launcher that has already exited.
  haproxy_ = std::make_unique<ChildProcess>(haproxy, std::vector<std::string>{"-f", config.string(), "-db"});
  // Up to 500 tries with 10 ms pauses, about five seconds, cut short when haproxy exits. If the
  // constructor throws, the destructor does not run, but the members already built are still
  // destroyed.
  for (int i = 0; i < 500; ++i) {
    if (accepting(sitePort_) && accepting(servicePort_)) return;
    if (!haproxy_->running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("haproxy did not start with " + config.string());
}

Balancer::~Balancer() {
  for (std::size_t i = 0; i < hosts_.size(); ++i) {
    ChildProcess& process = hosts_[i]->process();
    // A host the test has already stopped itself is passed over, so its exit status is not judged
    // here.
    if (!process.running()) continue;
    if (const int status = process.stop(SIGINT); status != 0)
      ADD_FAILURE() << hostName(i) << " exited with status " << status << " at the end of the test";
  }
  hosts_.clear();
  if (haproxy_) haproxy_->stop(SIGTERM);
}

bool Balancer::waitUntilServing(std::size_t index, std::chrono::seconds timeout) {
  // The trailing " is " keeps host1 from also matching the lines of host10.
  const std::string server = "Server hosts/" + hostName(index) + " is ";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    const std::string log = haproxy_->errorOutput();
    const std::size_t down = log.rfind(server + "DOWN");
    const std::size_t up = log.rfind(server + "UP");
    // The later of the two messages decides: DOWN at offset 100 with UP at 50 keeps waiting, and a
    // new UP at 180 ends it. A host without a DOWN line counts as serving, so the answer covers
    // only changes haproxy has already logged.
    if (down == std::string::npos || (up != std::string::npos && up > down)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string Balancer::url(const std::string& command) const {
  return "http://127.0.0.1:" + std::to_string(sitePort_) + "/multisoap/" + command;
}

// Serves both as haproxy's bind address and as the server address given to the hosts, so
// servicePort_ must be set before the first use.
std::string Balancer::serviceFrontend() const { return "127.0.0.1:" + std::to_string(servicePort_); }

}  // namespace multisoap::test
