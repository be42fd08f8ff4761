// The application form: the base of every page of the application.
#pragma once

#include "page/WebForm.h"

namespace multisoap {

class TAppForm : public TWebForm {
 protected:
  TAppForm() = default;
};

}  // namespace multisoap
