#include "extension/web/StartUp.h"

#include <unistd.h>

#include "extension/web/HostErrors.h"
#include "extension/web/LibraryPath.h"
#include "extension/web/ServerControllerRegistry.h"

namespace multisoap {

namespace {
StartUpOptions completed(StartUpOptions options) {
  if (!options.settings) options.settings = StartupSettings::fromEnvironment();
  if (options.libraryPath.empty()) options.libraryPath = ownLibraryPath();
  if (!options.folders) options.folders = StateFolders::from(options.libraryPath, *options.settings);
  return options;
}
}  // namespace

ExtensionRuntime::ExtensionRuntime(StartUpOptions options)
    : options_(completed(std::move(options))), errorFile_(options_.folders->errorFile) {
  // A setting that could not be taken is reported and start-up goes on with its default.
  for (const std::string& problem : options_.settings->problems) fail(problem);
  if (options_.clock == nullptr) {
    ownClock_ = makeSystemClock(options_.settings->clockOffsetFile);
    options_.clock = ownClock_.get();
  }
  try {
    // The web application object, then the framework's built-in files (the session list comes with
    // the server controller), then the program's own units.
    application_ = std::make_unique<TExtensionApplication>();
    builtInFiles_ = BuiltInFiles::load();
    initializeUnits();
  } catch (const std::exception& error) {
    failStart(error.what());
    return;
  } catch (...) {
    failStart(host_errors::unexpectedError());
    return;
  }
  run();
}

void ExtensionRuntime::initializeUnits() {
  for (const StartUpUnit& unit : options_.units) {
    if (unit.initialize) unit.initialize(*options_.settings);
    ++unitsInitialized_;
  }
}

void ExtensionRuntime::run() {
  try {
    if (!options_.isLibrary) throw Exception(host_errors::notALibrary());
    // Components and data modules are scoped by session already: each session owns its page and
    // its data object, and nothing is looked up in a process-wide list.
    application_->setServerController(createServerController(*options_.folders, *options_.clock, *options_.settings));
    TServerControllerBase& controller = *application_->serverController();
    const BuiltInFiles& files = builtInFiles_;
    application_->registerWebModuleClass(
        [&controller, &files] { return std::make_unique<TAppServer>(controller, files); });
    serving_ = true;
  } catch (const std::exception& error) {
    failStart(error.what());
  } catch (...) {
    failStart(host_errors::unexpectedError());
  }
}

void ExtensionRuntime::fail(const std::string& message) noexcept {
  // The same line on stderr, so that it reaches the journal of a server run by systemd; and the
  // failure still shows even where the error file cannot be written.
  static_cast<void>(errorFile_.append(message));
  try {
    const std::string line = host_errors::errorStderrLine(message);
    // One write, so that lines of the server's own threads cannot land inside it. A stderr that
    // cannot be written leaves the error file as the only trace.
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) return;
  } catch (...) {
  }
}

void ExtensionRuntime::failStart(const std::string& message) noexcept {
  fail(message);
  try {
    startFailure_ = message;
  } catch (...) {
    // Out of memory: the host still learns that start-up failed, without the message.
  }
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
