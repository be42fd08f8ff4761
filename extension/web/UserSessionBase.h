// The base of the per-session data object; an application keeps its per-user data in a subclass.
#pragma once

namespace multisoap {

class TUserSessionBase {
 public:
  virtual ~TUserSessionBase() = default;
};

}  // namespace multisoap
