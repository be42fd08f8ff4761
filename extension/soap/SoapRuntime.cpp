#include "extension/soap/SoapRuntime.h"

#include <curl/curl.h>
#include <libxml/parser.h>

#include <mutex>

namespace multisoap {

void initializeSoapRuntime() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A failed curl_global_init shows later as a failed session (curl_easy_init returns null).
    curl_global_init(CURL_GLOBAL_DEFAULT);
    xmlInitParser();
  });
}

}  // namespace multisoap
