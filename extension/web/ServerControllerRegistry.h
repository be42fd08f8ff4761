// The registered server-controller class; the run step creates the one instance from it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "extension/web/Clock.h"
#include "extension/web/ServerControllerBase.h"
#include "extension/web/StartupSettings.h"
#include "extension/web/StateFolders.h"

namespace multisoap {

using ServerControllerFactory = std::function<std::unique_ptr<TServerControllerBase>(
    const StateFolders& folders, Clock& clock, const StartupSettings& startup)>;

void registerServerControllerClass(ServerControllerFactory factory);
bool serverControllerClassRegistered();
// Throws Exception(host_errors::noServerController()) when none is registered.
std::unique_ptr<TServerControllerBase> createServerController(const StateFolders& folders, Clock& clock,
                                                              const StartupSettings& startup = {});
void unregisterServerControllerClass();

}  // namespace multisoap
