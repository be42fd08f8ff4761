// The application form: the base of every page of the application.
#pragma once

#include <memory>

#include "extension/controls/WebForm.h"

namespace multisoap {

class TAppForm : public TWebForm {
 public:
  // Takes the page's kept-alive service connections out of it; they close when the returned owner is
  // destroyed, so the caller can do that outside its lock. Null when the page holds none. Called only
  // while no request uses the page.
  virtual std::shared_ptr<void> detachServiceConnections() { return nullptr; }

 protected:
  TAppForm() = default;
};

}  // namespace multisoap
