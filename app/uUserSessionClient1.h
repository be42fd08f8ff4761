// The application's per-session data object. It keeps nothing: the page holds all per-user state.
#pragma once

#include "extension/web/UserSessionBase.h"

namespace multisoap {

class TUserSession : public TUserSessionBase {
 public:
  TUserSession();
  ~TUserSession() override;

  // Live instances in the process, so tests can see that sessions free theirs.
  static long liveCount();
};

}  // namespace multisoap
