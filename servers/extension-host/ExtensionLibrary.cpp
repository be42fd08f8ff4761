/*
 * Loads a shared library, looks up its entry points by name and wraps the calls into it. The
 * constructor does all the loading and lookup, so an object that exists has its three required
 * function pointers set; the optional ones may be null, and each method that uses one checks for
 * that first. What the extension fills in is bounded here before it is passed on as C++ values.
 */
#include "servers/extension-host/ExtensionLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>

#include "servers/extension-host/ExtensionHostErrors.h"

namespace multisoap::exthost {
namespace {

template <typename Function>
Function resolve(void* handle, const std::string& path, const char* name) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) throw exportMissing(path, name);
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

void ExtensionLibrary::Closer::operator()(void* handle) const { dlclose(handle); }

ExtensionLibrary::ExtensionLibrary(const std::string& path) : path_(path) {
  std::error_code ec;
  // With ec, a failed lookup counts as "not a file" instead of throwing filesystem_error.
  if (!std::filesystem::is_regular_file(path, ec)) throw libraryNotLoadable(path, "no such file");
  dlerror();
  // RTLD_NOW makes an unresolved function fail here rather than in the middle of a later request;
  // RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded later.
  handle_.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle_) {
    // Kept in a variable because dlerror clears its message once it has returned it.
    const char* reason = dlerror();
    throw libraryNotLoadable(path, reason ? reason : "unknown error");
  }
  // When an export is missing, the throw destroys handle_, whose deleter closes the library again.
  getExtensionVersion_ = resolve<PFN_GETEXTENSIONVERSION>(handle_.get(), path, "GetExtensionVersion");
  httpExtensionProc_ = resolve<PFN_HTTPEXTENSIONPROC>(handle_.get(), path, "HttpExtensionProc");
  terminateExtension_ = resolve<PFN_TERMINATEEXTENSION>(handle_.get(), path, "TerminateExtension");
  getExtensionMetrics_ = reinterpret_cast<PFN_GETEXTENSIONMETRICS>(dlsym(handle_.get(), HSE_METRICS_EXPORT_NAME));
  getExtensionStatus_ = reinterpret_cast<PFN_GETEXTENSIONSTATUS>(dlsym(handle_.get(), HSE_STATUS_EXPORT_NAME));
  answersAtOnce_ = reinterpret_cast<PFN_ANSWERSATONCE>(dlsym(handle_.get(), HSE_ANSWERS_AT_ONCE_EXPORT_NAME));
}

bool ExtensionLibrary::answersAtOnce(const std::string& method, const std::string& pathInfo) const {
  if (answersAtOnce_ == nullptr) return false;
  try {
    return answersAtOnce_(method.c_str(), pathInfo.c_str()) != FALSE;
  } catch (...) {
    return false;  // nothing may cross the C boundary; the request is handed off as any other
  }
}

ExtensionStart ExtensionLibrary::startState() const {
  ExtensionStart start;
  if (getExtensionStatus_ == nullptr) return start;
  HSE_EXTENSION_STATUS status;
  std::memset(&status, 0, sizeof status);
  if (!getExtensionStatus_(&status) || status.fStarted) return start;
  status.szMessage[sizeof status.szMessage - 1] = '\0';
  start.started = false;
  start.failure = status.szMessage;
  return start;
}

std::string ExtensionLibrary::metrics() const {
  if (getExtensionMetrics_ == nullptr) return {};
  // Most scrapes fit the first buffer; text that grew past it is asked for again at the size named,
  // a few times at most, since it may grow again meanwhile.
  constexpr std::size_t kFirstBytes = 4096;
  constexpr int kTries = 3;
  std::string text(kFirstBytes, '\0');
  // If the extension names 6000 for the 4096-byte buffer, the second try offers 6000 bytes; a
  // refusal that names no larger size ends the loop at once.
  for (int attempt = 0; attempt < kTries; ++attempt) {
    DWORD size = static_cast<DWORD>(text.size());
    if (getExtensionMetrics_(text.data(), &size)) {
      if (size > text.size()) return {};  // claims more than it could have written
      text.resize(size);
      if (!text.empty() && text.back() != '\n') text += '\n';
      return text;
    }
    if (size <= text.size() || size > kMaxMetricsBytes) return {};  // a refusal, or too much
    text.assign(size, '\0');
  }
  return {};
}

HSE_VERSION_INFO ExtensionLibrary::version() const {
  HSE_VERSION_INFO info;
  std::memset(&info, 0, sizeof info);
  if (!getExtensionVersion_(&info)) throw versionRefused(path_);
  info.lpszExtensionDesc[sizeof info.lpszExtensionDesc - 1] = '\0';
  return info;
}

}  // namespace multisoap::exthost
