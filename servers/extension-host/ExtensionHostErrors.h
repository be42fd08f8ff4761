// Every message the extension host prints or answers with is built here, so each text exists once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace multisoap::exthost {

enum class RefusalKind;

// A failure before the host could serve; main prints it and exits with exitCode.
class StartupError : public std::runtime_error {
 public:
  StartupError(const std::string& message, int exitCode) : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// Exit codes: 2 for what the operator must fix in the command or the library, 1 for run-time failures.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRuntime = 1;

StartupError usageError(const std::string& detail);
StartupError fileUnreadable(const std::string& what, const std::string& path, const std::string& reason);
StartupError libraryNotLoadable(const std::string& path, const std::string& reason);
StartupError exportMissing(const std::string& path, const std::string& name);
StartupError versionRefused(const std::string& path);
StartupError tlsPairUnusable(const std::string& certPath, const std::string& keyPath, const std::string& reason);
StartupError serverNotStarted(const std::string& address, int port, bool tls);
StartupError acceptNotStarted(const std::string& reason);

std::string usageText();  // the usage lines, after a bad option
std::string helpText();   // --help: every option, signal, environment variable and exit status

// Texts of the host's own log lines (stderr).
std::string listeningNote(const std::string& url);  // "listening on URL"
std::string extensionVersionNote(unsigned major, unsigned minor, std::string_view description);
std::string shutdownTimedOut(int running, int seconds);
std::string drainingNote(int seconds);
std::string tlsReloaded(const std::string& certPath, const std::string& keyPath);
std::string tlsNotReloaded(const std::string& reason);
std::string nothingToReload();
std::string extensionNotStartedNote(std::string_view message);
std::string badResponseHeader(std::string_view detail);
std::string pendingNotSupported();
std::string connectionsLowered(std::size_t asked, std::size_t allowed, std::size_t openFiles);
std::string refusalsNote(RefusalKind kind, std::uint64_t count);
std::string acceptPaused(std::string_view reason, int milliseconds);

// Bodies of the host's own answers.
std::string notFoundBody();
std::string badRequestBody();
std::string bodyTooLargeBody(std::size_t limit);
std::string shuttingDownBody();
std::string healthyBody();
std::string drainingBody();
std::string extensionFailedToStartBody(std::string_view message);  // "Extension failed to start: MESSAGE"
std::string extensionFailedBody();
std::string headersTooLargeBody();
// The 408's to a client whose request head did not arrive in time.
std::string headTimeoutBody(int seconds);
// The 408's to a request body not complete within seconds of the end of its head.
std::string bodyTimeoutBody(int seconds);

// Control characters, non-ASCII bytes and the backslash as \xNN, so outside text cannot forge log
// lines; appendPrintable escapes alsoEscaped as well (the log's quote, inside a quoted field).
std::string printable(std::string_view text);
void appendPrintable(std::string& out, std::string_view text, char alsoEscaped = '\0');

}  // namespace multisoap::exthost
