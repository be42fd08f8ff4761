// The application form: the base of every page of the application.
#pragma once

#include <memory>
#include <string>

#include "extension/controls/WebForm.h"

namespace multisoap {

class TAppForm : public TWebForm {
 public:
  // Takes the page's kept-alive service connections out of it; they close when the returned owner is
  // destroyed, so the caller can do that outside its lock. Null when the page holds none. Called only
  // while no request uses the page.
  virtual std::shared_ptr<void> detachServiceConnections() { return nullptr; }

  // What the page keeps beside its edit boxes' texts, for the session store, and taking it back on
  // another host; false for a state it cannot take.
  virtual std::string storedState() const { return {}; }
  virtual bool restoreStoredState(const std::string& state) { return state.empty(); }

 protected:
  TAppForm() = default;
};

}  // namespace multisoap
