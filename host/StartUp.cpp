#include "host/StartUp.h"

#include <cstdlib>

#include "host/HostErrors.h"
#include "host/LibraryPath.h"
#include "host/ServerControllerClient1.h"
#include "host/ServerControllerRegistry.h"
#include "page/PageClassRegistry.h"
#include "page/fMainClient1.h"
#include "service/SoapRuntime.h"
#include "service/TransportTimeouts.h"
#include "service/uIntf.h"

namespace multisoap {

namespace {
// Test seam: MULTISOAP_TRANSPORT_TIMEOUT_SECONDS (whole seconds, 1 to 3600) shortens both the
// connect and the stall time of the SOAP transport, so tests of stalled peers take seconds. Unset
// or invalid, the defaults hold; an invalid value is not a start-up failure and is ignored.
void applyTransportTimeoutSetting() {
  TransportTimeouts timeouts;
  const char* value = std::getenv("MULTISOAP_TRANSPORT_TIMEOUT_SECONDS");
  if (value != nullptr) {
    if (const auto seconds = parseTimeoutSeconds(value)) timeouts.connect = timeouts.stall = *seconds;
  }
  setTransportTimeouts(timeouts);
}
}  // namespace

std::vector<StartUpUnit> applicationUnits() {
  return {
      {"ServerControllerClient1", &initializeServerControllerClient1, &unregisterServerControllerClass},
      // The SOAP runtime's libraries and invocation registry come before the interface entered into it.
      {"uIntf",
       [] {
         initializeSoapRuntime();
         applyTransportTimeoutSetting();
         initializeUIntf();
       },
       {}},
      {"fMainClient1", &initializeFMainClient1, &unregisterMainPageClass},
  };
}

namespace {
StartUpOptions completed(StartUpOptions options) {
  if (options.libraryPath.empty()) options.libraryPath = ownLibraryPath();
  if (!options.folders) options.folders = stateFoldersFromEnvironment(options.libraryPath);
  if (options.clock == nullptr) options.clock = &systemClock();
  return options;
}
}  // namespace

ExtensionRuntime::ExtensionRuntime(StartUpOptions options)
    : options_(completed(std::move(options))), errorFile_(options_.folders->errorFile) {
  try {
    // The web application object, then the framework's built-in files (the session list comes with
    // the server controller), then the program's own units.
    application_ = std::make_unique<TExtensionApplication>();
    builtInFiles_ = BuiltInFiles::load();
    initializeUnits();
  } catch (const std::exception& error) {
    fail(error.what());
    return;
  } catch (...) {
    fail(host_errors::unexpectedError());
    return;
  }
  run();
}

void ExtensionRuntime::initializeUnits() {
  for (const StartUpUnit& unit : options_.units) {
    if (unit.initialize) unit.initialize();
    ++unitsInitialized_;
  }
}

void ExtensionRuntime::run() {
  try {
    if (!options_.isLibrary) throw Exception(host_errors::notALibrary());
    // Components and data modules are scoped by session already: each session owns its page and
    // its data object, and nothing is looked up in a process-wide list.
    application_->setServerController(createServerController(*options_.folders, *options_.clock));
    TServerControllerBase& controller = *application_->serverController();
    const BuiltInFiles& files = builtInFiles_;
    application_->registerWebModuleClass(
        [&controller, &files] { return std::make_unique<TAppServer>(controller, files); });
    serving_ = true;
  } catch (const std::exception& error) {
    fail(error.what());
  } catch (...) {
    fail(host_errors::unexpectedError());
  }
}

void ExtensionRuntime::fail(const std::string& message) noexcept {
  // Nothing else is reported; when the error file cannot be written either, the failure shows only
  // as "No data modules registered".
  static_cast<void>(errorFile_.append(message));
}

ExtensionRuntime::~ExtensionRuntime() {
  try {
    application_.reset();
  } catch (...) {
  }
  for (std::size_t i = unitsInitialized_; i > 0; --i) {
    try {
      const StartUpUnit& unit = options_.units[i - 1];
      if (unit.finalize) unit.finalize();
    } catch (...) {
    }
  }
}

}  // namespace multisoap
