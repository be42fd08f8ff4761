/*
 * Turns the command line into DemoOptions, starting from the defaults and throwing UsageError at
 * the first argument it cannot accept. A value comes after an equals sign or from the next
 * argument, and is checked before it is stored. A repeated option replaces the earlier value.
 */
#include "DemoOptions.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>

namespace multisoap::demo {
namespace {

std::uint16_t parsePort(const std::string& text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character that is no digit, so "80x" is caught
  // only by comparing end. The value is wider than a port, so 70000 is seen as too large instead
  // of wrapping.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535)
    throw UsageError("invalid port '" + text + "' (0 to 65535; 0 picks a free port)");
  return static_cast<std::uint16_t>(value);
}

std::string parseAddress(const std::string& text) {
  in6_addr scratch{};
  if (inet_pton(AF_INET, text.c_str(), &scratch) != 1 && inet_pton(AF_INET6, text.c_str(), &scratch) != 1)
    throw UsageError("invalid listen address '" + text + "' (a numeric IPv4 or IPv6 address)");
  return text;
}

}  // namespace

DemoOptions parseOptions(const std::vector<std::string>& args) {
  DemoOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    // "--help=x" is not help and ends as an unknown argument. Parsing goes on after help, so a bad
    // argument behind it still throws.
    if ((name == "--help" || name == "-h") && !inlineValue) {
      options.help = true;
      continue;
    }
    if (name != "--listen" && name != "--port") throw UsageError("unknown argument '" + args[i] + "'");
    // The flag decides, not an empty value: "--port=" is an invalid port and does not take the
    // next argument.
    if (!inlineValue) {
      if (i + 1 >= args.size()) throw UsageError("missing value after " + name);
      value = args[++i];
    }
    if (name == "--listen")
      options.listen = parseAddress(value);
    else
      options.port = parsePort(value);
  }
  return options;
}

std::string usageText() {
  return "usage: demo-service [--listen ADDRESS] [--port PORT]\n"
         "  Serves IMyInterface over SOAP 1.1 at\n"
         "    /demos/soap/location1/IMyInterface\n"
         "    /demos/soap/location2/subdir1/IMyInterface\n"
         "    /demos/soap/some/other/url/IMyInterface\n"
         "  --listen ADDRESS  numeric address to bind (default 127.0.0.1)\n"
         "  --port PORT       port to bind (default 5101; 0 picks a free port)\n";
}

}  // namespace multisoap::demo
