// The library's start-up sequence and its unloading, as one explicit function each: the units
// register in the order written here, never from static initialisers, whose order across files C++
// leaves open. That start-up finds every namespace-scope object of the layers ready does rest on
// link order: it runs in the load notification, the library's last initialiser because the entry's
// object is linked last (extension/CMakeLists.txt; tests/web/LibraryInitialisersTest.cpp checks it).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/web/BuiltInFiles.h"
#include "extension/web/Clock.h"
#include "extension/web/ErrorFile.h"
#include "extension/web/ExtensionApplication.h"
#include "extension/web/StartupSettings.h"
#include "extension/web/StateFolders.h"

namespace multisoap {

// A unit of the program with its start-up registration and its finalisation.
struct StartUpUnit {
  std::string name;
  std::function<void(const StartupSettings&)> initialize;
  std::function<void()> finalize;  // may be empty
};

// The program's own units in their fixed order: server-controller class, service interface, main page class.
std::vector<StartUpUnit> applicationUnits();

struct StartUpOptions {
  bool isLibrary = true;                    // the library flag: the code runs as a loaded library
  std::filesystem::path libraryPath;        // the library's own file; by default error file and folders lie beside it
  Clock* clock = nullptr;                   // the system clock (with the settings' offset file) when null
  // Read from the environment when empty, once, before anything else of start-up.
  std::optional<StartupSettings> settings;
  std::optional<StateFolders> folders;      // from the settings (beside the library) when empty
  std::vector<StartUpUnit> units = applicationUnits();
};

// Everything one loaded library holds, in the order it comes into being.
class ExtensionRuntime {
 public:
  // The start-up sequence. Never throws: failures go to the error file and leave the runtime
  // serving without application.
  explicit ExtensionRuntime(StartUpOptions options);
  // Unloading: the application object (modules, then the server controller), then the units'
  // finalisations in reverse order. Errors are ignored.
  ~ExtensionRuntime();
  ExtensionRuntime(const ExtensionRuntime&) = delete;
  ExtensionRuntime& operator=(const ExtensionRuntime&) = delete;

  // Null only when not even the application object could be made.
  TExtensionApplication* application() { return application_.get(); }
  const ErrorFile& errorFile() const { return errorFile_; }
  bool serving() const { return serving_; }
  // The message of the failure that left the runtime without application; empty while serving.
  const std::string& startFailure() const { return startFailure_; }

 private:
  void initializeUnits();
  void run();
  void fail(const std::string& message) noexcept;
  void failStart(const std::string& message) noexcept;

  StartUpOptions options_;
  ErrorFile errorFile_;
  std::unique_ptr<Clock> ownClock_;  // before application_: the controller uses it to the end
  std::unique_ptr<TExtensionApplication> application_;
  BuiltInFiles builtInFiles_;
  std::size_t unitsInitialized_ = 0;
  bool serving_ = false;
  std::string startFailure_;
};

}  // namespace multisoap
