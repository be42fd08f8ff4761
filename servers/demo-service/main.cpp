// demo-service: the demonstration IMyInterface service, an independent SOAP 1.1 peer.
#include <libxml/parser.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DemoOptions.h"
#include "DemoServer.h"
#include "MyInterfaceService.h"
#include "RedisValueStore.h"
#include "redis/PasswordFile.h"
#include "servers/common/OpenFileLimit.h"
#include "servers/common/ProgramVersion.h"

namespace {

// Blocked before any thread starts, so every thread inherits the mask and only sigwait sees them.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Raises the soft open-file limit to the hard one; the connection limit must fit under it, with room
// for the process's own files and the refused connections that wait for their answer.
unsigned fitConnections(unsigned wanted) {
  constexpr std::size_t kReserved = 64 + multisoap::demo::kMaxWaitingRefusals;
  const std::size_t openFiles = multisoap::tools::raiseOpenFileLimit();
  if (openFiles > wanted + kReserved) return wanted;
  return static_cast<unsigned>(openFiles > kReserved + 1 ? openFiles - kReserved : 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace multisoap::demo;
  DemoOptions options;
  try {
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "demo-service: " << error.what() << "\n" << usageText();
    return 2;
  }
  if (options.help) {
    std::cout << usageText();
    return 0;
  }
  if (options.version) {
    std::cout << multisoap::tools::versionText("demo-service");
    return 0;
  }

  sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  xmlInitParser();

  try {
    std::unique_ptr<ValueStore> store;
    if (!options.store.empty()) {
      const StoreAddress address = multisoap::redis::parseStoreAddress(options.store);
      store = std::make_unique<RedisValueStore>(address, multisoap::redis::readPasswordFile(options.storePasswordFile));
      std::cerr << "demo-service: the value is kept in the store at " << address.text() << "\n";
    }
    MyInterfaceService service(std::move(store));
    ServerLimits limits;
    limits.threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    limits.maxConnections = fitConnections(options.maxConnections);
    limits.maxConnectionsPerAddress = options.maxConnectionsPerAddress;
    limits.headTimeout = std::chrono::seconds(options.headTimeoutSeconds);
    DemoServer server(options.listen, options.port, limits, service);
    std::cerr << "demo-service: " << limits.threads << " polling threads, at most " << limits.maxConnections
              << " connections\n";
    // On stderr with the other notes; unbuffered, since callers wait for it.
    std::cerr << "listening on " << server.url() << std::endl;

    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    // Leaving the scope stops the daemon and joins its threads before the service goes away.
  } catch (const std::exception& error) {
    std::cerr << "demo-service: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
