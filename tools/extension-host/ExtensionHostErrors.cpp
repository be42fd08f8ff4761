/*
 * Builds the texts the host shows its operator and its clients; nothing here prints or throws,
 * that is left to the caller. Startup failures come back as StartupError with an exit code:
 * kExitUsage for bad options, files or extensions, kExitRuntime when listening fails. Paths,
 * loader messages and text supplied by the extension pass through printable(), so they cannot
 * break a line of output. Client bodies end in a newline, while the notes do not, so their caller
 * ends the line.
 */
#include "tools/extension-host/ExtensionHostErrors.h"

#include <cstdio>

namespace multisoap::exthost {

// The detail comes first, so the actual mistake stands above the usage lines.
StartupError usageError(const std::string& detail) {
  return StartupError(detail + "\n" + usageText(), kExitUsage);
}

StartupError fileUnreadable(const std::string& what, const std::string& path, const std::string& reason) {
  return StartupError("cannot read the " + what + " \"" + printable(path) + "\": " + reason, kExitUsage);
}

StartupError libraryNotLoadable(const std::string& path, const std::string& reason) {
  return StartupError("cannot load the extension \"" + printable(path) + "\": " + printable(reason), kExitUsage);
}

StartupError exportMissing(const std::string& path, const std::string& name) {
  return StartupError("the extension \"" + printable(path) + "\" does not export " + name, kExitUsage);
}

StartupError versionRefused(const std::string& path) {
  return StartupError("the extension \"" + printable(path) + "\" returned FALSE from GetExtensionVersion",
                      kExitUsage);
}

// The hint in brackets follows the mode, because with TLS a bad certificate or key also keeps the
// daemon from starting.
StartupError serverNotStarted(const std::string& address, int port, bool tls) {
  return StartupError("cannot listen on " + address + " port " + std::to_string(port) +
                          (tls ? " with TLS (is the certificate and key pair valid?)" : " (is the port in use?)"),
                      kExitRuntime);
}

std::string usageText() {
  return "usage: extension-host --extension PATH [--mount /multisoap] [--listen 127.0.0.1] [--port 8080]\n"
         "                      [--tls-cert FILE --tls-key FILE] [--drain-grace SECONDS]\n"
         "  --drain-grace  on SIGTERM, answer /healthz with 503 and go on serving for this long before\n"
         "                 finishing what is in flight and unloading (default 10; 0: at once)";
}

std::string extensionVersionNote(unsigned major, unsigned minor, std::string_view description) {
  return "extension version " + std::to_string(major) + "." + std::to_string(minor) + ", description \"" +
         printable(description) + "\"";
}

std::string shutdownTimedOut(int running, int seconds) {
  return std::to_string(running) + " request(s) still running after " + std::to_string(seconds) +
         " s; exiting without unloading the extension";
}

std::string drainingNote(int seconds) {
  return "draining: /healthz answers 503, serving on for " + std::to_string(seconds) + " s";
}

std::string badResponseHeader(std::string_view detail) {
  return "extension sent an unusable response head: " + printable(detail);
}

std::string pendingNotSupported() {
  return "extension returned HSE_STATUS_PENDING, which this host does not support";
}

std::string notFoundBody() { return "Not Found\n"; }

std::string badRequestBody() { return "Bad Request\n"; }

std::string bodyTooLargeBody(std::size_t limit) {
  return "Request body larger than " + std::to_string(limit) + " bytes\n";
}

std::string shuttingDownBody() { return "Server shutting down\n"; }

std::string healthyBody() { return "OK\n"; }

std::string drainingBody() { return "Draining\n"; }

std::string extensionFailedBody() { return "The extension failed to handle the request\n"; }

// Keeps printable ASCII and writes other bytes as \xNN: a newline becomes \x0a, and a two-byte
// UTF-8 character becomes two escapes. The backslash is escaped too, as \x5c, so an escape in the
// output cannot be confused with the same characters in the input.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: as a negative char, a byte from 0x80 up would be widened to more
  // than two hex digits.
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      // Room for the backslash, the x, two digits and the terminating null.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace multisoap::exthost
