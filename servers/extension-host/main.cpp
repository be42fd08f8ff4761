// extension-host: serves a web-server extension library over HTTP (see --help).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "servers/common/ProgramVersion.h"
#include "servers/extension-host/AccessLog.h"
#include "servers/extension-host/CommandLine.h"
#include "servers/extension-host/ExtensionHostErrors.h"
#include "servers/extension-host/ExtensionLibrary.h"
#include "servers/extension-host/FileLimit.h"
#include "servers/extension-host/HttpServer.h"
#include "servers/extension-host/ControlSignals.h"
#include "servers/extension-host/TlsCertificates.h"

namespace multisoap::exthost {
namespace {

constexpr std::chrono::seconds kDrainTimeout{30};

void note(const std::string& text) { std::fprintf(stderr, "extension-host: %s\n", text.c_str()); }

// SIGHUP: what can be read again is. The host writes no log file of its own (stdout and stderr are
// whatever it was started with), so there is none to reopen.
void reload(TlsCertificates* certificates) {
  if (certificates == nullptr) {
    note(nothingToReload());
    return;
  }
  if (const auto problem = certificates->reload()) {
    note(tlsNotReloaded(*problem));
  } else {
    note(tlsReloaded(certificates->certPath(), certificates->keyPath()));
  }
}

// The next stopping signal, reloading on each SIGHUP meanwhile; 0 once deadline has passed.
int waitForStop(ControlSignals& signals, TlsCertificates* certificates,
                std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
  while (true) {
    const int signal = deadline ? signals.waitUntil(*deadline) : signals.wait();
    if (signal != SIGHUP) return signal;
    reload(certificates);
  }
}

int serve(int argc, char** argv) {
  HostOptions options = parseCommandLine(argc, argv);
  if (options.helpRequested) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (options.versionRequested) {
    std::fputs(tools::versionText("extension-host").c_str(), stdout);
    return 0;
  }
  ServerSettings settings;
  settings.mount = options.mount;
  settings.listen = options.listen;
  settings.port = options.port;
  const std::size_t openFiles = raiseOpenFileLimit();
  settings.connections.total = connectionsThatFit(options.maxConnections, openFiles);
  if (settings.connections.total < options.maxConnections)
    note(connectionsLowered(options.maxConnections, settings.connections.total, openFiles));
  settings.connections.perAddress = options.maxConnectionsPerAddress;
  settings.connections.headTimeout = std::chrono::seconds(options.headTimeoutSeconds);
  settings.connections.bodyTimeout = std::chrono::seconds(options.bodyTimeoutSeconds);
  settings.eventThreads = static_cast<unsigned>(options.eventThreads);
  std::unique_ptr<TlsCertificates> certificates;
  if (options.tls()) certificates = std::make_unique<TlsCertificates>(options.tlsCertPath, options.tlsKeyPath);
  settings.tlsCertificates = certificates.get();

  // Before any thread exists, so that every thread leaves the signals to the waits below.
  ControlSignals signals;
  ExtensionLibrary extension(options.extensionPath);
  HSE_VERSION_INFO version = extension.version();
  note(extensionVersionNote(version.dwExtensionVersion >> 16, version.dwExtensionVersion & 0xffff,
                            version.lpszExtensionDesc));
  if (const ExtensionStart start = extension.startState(); !start.started) note(extensionNotStartedNote(start.failure));

  AccessLog log;
  int stillRunning = 0;
  {
    std::unique_ptr<HttpServer> server;
    try {
      server = std::make_unique<HttpServer>(extension, log, settings);
    } catch (...) {
      extension.terminate(HSE_TERM_MUST_UNLOAD);
      throw;
    }
    // On stderr, where the host's notes go: stdout holds access lines only. Callers wait for it.
    std::fprintf(stderr, "%s\n", listeningNote(server->url()).c_str());
    int signal = waitForStop(signals, certificates.get());
    if (signal == SIGTERM && options.drainGraceSeconds > 0) {
      // The balancer sees /healthz fail within its check interval and sends new sessions elsewhere,
      // while the sessions held here go on being served. A second signal ends the grace early.
      server->beginDraining();
      note(drainingNote(options.drainGraceSeconds));
      signal = waitForStop(signals, certificates.get(),
                           std::chrono::steady_clock::now() + std::chrono::seconds(options.drainGraceSeconds));
      if (signal == 0) signal = SIGTERM;
    }
    note("signal " + std::to_string(signal) + ": stopping");
    stillRunning = server->drain(kDrainTimeout);
    if (stillRunning > 0) {
      // Unloading code that a request thread is still in would crash; leave without it.
      note(shutdownTimedOut(stillRunning, static_cast<int>(kDrainTimeout.count())));
      log.flush();
      std::_Exit(kExitRuntime);
    }
    server->stop();
  }
  extension.terminate(HSE_TERM_MUST_UNLOAD);
  return 0;  // the library closes with `extension`, which runs its unload
}

}  // namespace
}  // namespace multisoap::exthost

int main(int argc, char** argv) {
  try {
    return multisoap::exthost::serve(argc, argv);
  } catch (const multisoap::exthost::StartupError& error) {
    std::fprintf(stderr, "extension-host: %s\n", error.what());
    return error.exitCode();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "extension-host: %s\n", error.what());
    return multisoap::exthost::kExitRuntime;
  }
}
