// The loaded extension library: open with its three exports resolved (and the optional metrics,
// status and answers-at-once exports when it has them), closed (and so unloaded) with the object.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "isapi/Extension.h"

namespace multisoap::exthost {

// What the extension says of its start-up.
struct ExtensionStart {
  bool started = true;
  std::string failure;  // its message when not started
};

class ExtensionLibrary {
 public:
  // Loads the library, which runs its start-up; throws StartupError when it cannot be loaded or lacks
  // an export.
  explicit ExtensionLibrary(const std::string& path);

  // Calls GetExtensionVersion; throws StartupError when the extension refuses.
  HSE_VERSION_INFO version() const;
  DWORD handle(EXTENSION_CONTROL_BLOCK* ecb) const { return httpExtensionProc_(ecb); }
  BOOL terminate(DWORD flags) const { return terminateExtension_(flags); }

  // From AnswersAtOnce: whether the extension answers such a request without waiting, so that it
  // may run on the thread that read it. False when it has no such export.
  bool answersAtOnce(const std::string& method, const std::string& pathInfo) const;

  // The extension's own lines for the metrics page, ended by a newline; empty when it exports none,
  // refuses, or needs more than kMaxMetricsBytes.
  static constexpr std::size_t kMaxMetricsBytes = 64 * 1024;
  std::string metrics() const;

  // From GetExtensionStatus: started unless the extension says otherwise. One that has no such
  // export, or refuses the call, is taken as started: its requests show how it fares.
  ExtensionStart startState() const;

 private:
  struct Closer {
    void operator()(void* handle) const;
  };

  std::string path_;
  std::unique_ptr<void, Closer> handle_;
  PFN_GETEXTENSIONVERSION getExtensionVersion_ = nullptr;
  PFN_HTTPEXTENSIONPROC httpExtensionProc_ = nullptr;
  PFN_TERMINATEEXTENSION terminateExtension_ = nullptr;
  PFN_GETEXTENSIONMETRICS getExtensionMetrics_ = nullptr;  // optional
  PFN_GETEXTENSIONSTATUS getExtensionStatus_ = nullptr;    // optional
  PFN_ANSWERSATONCE answersAtOnce_ = nullptr;              // optional
};

}  // namespace multisoap::exthost
