// The extension host's command line.
#pragma once

#include <cstddef>
#include <string>

namespace multisoap::exthost {

struct HostOptions {
  std::string extensionPath;   // absolute, so the loader never searches for it
  std::string mount = "/multisoap";
  std::string listen = "127.0.0.1";
  int port = 8080;             // 0: any free port
  std::string tlsCertPath;
  std::string tlsKeyPath;
  int drainGraceSeconds = 10;  // on SIGTERM: /healthz says 503 and serving goes on this long
  std::size_t maxConnections = 10000;        // lowered at start to fit the open-file limit
  std::size_t maxConnectionsPerAddress = 64;  // 0: no limit
  int headTimeoutSeconds = 30;
  int bodyTimeoutSeconds = 60;  // from the end of the head: 1 MiB at about 17 KiB/s
  int eventThreads = 4;
  bool helpRequested = false;
  bool versionRequested = false;
  bool tls() const { return !tlsCertPath.empty(); }
};

// Throws StartupError (exit code 2) for anything it cannot use.
HostOptions parseCommandLine(int argc, const char* const* argv);

}  // namespace multisoap::exthost
