#include "extension/soap/SoapRuntime.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <libxml/parser.h>

#include <mutex>

namespace multisoap {

namespace {
// libxml2 keeps state per thread and frees it from a thread-exit hook of its own. Unloaded together
// with this library it drops the hook, and every host thread that served a request and lives on
// leaks its state; so once loaded it stays for the process's life.
void keepXmlLibraryLoaded() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&xmlInitParser), &info) != 0 && info.dli_fname != nullptr) {
    static_cast<void>(dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE));  // a pin, never closed
  }
}
}  // namespace

void initializeSoapRuntime() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A failed curl_global_init shows later as a failed session (curl_easy_init returns null).
    curl_global_init(CURL_GLOBAL_DEFAULT);
    xmlInitParser();
    keepXmlLibraryLoaded();
  });
}

}  // namespace multisoap
