// The application's own units in their start-up order; the framework's start-up runs them and,
// on unloading, their finalisations in reverse.
#include "extension/controls/PageClassRegistry.h"
#include "extension/soap/IdleConnections.h"
#include "extension/soap/SoapRuntime.h"
#include "extension/soap/TransportTimeouts.h"
#include "extension/web/ServerControllerRegistry.h"
#include "extension/web/StartUp.h"
#include "app/ServerControllerClient1.h"
#include "app/fMainClient1.h"
#include "app/uIntf.h"

namespace multisoap {

namespace {
// The transport timeout seam shortens both the connect and the stall time of the SOAP transport,
// so tests of stalled peers take seconds.
void applyTransportTimeoutSetting(const StartupSettings& settings) {
  TransportTimeouts timeouts;
  if (settings.transportTimeout) timeouts.connect = timeouts.stall = *settings.transportTimeout;
  setTransportTimeouts(timeouts);
}

// However many sessions there are, at most this many service connections wait between calls.
void applyIdleConnectionsSetting(const StartupSettings& settings) {
  IdleConnections::instance().setCapacity(
      settings.maxIdleServiceConnections.value_or(IdleConnections::kDefaultCapacity));
}
}  // namespace

std::vector<StartUpUnit> applicationUnits() {
  return {
      {"ServerControllerClient1", [](const StartupSettings&) { initializeServerControllerClient1(); },
       &unregisterServerControllerClass},
      // The SOAP runtime's libraries and invocation registry come before the interface entered into it.
      {"uIntf",
       [](const StartupSettings& settings) {
         initializeSoapRuntime();
         applyTransportTimeoutSetting(settings);
         applyIdleConnectionsSetting(settings);
         initializeUIntf();
       },
       {}},
      {"fMainClient1", [](const StartupSettings& settings) { initializeFMainClient1(settings.serverHost); },
       &unregisterMainPageClass},
  };
}

}  // namespace multisoap
