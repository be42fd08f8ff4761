/*
 * Turns the command line into a DemoOptions, or throws UsageError at the first argument that does
 * not fit. parseOptions walks the arguments once from left to right: it splits off an inline
 * value, handles the flags, checks the name, fetches the value and hands it to the parser for that
 * option. The parsers only check and convert text; no socket or file is opened here. A repeated
 * option overwrites the earlier one, so the last wins.
 */
#include "DemoOptions.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>

#include "DemoErrors.h"
#include "redis/StoreAddress.h"

namespace multisoap::demo {
namespace {

std::uint16_t parsePort(const std::string& text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars skips no spaces and takes no sign, and it stops at the first character that is not
  // a digit: "80x" leaves end before the x and is refused. A number too big for unsigned sets
  // error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535)
    throw UsageError("invalid port '" + text + "' (0 to 65535; 0 picks a free port)");
  // Loses nothing, as values above 65535 were refused above.
  return static_cast<std::uint16_t>(value);
}

// Both bounds are allowed values and appear in the message: "--threads 0" gives "invalid value '0'
// for --threads (1 to 256)".
unsigned parseCount(const std::string& name, const std::string& text, unsigned minimum, unsigned maximum) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < minimum ||
      value > maximum)
    throw UsageError("invalid value '" + text + "' for " + name + " (" + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + ")");
  return value;
}

std::string parseAddress(const std::string& text) {
  // Only the verdict of inet_pton counts, not the bytes it writes; an in6_addr has room for either
  // family.
  in6_addr scratch{};
  // No name is looked up, so "localhost" is refused.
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
    // Splits at the first '=' only: "--store=unix:/PATH?db=1" gives the name "--store" and keeps
    // "db=1" in the value. An argument without the leading "--" is left whole.
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      // Kept apart from the value so that "--port=" counts as given but empty and is refused by
      // parsePort, instead of taking the next argument as the port.
      inlineValue = true;
    }
    if ((name == "--help" || name == "-h") && !inlineValue) {
      // Parsing goes on, so a bad option after --help still throws.
      options.help = true;
      continue;
    }
    if (name == "--version" && !inlineValue) {
      options.version = true;
      continue;
    }
    // Runs before a value is fetched, so that an unknown last argument is not reported as missing
    // its value. It also lets the final else below stand for --head-timeout: a new option needs
    // both a name here and a branch there, or its value would be parsed as the head timeout.
    if (name != "--listen" && name != "--port" && name != "--threads" && name != "--max-connections" &&
        name != "--max-connections-per-address" && name != "--head-timeout" && name != "--store" &&
        name != "--store-password-file")
      throw UsageError("unknown argument '" + args[i] + "'");
    if (!inlineValue) {
      if (i + 1 >= args.size()) throw UsageError("missing value after " + name);
      // Takes the next argument whatever it looks like, and moves i past it: in "--listen --port",
      // "--port" becomes the address and parseAddress refuses it.
      value = args[++i];
    }
    if (name == "--listen")
      options.listen = parseAddress(value);
    else if (name == "--port")
      options.port = parsePort(value);
    else if (name == "--threads")
      options.threads = parseCount(name, value, 1, 256);
    else if (name == "--max-connections")
      options.maxConnections = parseCount(name, value, 1, 1000000);
    else if (name == "--max-connections-per-address")
      options.maxConnectionsPerAddress = parseCount(name, value, 0, 1000000);
    else if (name == "--store") {
      try {
        redis::parseStoreAddress(value);  // a malformed address is a usage error, found before anything starts
      } catch (const redis::BadStoreAddress& error) {
        // A password in the address gets the fixed text, which quotes nothing of what was typed.
        throw UsageError(error.passwordInAddress() ? storePasswordInAddressText() : std::string(error.what()));
      }
      // Keeps the text itself; the parsed result above served only as a check.
      options.store = value;
    }
    else if (name == "--store-password-file")
      options.storePasswordFile = value;
    else
      options.headTimeoutSeconds = parseCount(name, value, 1, 3600);
  }
  return options;
}

std::string usageText() {
  // The defaults and paths are written out by hand, so a changed default in DemoOptions has to be
  // changed here as well.
  return "usage: demo-service [--listen ADDRESS] [--port PORT] [--threads N] [--max-connections N]\n"
         "                    [--max-connections-per-address N] [--head-timeout SECONDS]\n"
         "                    [--store redis://HOST[:PORT][/DB] | --store unix:/PATH[?db=DB]]\n"
         "                    [--store-password-file FILE] [--help] [--version]\n"
         "  Serves IMyInterface over SOAP 1.1 at\n"
         "    /demos/soap/location1/IMyInterface\n"
         "    /demos/soap/location2/subdir1/IMyInterface\n"
         "    /demos/soap/some/other/url/IMyInterface\n"
         "  GET PATH?wsdl answers the service's WSDL. Prints \"listening on URL\" on stderr once bound.\n"
         "  Options (each also as --option=VALUE):\n"
         "  --listen ADDRESS  numeric address to bind (default 127.0.0.1)\n"
         "  --port PORT       port to bind (default 5101; 0 picks a free port)\n"
         "  --threads N       polling threads that serve all connections (default: one per processor)\n"
         "  --max-connections N\n"
         "                    open connections at most (default 10000, lowered to fit the open-file limit)\n"
         "  --max-connections-per-address N\n"
         "                    open connections from one client address at most (default 1024; 0 for none)\n"
         "  --head-timeout SECONDS\n"
         "                    time a connection has for each complete request head, from its opening or\n"
         "                    the end of its previous reply (default 30); a late connection is closed\n"
         "                    without an answer, and logged as a 408 once its request line had come\n"
         "  --store ADDRESS   keep the value in the Redis server at ADDRESS, shared by every instance\n"
         "                    that names it; a SetValue is answered once Redis has it on disk, so the\n"
         "                    server must run with appendonly yes and appendfsync always (checked at\n"
         "                    start). Without it the value lives in memory and goes with the process\n"
         "  --store-password-file FILE\n"
         "                    the store's password, on the file's first line (never on the command line)\n"
         "  --help            this text\n"
         "  --version         the version, and the git commit of a build from git\n"
         "  Signals: SIGTERM and SIGINT stop it; without --store the value it holds goes with it.\n"
         "  Environment: none is read.\n"
         "  Exit status:\n"
         "    0  stopped by a signal\n"
         "    1  it could not serve: the port cannot be bound, or the store cannot be used\n"
         "    2  a bad option\n";
}

}  // namespace multisoap::demo
