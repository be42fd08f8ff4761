// The extension's exports and the library's load and unload notifications. Nothing crosses the C
// boundary: every exception is caught here.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "extension/web/EntryGate.h"
#include "extension/web/ExtensionMetrics.h"
#include "extension/web/ExtensionStatus.h"
#include "extension/web/HostErrors.h"
#include "extension/web/RequestLimits.h"
#include "extension/web/StartUp.h"
#include "isapi/Extension.h"

extern "C" {
// The C++ ABI's registration of a library's exit work: it runs when the library is unloaded, and
// at process exit for a library still loaded, in reverse order of registration.
int __cxa_atexit(void (*function)(void*), void* argument, void* dso);
extern void* __dso_handle;
}

namespace {

// Made by the load notification, destroyed by the unload notification; requests arrive only
// between. Neither has a destructor of its own: at process exit the exit handlers destroy the
// library's statics before its destructor functions run, so a slot with a destructor was freed
// there first and the runtime deleted twice.
constinit std::atomic<multisoap::ExtensionRuntime*> runtime{nullptr};
constinit multisoap::EntryGate gate;

void libraryUnloading(void*) {
  try {
    // A call still inside uses the runtime: freeing it under the call would be worse than leaving
    // it to the process's end.
    if (!gate.closeAndDrain(multisoap::kUnloadWait)) return;
    delete runtime.exchange(nullptr);
  } catch (...) {
  }
}

// The load notification. It runs after every other initialiser of the library only because this
// file's object is linked last (extension/CMakeLists.txt): start-up depends on that link order.
__attribute__((constructor)) void libraryLoaded() {
  try {
    multisoap::StartUpOptions options;
    options.isLibrary = true;
    runtime.store(new multisoap::ExtensionRuntime(std::move(options)));
  } catch (...) {
    // The library stays loaded; requests get the layer's refusal.
  }
  // Registered after start-up, so that unloading runs before the statics that start-up made are
  // destroyed, whether the library is closed or the process exits with it loaded.
  __cxa_atexit(&libraryUnloading, nullptr, &__dso_handle);
}

multisoap::TExtensionApplication* application() {
  multisoap::ExtensionRuntime* current = runtime.load();
  return current != nullptr ? current->application() : nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL GetExtensionVersion(HSE_VERSION_INFO* pVer) {
  try {
    const multisoap::EntryPass pass(gate);
    if (pVer == nullptr || !pass.admitted()) return FALSE;
    pVer->dwExtensionVersion = HSE_MAKE_VERSION(HSE_VERSION_MAJOR, HSE_VERSION_MINOR);
    const multisoap::TExtensionApplication* app = application();
    const std::string title = app != nullptr ? app->title() : std::string();
    const std::size_t length = std::min(title.size(), sizeof pVer->lpszExtensionDesc - 1);
    std::memcpy(pVer->lpszExtensionDesc, title.data(), length);
    pVer->lpszExtensionDesc[length] = '\0';
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

__attribute__((visibility("default"))) DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
  try {
    const multisoap::EntryPass pass(gate);
    multisoap::TExtensionApplication* app = pass.admitted() ? application() : nullptr;
    if (pECB == nullptr || app == nullptr) return HSE_STATUS_ERROR;
    return app->HttpExtensionProc(*pECB);
  } catch (...) {
    return HSE_STATUS_ERROR;
  }
}

__attribute__((visibility("default"))) BOOL TerminateExtension(DWORD dwFlags) {
  // The unload advice changes nothing: all clean-up happens when the library is unloaded.
  static_cast<void>(dwFlags);
  return TRUE;
}

__attribute__((visibility("default"))) BOOL GetExtensionMetrics(char* lpszBuffer, DWORD* lpdwSize) {
  try {
    const multisoap::EntryPass pass(gate);
    if (!pass.admitted()) return FALSE;
    return multisoap::copyMetricsText(multisoap::extensionMetricsText(), lpszBuffer, lpdwSize);
  } catch (...) {
    return FALSE;
  }
}

__attribute__((visibility("default"))) BOOL AnswersAtOnce(const char* lpszMethod, const char* lpszPathInfo) {
  try {
    const multisoap::EntryPass pass(gate);
    const multisoap::TExtensionApplication* app = pass.admitted() ? application() : nullptr;
    if (app == nullptr || lpszMethod == nullptr || lpszPathInfo == nullptr) return FALSE;
    return app->answersAtOnce(lpszMethod, lpszPathInfo) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

__attribute__((visibility("default"))) BOOL GetExtensionStatus(HSE_EXTENSION_STATUS* pStatus) {
  try {
    const multisoap::EntryPass pass(gate);
    if (pStatus == nullptr || !pass.admitted()) return FALSE;
    const multisoap::ExtensionRuntime* current = runtime.load();
    if (current == nullptr) {
      // Not even the runtime could be made: every request fails.
      multisoap::fillExtensionStatus(*pStatus, false, multisoap::host_errors::unexpectedError());
    } else {
      multisoap::fillExtensionStatus(*pStatus, current->serving(), current->startFailure());
    }
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

}  // extern "C"
