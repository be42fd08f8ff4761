// The application's server controller: the framework's controller with its stored settings and the
// new-session handler.
#pragma once

#include "extension/web/ServerControllerBase.h"
#include "extension/web/StartupSettings.h"

namespace multisoap {

class TServerController : public TServerControllerBase {
 public:
  // The stored settings, then what the start-up settings override.
  TServerController(StateFolders folders, Clock& clock, const StartupSettings& startup = {});

  // OnNewSession: gives the session its TUserSession; leaves VMainForm empty.
  void ServerControllerBaseNewSession(TWebSession& ASession, std::unique_ptr<TAppForm>& VMainForm);
};

// The unit's start-up registration: registers TServerController as the server-controller class.
void initializeServerControllerClient1();

}  // namespace multisoap
