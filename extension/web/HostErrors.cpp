/*
 * Puts together the message texts and failure objects of request handling. Nothing here throws: a
 * function returns either a plain string, for callers that write or show it themselves, or an
 * EHostError that the caller throws, as checkClientSecurity does. The status travels inside the
 * exception, and each 503 here also carries a retry time of 60 seconds. Values from outside are
 * mostly put in as they stand, so escaping for HTML is left to whoever builds the page.
 */
#include "extension/web/HostErrors.h"

#include <cstdio>
#include <cstring>

#include "text/AsciiCase.h"

namespace multisoap::host_errors {

std::string notALibrary() { return "ISAPI version must be a library."; }
std::string noServerController() { return "No server controller is defined."; }
std::string cacheDirectory() { return "Unable to create cache directory."; }
std::string errorFileLine(std::string_view message) { return "Error: " + std::string(message) + "\r\n"; }
std::string errorStderrLine(std::string_view message) { return "multisoap: Error: " + std::string(message) + "\n"; }
// least and most are both named as allowed values.
std::string badSetting(std::string_view name, std::string_view value, std::uint64_t least, std::uint64_t most) {
  // The value is quoted as printable ASCII only: it goes into a file an operator reads.
  std::string shown;
  // Works byte by byte: a two-byte UTF-8 character shows as two question marks, and line breaks
  // become question marks too, so the message stays on one line. Where char is signed, bytes from
  // 0x80 up are negative and fail the first comparison; where it is unsigned, they fail the
  // second.
  for (char c : value.substr(0, 64)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  // A value of 70 bytes shows its first 64 and then the dots; one of exactly 64 is shown whole,
  // without them.
  if (value.size() > 64) shown += "...";
  return std::string(name) + "=\"" + shown + "\" ignored: not a whole number from " + std::to_string(least) +
         " to " + std::to_string(most) + "; the default holds";
}
// Quotes the value by the same rule as badSetting, but why is put in unfiltered, so it should be
// the program's own wording.
std::string badSettingText(std::string_view name, std::string_view value, std::string_view why) {
  std::string shown;
  for (char c : value.substr(0, 64)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (value.size() > 64) shown += "...";
  return std::string(name) + "=\"" + shown + "\" ignored: " + std::string(why) + "; the default holds";
}

std::string sessionStoreStartFailed(std::string_view reason) {
  return "The session store cannot be used: " + std::string(reason);
}
// A complete line with its own line feed, unlike sessionStoreStartFailed, whose text has no line
// end.
std::string sessionStoreFailedLine(std::string_view reason) {
  return "multisoap: session store: " + std::string(reason) + "; serving from memory\n";
}
std::string sessionStoreHashFailed() { return "Session key hash failed"; }
std::string sessionStorePasswordInAddress() {
  return "the address carries no password: give it in a file named by MULTISOAP_SESSION_STORE_PASSWORD_FILE";
}

std::string tooManyConnections() {
  return "Maximum number of concurrent connections exceeded.  Please try again later";
}
std::string noDataModules() { return "No data modules registered"; }
std::string internalApplicationErrorTitle() { return "Internal Application Error"; }
// The cast makes a negative result print as its 32-bit pattern: -1 gives 0xFFFFFFFF. The text is
// always 10 characters and a NUL, which fits the 16 bytes.
std::string comInitializationFailed(std::int32_t result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
  return "CoInitializeEx failed: " + std::string(code);
}
std::string unexpectedError() { return "Unexpected error"; }
// error is an errno value; the caller must take it before another call can change errno.
std::string randomSourceFailed(int error) { return "Random source unavailable: " + std::string(std::strerror(error)); }
EHostError requestTooLarge() { return EHostError("Request body too large", 413); }
EHostError requestIncomplete() { return EHostError("Request body incomplete", 400); }

// For the command "foo" the text reads "Unrecognized Command: : FOO:"; an empty command leaves
// nothing between the last two colons.
EHostError unrecognizedCommand(std::string_view command) {
  return EHostError("Unrecognized Command: : " + upperCase(command) + ":", kServerErrorStatus);
}

EHostError resourceNotFound(std::string_view name) {
  return EHostError("Resource " + std::string(name) + " not found.", kServerErrorStatus);
}

EHostError cookiesDisabled() {
  return EHostError("Your browser does not seem to support cookies or they are disactivated", 200);
}
EHostError sessionNotFound() { return EHostError("Session not found. Session may have expired.", kServerErrorStatus); }
EHostError deviceNotSupported() { return EHostError("Device not supported", 200); }
EHostError ipMismatch() {
  return EHostError(
      "Security Exception: The IP you are using is different than the one that is assigned to the specified "
      "session.",
      kServerErrorStatus);
}
EHostError browserMismatch() {
  return EHostError(
      "Security Exception: The browser you are using is different than the one that is assigned to the "
      "specified session.",
      kServerErrorStatus);
}

EHostError tooManySessions() {
  return EHostError("Too many sessions. Please try again later.", 503, std::chrono::seconds(60));
}

// The refusals of a full server pass in a minute or so, as sessions end; one of a session over its own
// bound passes once the boxes hold less. Either way nothing of the press was applied.
EHostError tooMuchTextInSession(std::size_t limitBytes) {
  // The limit is counted in bytes, not characters, so text outside ASCII reaches it with fewer
  // characters.
  return EHostError("Too much text: the edit boxes of one session hold at most " + std::to_string(limitBytes) +
                        " bytes in all. Nothing of this submission was applied.",
                    503, std::chrono::seconds(60));
}
EHostError tooMuchTextForClient() {
  return EHostError("Too much text is held for your address. Please try again later.", 503, std::chrono::seconds(60));
}
EHostError tooMuchText() {
  return EHostError("Too much text is held on this server. Please try again later.", 503, std::chrono::seconds(60));
}

// No retry time is given, so it stays zero: sending the same submission again would be refused
// again.
EHostError crossOriginSubmission() {
  return EHostError("Submission refused: it was not sent from this application's own page.", 403);
}

// A string and not an EHostError, because it is shown as an alert while the session goes on. The
// CR LF pairs are real control characters and need escaping before the text goes into a script or
// an attribute.
std::string resyncWarning() {
  return "You have attempted to post or refresh data from a page that  depends on information that is no longer "
         "available to the server application.\r\n\r\nYour attempted changes will be ignored. You will now be "
         "resynced to the current place in the application.";
}

std::string errorPageTitle(std::string_view description) { return std::string(description) + " Error"; }

}  // namespace multisoap::host_errors
