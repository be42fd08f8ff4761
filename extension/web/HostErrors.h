// Failures of the extension's request handling. Every message text of the host is here and in
// HostErrors.cpp only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/Exception.h"

namespace multisoap {

// A failure answered with the error page. status is 500 for general failures, 200 for the
// browser-related refusals (cookies refused, device not supported). A refusal that passes sends a
// Retry-After header with it.
class EHostError : public Exception {
 public:
  EHostError(std::string message, int status, std::chrono::seconds retryAfter = {})
      : Exception(std::move(message)), status_(status), retryAfter_(retryAfter) {}
  int status() const noexcept { return status_; }
  std::chrono::seconds retryAfter() const noexcept { return retryAfter_; }  // zero: no header

 private:
  int status_;
  std::chrono::seconds retryAfter_;
};

namespace host_errors {

// Start-up
std::string notALibrary();                  // "ISAPI version must be a library."
std::string noServerController();           // "No server controller is defined."
std::string cacheDirectory();               // "Unable to create cache directory."
std::string errorFileLine(std::string_view message);  // "Error: " + message + CR LF
std::string errorStderrLine(std::string_view message);  // "multisoap: Error: " + message + LF, for the journal
// A start-up setting that was set but not taken; the default holds.
std::string badSetting(std::string_view name, std::string_view value, std::uint64_t least, std::uint64_t most);
// A setting of another kind that was set but not taken (why says what is wrong); the default holds.
std::string badSettingText(std::string_view name, std::string_view value, std::string_view why);

// Session store
std::string sessionStoreStartFailed(std::string_view reason);  // "The session store cannot be used: " + reason
std::string sessionStoreFailedLine(std::string_view reason);   // "multisoap: session store: " + reason + LF
std::string sessionStoreHashFailed();                          // "Session key hash failed"
std::string sessionStorePasswordInAddress();  // the password belongs in MULTISOAP_SESSION_STORE_PASSWORD_FILE

// Web request layer (status 500, answered by the layer itself)
std::string tooManyConnections();           // "Maximum number of concurrent connections exceeded.  Please try again later"
std::string noDataModules();                // "No data modules registered"
std::string internalApplicationErrorTitle();  // "Internal Application Error"
std::string comInitializationFailed(std::int32_t result);  // "CoInitializeEx failed: 0x%08X"
std::string unexpectedError();              // "Unexpected error" (a failure that carries no message)
std::string randomSourceFailed(int error);  // "Random source unavailable: " + strerror (no session key)

// Dispatcher (error page)
EHostError unrecognizedCommand(std::string_view command);  // "Unrecognized Command: " ": " COMMAND ":", 500
EHostError resourceNotFound(std::string_view name);        // "Resource %s not found.", 500
EHostError requestTooLarge();                              // "Request body too large", 413
EHostError requestIncomplete();                            // "Request body incomplete", 400

// Sessions and server controller (error page)
EHostError cookiesDisabled();      // "Your browser does not seem to support cookies or they are disactivated", 200
EHostError sessionNotFound();      // "Session not found. Session may have expired.", 500
EHostError deviceNotSupported();   // "Device not supported", 200
EHostError ipMismatch();           // "Security Exception: The IP you are using is different than ...", 500
EHostError browserMismatch();      // "Security Exception: The browser you are using is different than ...", 500
EHostError tooManySessions();      // "Too many sessions. Please try again later.", 503, Retry-After: 60
// A press that would grow what sessions hold past a bound; 503, Retry-After: 60.
EHostError tooMuchTextInSession(std::size_t limitBytes);  // "Too much text: ... at most N bytes ..."
EHostError tooMuchTextForClient();  // "Too much text is held for your address. Please try again later."
EHostError tooMuchText();           // "Too much text is held on this server. Please try again later."
// A submission sent by another site's page (Origin or Sec-Fetch-Site); 403.
EHostError crossOriginSubmission();  // "Submission refused: it was not sent from this application's own page."
std::string resyncWarning();       // the alert text for an outdated submission

// Error page
std::string errorPageTitle(std::string_view description);  // description + " Error"
constexpr int kServerErrorStatus = 500;
constexpr std::string_view kServerErrorReason = "Server error";

}  // namespace host_errors
}  // namespace multisoap
