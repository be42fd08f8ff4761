#include "extension/web/ServerControllerRegistry.h"

#include <mutex>

#include "extension/web/HostErrors.h"
#include "extension/controls/PageClassRegistry.h"

namespace multisoap {

namespace {
// Written at start-up and unload, read by the run step. Built on first use: start-up runs from the
// library's load notification, possibly before this file's static initialisers.
struct Registry {
  std::mutex lock;  // guards factory; taken alone
  ServerControllerFactory factory;
};
Registry& registry() {
  static Registry instance;
  return instance;
}
}  // namespace

void registerServerControllerClass(ServerControllerFactory factory) {
  std::lock_guard lock(registry().lock);
  registry().factory = std::move(factory);
}

bool serverControllerClassRegistered() {
  std::lock_guard lock(registry().lock);
  return static_cast<bool>(registry().factory);
}

std::unique_ptr<TServerControllerBase> createServerController(const StateFolders& folders, Clock& clock,
                                                              const StartupSettings& startup) {
  ServerControllerFactory factory;
  {
    std::lock_guard lock(registry().lock);
    factory = registry().factory;
  }
  if (!factory) throw Exception(host_errors::noServerController());
  // Creation: defaults and stored settings (the class's constructor), then the cache folder and the
  // session list, whose sessions get their first page from the registered main page class.
  std::unique_ptr<TServerControllerBase> controller = factory(folders, clock, startup);
  controller->setUp([] { return createMainPage(); });
  return controller;
}

void unregisterServerControllerClass() {
  std::lock_guard lock(registry().lock);
  registry().factory = nullptr;
}

}  // namespace multisoap
