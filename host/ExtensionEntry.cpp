// The extension's exports and the library's load and unload notifications. Nothing crosses the C
// boundary: every exception is caught here.
#include <algorithm>
#include <cstring>
#include <memory>

#include "host/StartUp.h"
#include "isapi/Extension.h"

namespace {

// Made by the load notification, destroyed by the unload notification; requests arrive only between.
// A function-local object, so that this file has no initialiser of its own: the load notification
// is linked after every other object of the library and must run after all their initialisers.
std::unique_ptr<multisoap::ExtensionRuntime>& runtimeSlot() {
  static std::unique_ptr<multisoap::ExtensionRuntime> runtime;
  return runtime;
}

multisoap::TExtensionApplication* application() {
  const std::unique_ptr<multisoap::ExtensionRuntime>& runtime = runtimeSlot();
  return runtime ? runtime->application() : nullptr;
}

__attribute__((constructor)) void libraryLoaded() {
  try {
    multisoap::StartUpOptions options;
    options.isLibrary = true;
    runtimeSlot() = std::make_unique<multisoap::ExtensionRuntime>(std::move(options));
  } catch (...) {
    // The library stays loaded; requests get the layer's refusal.
  }
}

__attribute__((destructor)) void libraryUnloading() {
  try {
    runtimeSlot().reset();
  } catch (...) {
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL GetExtensionVersion(HSE_VERSION_INFO* pVer) {
  try {
    if (pVer == nullptr) return FALSE;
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
    multisoap::TExtensionApplication* app = application();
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

}  // extern "C"
