/*
 * Holds one shared page factory behind a mutex: registering replaces it, unregistering empties it,
 * and creating a page copies it under the lock and calls the copy afterwards.
 */
#include "extension/controls/PageClassRegistry.h"

#include <mutex>
#include <utility>

#include "text/Exception.h"

namespace multisoap {

namespace {

struct Registration {
  std::mutex mutex;  // guards factory; taken alone, for the duration of one read or write
  PageFactory factory;
};

Registration& registration() {
  // Built on first use, so a registration made during static initialisation finds it ready.
  static Registration instance;
  return instance;
}

}  // namespace

void registerMainPageClass(PageFactory factory) {
  auto& r = registration();
  std::lock_guard lock(r.mutex);
  r.factory = std::move(factory);
}

bool mainPageClassRegistered() {
  auto& r = registration();
  std::lock_guard lock(r.mutex);
  return static_cast<bool>(r.factory);
}

std::unique_ptr<TAppForm> createMainPage() {
  PageFactory factory;
  {
    auto& r = registration();
    std::lock_guard lock(r.mutex);
    // The copy lets the page's constructor run without the lock, so it may use the registry
    // itself, and an unregistration meanwhile cannot destroy the running factory.
    factory = r.factory;
  }
  if (!factory) throw Exception("No main page class is registered");
  return factory();
}

void unregisterMainPageClass() {
  auto& r = registration();
  std::lock_guard lock(r.mutex);
  r.factory = nullptr;
}

}  // namespace multisoap
