/*
 * Makes and closes libcurl easy handles and keeps an atomic count of those open; the unique_ptr's
 * deleter takes each one off again.
 */
#include "service/ServiceConnection.h"

#include <atomic>

namespace multisoap {

namespace {
std::atomic<std::size_t> openCount{0};
}  // namespace

void ServiceConnectionCloser::operator()(CURL* handle) const noexcept {
  curl_easy_cleanup(handle);
  openCount.fetch_sub(1, std::memory_order_relaxed);
}

ServiceConnection openServiceConnection() {
  CURL* handle = curl_easy_init();
  // Returns before counting: a null unique_ptr never runs its deleter, so nothing would lower the
  // count.
  if (handle == nullptr) return nullptr;
  openCount.fetch_add(1, std::memory_order_relaxed);
  return ServiceConnection(handle);
}

std::size_t openServiceConnections() { return openCount.load(std::memory_order_relaxed); }

}  // namespace multisoap
