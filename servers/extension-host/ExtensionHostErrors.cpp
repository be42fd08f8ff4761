/*
 * Turns failures, events and refusals into the host's texts, and pairs each startup failure with
 * its exit code. The StartupError builders return the error rather than throw it, so the throw
 * stays visible at the call site. Paths and text from the extension pass through printable(),
 * which rests on appendPrintable(), so a line break inside them cannot start a new log line. Log
 * notes end without a newline and answer bodies end with one. Nothing here keeps state between
 * calls, so several threads may call these functions at once.
 */
#include "servers/extension-host/ExtensionHostErrors.h"

#include <cstdio>

#include "servers/extension-host/Refusals.h"

namespace multisoap::exthost {

// The detail comes first and the usage lines follow on lines of their own, so the actual mistake
// heads the output.
StartupError usageError(const std::string& detail) {
  return StartupError(detail + "\n" + usageText(), kExitUsage);
}

// what is a noun phrase that has to read well after "the", since it lands in the message as it
// stands: "TLS key" gives: cannot read the TLS key "PATH": REASON.
StartupError fileUnreadable(const std::string& what, const std::string& path, const std::string& reason) {
  return StartupError("cannot read the " + what + " \"" + printable(path) + "\": " + reason, kExitUsage);
}

// The reason is escaped as well as the path, because a loader's message may itself quote the file
// name.
StartupError libraryNotLoadable(const std::string& path, const std::string& reason) {
  return StartupError("cannot load the extension \"" + printable(path) + "\": " + printable(reason), kExitUsage);
}

// name goes in unescaped, which suits the fixed names of the entry points the host looks up, not
// text from outside.
StartupError exportMissing(const std::string& path, const std::string& name) {
  return StartupError("the extension \"" + printable(path) + "\" does not export " + name, kExitUsage);
}

// Exit code 2, as for a missing export: starting the same library again with the same command is
// not expected to help, so the operator has to act.
StartupError versionRefused(const std::string& path) {
  return StartupError("the extension \"" + printable(path) + "\" returned FALSE from GetExtensionVersion",
                      kExitUsage);
}

// Names both files, because a certificate and a key can each be readable and still not belong
// together.
StartupError tlsPairUnusable(const std::string& certPath, const std::string& keyPath, const std::string& reason) {
  return StartupError("the TLS certificate \"" + printable(certPath) + "\" and key \"" + printable(keyPath) +
                          "\" cannot be used: " + printable(reason),
                      kExitUsage);
}

StartupError serverNotStarted(const std::string& address, int port, bool tls) {
  return StartupError("cannot listen on " + address + " port " + std::to_string(port) +
                          (tls ? " with TLS (is the certificate and key pair valid?)" : " (is the port in use?)"),
                      kExitRuntime);
}

StartupError acceptNotStarted(const std::string& reason) {
  return StartupError("cannot start accepting connections: " + reason, kExitRuntime);
}

// No newline at the end, unlike helpText(): usageError() makes this the tail of an exception
// message, and whoever prints that ends the line. The values shown repeat the defaults in
// HostOptions and have to change with them.
std::string usageText() {
  return "usage: extension-host --extension PATH [--mount /multisoap] [--listen 127.0.0.1] [--port 8080]\n"
         "                      [--tls-cert FILE --tls-key FILE] [--drain-grace 10]\n"
         "                      [--max-connections 10000] [--max-connections-per-address 64] [--head-timeout 30]\n"
         "                      [--body-timeout 60] [--event-threads 4]\n"
         "       extension-host --help | --version\n"
         "(--help explains every option)";
}

// The defaults are written out by hand, here and in HostOptions: port 8080, grace 10 s, 10000
// connections, 64 per address, 30 s for the head, 60 s for the body, 4 event threads. Changing one
// there leaves this text wrong until it is edited too. The text ends with its own newline.
std::string helpText() {
  return "usage: extension-host --extension PATH [OPTION...]\n"
         "Serves a web-server extension library over HTTP: the library's pages under the mount path, and\n"
         "/healthz and /metrics beside them. Prints \"listening on URL\" on stderr once bound; stdout holds\n"
         "one access-log line per request and nothing else.\n"
         "\n"
         "Options (each also as --option=VALUE):\n"
         "  --extension PATH                 the extension library to load (required)\n"
         "  --mount PATH                     the path the extension is served under (default /multisoap)\n"
         "  --listen ADDRESS                 numeric IPv4 or IPv6 address to bind (default 127.0.0.1)\n"
         "  --port PORT                      port to bind, 0 to 65535 (default 8080; 0 picks a free port)\n"
         "  --tls-cert FILE                  serve HTTPS with this PEM certificate (chain); needs --tls-key\n"
         "  --tls-key FILE                   the PEM private key of --tls-cert; SIGHUP reads both files again\n"
         "  --drain-grace SECONDS            on SIGTERM, answer /healthz with 503 and go on serving for this long\n"
         "                                   before finishing what is in flight and unloading, 0 to 3600\n"
         "                                   (default 10; 0: at once)\n"
         "  --max-connections N              open client connections at most, 1 to 1000000 (default 10000;\n"
         "                                   lowered to fit the open-file limit)\n"
         "  --max-connections-per-address N  open connections from one client address at most, 0 to 1000000\n"
         "                                   (default 64; 0: no limit, as behind a balancer)\n"
         "  --head-timeout SECONDS           a request head not complete by then is answered 408 and closed,\n"
         "                                   1 to 3600 (default 30)\n"
         "  --body-timeout SECONDS           a request body not complete this long after its head is answered\n"
         "                                   408 and closed, 1 to 3600 (default 60)\n"
         "  --event-threads N                threads that read and write the connections, 1 to 256 (default 4;\n"
         "                                   as many as the cores the host has to itself serve it best)\n"
         "  --help                           this text\n"
         "  --version                        the version, and the git commit of a build from git\n"
         "\n"
         "Signals:\n"
         "  SIGTERM  drain (--drain-grace), let running requests finish (up to 30 s), unload, exit\n"
         "  SIGINT   the same without the grace; a second SIGTERM ends the grace early\n"
         "  SIGHUP   read --tls-cert and --tls-key again: new connections get the new pair; a pair that\n"
         "           cannot be used is reported on stderr and the old one kept. Serving goes on.\n"
         "\n"
         "Environment (read once at start; unset or empty, the default holds):\n"
         "  MULTISOAP_TRUSTED_PROXIES        comma-separated proxy addresses whose X-Forwarded-For counts, for\n"
         "                                   the access log, /metrics and the extension\n"
         "  Read by the multisoap extension:\n"
         "  MULTISOAP_SERVER_HOST            host[:port] of the IMyInterface service the page's URLs name\n"
         "                                   (default localhost:5101)\n"
         "  MULTISOAP_CACHE_FOLDER           the Cache folder (default: Cache beside the library)\n"
         "  MULTISOAP_ERROR_FILE             the error file (default: the library's name with .err)\n"
         "  MULTISOAP_TEMPLATES_FOLDER       the folder of AppError.html (default: Templates beside the library)\n"
         "  MULTISOAP_SESSION_STORE          redis://HOST[:PORT][/DB] or unix:/PATH[?db=DB]: sessions kept in\n"
         "                                   Redis as well, so that another host can take them over (default: none)\n"
         "  MULTISOAP_SESSION_STORE_PASSWORD_FILE  a file whose first line is that store's password\n"
         "  MULTISOAP_MAX_SESSIONS           live sessions at most (default 100000)\n"
         "  MULTISOAP_MAX_SESSIONS_PER_CLIENT  live sessions of one client address at most (default 1000)\n"
         "  MULTISOAP_MAX_TEXT_PER_SESSION   bytes of edit-box text one session holds at most (default 262144)\n"
         "  MULTISOAP_MAX_TEXT_PER_CLIENT    the same over one client address's sessions (default 33554432)\n"
         "  MULTISOAP_MAX_TEXT               the same over the host (default 268435456)\n"
         "  MULTISOAP_MAX_IDLE_SERVICE_CONNECTIONS  kept-alive service connections between calls (default 64)\n"
         "  Test seams, not for operators:\n"
         "  MULTISOAP_TRANSPORT_TIMEOUT_SECONDS  the SOAP transport's connect and stall time (default 60)\n"
         "  MULTISOAP_CLOCK_OFFSET_FILE      the clock runs ahead by the seconds written in this file\n"
         "  MULTISOAP_EXPIRY_INTERVAL_MS     the session expiry pass (default 60000)\n"
         "  MULTISOAP_CACHE_CLEAN_INTERVAL_MS  the cache clean-up pass (default 15000)\n"
         "  MULTISOAP_SESSION_STORE_TIMEOUT_MS  how long one session-store call may take (default 50)\n"
         "\n"
         "Exit status:\n"
         "  0  stopped by a signal, everything finished and unloaded\n"
         "  1  a failure at run time: the port cannot be bound, requests still running after 30 s\n"
         "  2  what the operator must fix: a bad option, an unreadable file, a TLS pair that cannot be\n"
         "     used, an extension that cannot be loaded, lacks an export or refuses its version call\n";
}

// helpText() promises this exact form on stderr, so a script may wait for it to learn the port
// picked for --port 0; changing the wording breaks such scripts.
std::string listeningNote(const std::string& url) { return "listening on " + url; }

// The description is the extension's own text, hence escaped; a quote inside it stays as it is,
// since printable() leaves quotes alone.
std::string extensionVersionNote(unsigned major, unsigned minor, std::string_view description) {
  return "extension version " + std::to_string(major) + "." + std::to_string(minor) + ", description \"" +
         printable(description) + "\"";
}

// The extension stays loaded because unloading a library while requests still run its code would
// pull that code from under their threads.
std::string shutdownTimedOut(int running, int seconds) {
  return std::to_string(running) + " request(s) still running after " + std::to_string(seconds) +
         " s; exiting without unloading the extension";
}

std::string drainingNote(int seconds) {
  return "draining: /healthz answers 503, serving on for " + std::to_string(seconds) + " s";
}

std::string tlsReloaded(const std::string& certPath, const std::string& keyPath) {
  return "SIGHUP: reloaded the TLS certificate \"" + printable(certPath) + "\" and key \"" + printable(keyPath) +
         "\"; new connections get them";
}

// reason goes in as it stands, so it should already be printable. Escaping it again here would
// spoil escapes it holds: \x0a would turn into \x5cx0a.
std::string tlsNotReloaded(const std::string& reason) {
  return "SIGHUP: " + reason + "; the TLS pair in use is kept";
}

std::string nothingToReload() { return "SIGHUP: no TLS certificate to reload; serving on"; }

// Tells the operator that the process stays up in this case: /healthz carries the failure instead
// of an exit code.
std::string extensionNotStartedNote(std::string_view message) {
  return "the extension failed to start (" + printable(message) + "): /healthz answers 503, its pages an error";
}

std::string badResponseHeader(std::string_view detail) {
  return "extension sent an unusable response head: " + printable(detail);
}

std::string pendingNotSupported() {
  return "extension returned HSE_STATUS_PENDING, which this host does not support";
}

// Shows all three numbers, so the operator can tell which limit to raise: asked 10000, allowed 900
// and openFiles 1024 read "--max-connections 10000 lowered to 900 to fit the open-file limit of
// 1024".
std::string connectionsLowered(std::size_t asked, std::size_t allowed, std::size_t openFiles) {
  return "--max-connections " + std::to_string(asked) + " lowered to " + std::to_string(allowed) +
         " to fit the open-file limit of " + std::to_string(openFiles);
}

// One line stands for count refusals of a kind, so a flood of them need not flood the log. The
// connection and time-out texts name the option that sets the limit; the 413 text names none and
// counts requests, not connections.
std::string refusalsNote(RefusalKind kind, std::uint64_t count) {
  const std::string n = std::to_string(count);
  switch (kind) {
    case RefusalKind::TotalConnections:
      return "refused " + n + " connection(s): as many connections open as --max-connections allows";
    case RefusalKind::PerAddress:
      return "refused " + n + " connection(s): their address has as many open as --max-connections-per-address allows";
    case RefusalKind::HeadDeadline:
      return "answered 408 on " + n + " connection(s): request head not complete within --head-timeout";
    case RefusalKind::BodyLimit:
      return "answered 413 to " + n + " request(s): body over the limit";
    case RefusalKind::BodyDeadline:
      return "answered 408 on " + n + " connection(s): request body not complete within --body-timeout";
  }
  // Reached only by a value outside the cases above. With no default label in the switch, a
  // compiler can still warn when a new RefusalKind lacks its text.
  return "refused " + n + " request(s)";
}

// reason is copied into a std::string because a string_view cannot be joined to a literal with +.
std::string acceptPaused(std::string_view reason, int milliseconds) {
  return "cannot accept connections: " + std::string(reason) + "; trying again in " + std::to_string(milliseconds) +
         " ms";
}

std::string notFoundBody() { return "Not Found\n"; }

std::string badRequestBody() { return "Bad Request\n"; }

// The limit is given in plain bytes, so 1 MiB reads 1048576.
std::string bodyTooLargeBody(std::size_t limit) {
  return "Request body larger than " + std::to_string(limit) + " bytes\n";
}

std::string shuttingDownBody() { return "Server shutting down\n"; }

std::string healthyBody() { return "OK\n"; }

std::string drainingBody() { return "Draining\n"; }

// This answer leaves the host, and the message is the extension's, so it is escaped just as in
// extensionNotStartedNote().
std::string extensionFailedToStartBody(std::string_view message) {
  return "Extension failed to start: " + printable(message) + "\n";
}

std::string headersTooLargeBody() { return "Request header fields too large\n"; }

std::string headTimeoutBody(int seconds) {
  return "Request head not complete within " + std::to_string(seconds) + " s\n";
}

std::string bodyTimeoutBody(int seconds) {
  return "Request body not complete within " + std::to_string(seconds) + " s of its head\n";
}

std::string extensionFailedBody() { return "The extension failed to handle the request\n"; }

// Appends to out without clearing it, so a caller can build a line field by field in one buffer.
// text must not point into out, as growing out may move its storage. Empty text adds nothing.
void appendPrintable(std::string& out, std::string_view text, char alsoEscaped) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Room for text without escapes; each escaped byte takes four characters instead of one, and
  // append() grows the string further when needed.
  out.reserve(out.size() + text.size());
  // Runs of plain bytes go over in one piece: the access log passes every request's fields here.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed a byte such as 0xc3 would be negative: it would fail
    // the range test correctly but then index kHex below its start.
    const auto c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped so that a literal \x0a in the input, written as \x5cx0a, differs
    // from an escaped line feed. The default alsoEscaped of '\0' adds nothing, as a zero byte is
    // below 0x20 anyway.
    if (c >= 0x20 && c < 0x7f && c != '\\' && text[i] != alsoEscaped) continue;
    out.append(text.data() + plain, i - plain);
    // High half first, then low: a line feed, 0x0a, becomes \x0a. The array has no terminating
    // zero, so the append below passes its size.
    const char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xf]};
    out.append(escaped, sizeof escaped);
    // The next run starts after the escaped byte. For "a", line feed, "b": at i = 1 the run "a"
    // and \x0a are appended and plain becomes 2; the append after the loop adds "b".
    plain = i + 1;
  }
  // Writes the run still open at the end, which is the whole text when nothing needed escaping.
  out.append(text.data() + plain, text.size() - plain);
}

std::string printable(std::string_view text) {
  std::string out;
  appendPrintable(out, text);
  return out;
}

}  // namespace multisoap::exthost
