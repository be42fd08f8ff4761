/*
 * Turns the arguments into a HostOptions, or throws a usage error at the first one it cannot
 * accept. parseCommandLine goes from left to right, takes a value either as "--name=value" or as
 * the next argument, and passes it to the helper that checks that kind of value; the helpers throw
 * rather than correct. A repeated option overwrites the earlier value. Rules that concern the
 * options as a whole are checked after the loop, so the order of options does not matter to them.
 */
#include "servers/extension-host/CommandLine.h"

#include <arpa/inet.h>

#include <charconv>
#include <filesystem>

#include "servers/extension-host/ExtensionHostErrors.h"

namespace multisoap::exthost {
namespace {

// The whole text must be the number: "80x" stops before the end and is refused, as are an empty
// text and a leading space or plus sign. "-1" does parse, hence the check below zero.
int parsePort(const std::string& text) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
    throw usageError("--port needs a number from 0 to 65535, not \"" + printable(text) + "\"");
  return port;
}

int parseGrace(const std::string& text) {
  int seconds = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 0 || seconds > 3600)
    throw usageError("--drain-grace needs a number of seconds from 0 to 3600, not \"" + printable(text) + "\"");
  return seconds;
}

// Both bounds are inclusive. The type is unsigned, so a minus sign already fails to parse, and a
// number too large for it sets ec.
std::size_t parseCount(const std::string& name, const std::string& text, std::size_t least, std::size_t most) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < least || value > most)
    throw usageError(name + " needs a number from " + std::to_string(least) + " to " + std::to_string(most) +
                     ", not \"" + printable(text) + "\"");
  return value;
}

void checkListenAddress(const std::string& text) {
  // Sized for the larger IPv6 form, so it serves both attempts; only whether the text parses
  // matters. Host names and bracketed addresses such as "[::1]" are refused.
  unsigned char buffer[sizeof(in6_addr)];
  if (inet_pton(AF_INET, text.c_str(), buffer) != 1 && inet_pton(AF_INET6, text.c_str(), buffer) != 1)
    throw usageError("--listen needs a numeric IPv4 or IPv6 address, not \"" + printable(text) + "\"");
}

// A mount is one or more plain path segments: "/multisoap", "/apps/multisoap".
void checkMount(const std::string& mount) {
  // Refuses the root "/" alone, a trailing slash and empty segments.
  bool plain = mount.size() >= 2 && mount.front() == '/' && mount.back() != '/' &&
               mount.find("//") == std::string::npos;
  for (char c : mount) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    plain = plain && allowed;
  }
  // No segment may start with a dot, which rules out "." and ".."; a dot further in, as in
  // "/app.v2", passes.
  if (!plain || mount.find("/.") != std::string::npos)
    throw usageError("--mount needs a path such as /multisoap, not \"" + printable(mount) + "\"");
}

}  // namespace

// Help and version return at once, before the final checks, so they work without --extension.
// Arguments ahead of them are still checked.
HostOptions parseCommandLine(int argc, const char* const* argv) {
  HostOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.helpRequested = true;
      return options;
    }
    if (arg == "--version") {
      options.versionRequested = true;
      return options;
    }
    std::string value;
    auto eq = arg.find('=');
    // Without an equals sign eq is npos, and substr then yields the whole argument.
    std::string name = arg.substr(0, eq);
    // Keep this list in step with the chain below: its last branch takes whatever name is left as
    // --tls-key, so a name added only here would overwrite the key path.
    if (name != "--extension" && name != "--mount" && name != "--listen" && name != "--port" &&
        name != "--tls-cert" && name != "--tls-key" && name != "--drain-grace" && name != "--max-connections" &&
        name != "--max-connections-per-address" && name != "--head-timeout" && name != "--body-timeout" &&
        name != "--event-threads")
      throw usageError("unknown argument \"" + printable(arg) + "\"");
    if (eq != std::string::npos) {
      // Only the first equals sign splits, so "--tls-key=a=b" gives the value "a=b".
      value = arg.substr(eq + 1);
    } else {
      if (i + 1 >= argc) throw usageError(name + " needs a value");
      // The next argument is taken whatever it looks like: in "--mount --port", "--port" becomes
      // the mount, which checkMount then refuses.
      value = argv[++i];
    }
    if (value.empty()) throw usageError(name + " needs a value");

    if (name == "--extension") {
      std::error_code ec;
      // Resolved against the current directory at this moment; whether the file exists is not
      // checked here.
      auto absolute = std::filesystem::absolute(value, ec);
      if (ec) throw usageError("--extension: cannot resolve \"" + printable(value) + "\"");
      options.extensionPath = absolute.string();
    } else if (name == "--mount") {
      checkMount(value);
      options.mount = value;
    } else if (name == "--listen") {
      checkListenAddress(value);
      options.listen = value;
    } else if (name == "--port") {
      options.port = parsePort(value);
    } else if (name == "--drain-grace") {
      options.drainGraceSeconds = parseGrace(value);
    } else if (name == "--max-connections") {
      options.maxConnections = parseCount(name, value, 1, 1000000);
    } else if (name == "--max-connections-per-address") {
      options.maxConnectionsPerAddress = parseCount(name, value, 0, 1000000);
    } else if (name == "--head-timeout") {
      // The upper bound keeps the value well within int, so the cast loses nothing.
      options.headTimeoutSeconds = static_cast<int>(parseCount(name, value, 1, 3600));
    } else if (name == "--body-timeout") {
      options.bodyTimeoutSeconds = static_cast<int>(parseCount(name, value, 1, 3600));
    } else if (name == "--event-threads") {
      options.eventThreads = static_cast<int>(parseCount(name, value, 1, 256));
    } else if (name == "--tls-cert") {
      options.tlsCertPath = value;
    } else {
      options.tlsKeyPath = value;
    }
  }
  if (options.extensionPath.empty()) throw usageError("--extension is required");
  // True when exactly one of the two is given; both or neither is accepted.
  if (options.tlsCertPath.empty() != options.tlsKeyPath.empty())
    throw usageError("--tls-cert and --tls-key go together");
  return options;
}

}  // namespace multisoap::exthost
