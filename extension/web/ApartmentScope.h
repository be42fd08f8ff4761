// A request thread's stay in the component-model apartment, left however the request ends.
#pragma once

#include "extension/web/ServerControllerBase.h"
#include "extension/soap/ComApartment.h"

namespace multisoap {

class ApartmentScope {
 public:
  // Enters as ComInitialization says; ciNone enters nothing.
  explicit ApartmentScope(TComInitialization mode);
  ~ApartmentScope() { leave(); }
  ApartmentScope(const ApartmentScope&) = delete;
  ApartmentScope& operator=(const ApartmentScope&) = delete;

  bool failed() const { return FAILED(result_); }
  HRESULT result() const { return result_; }
  void leave();

 private:
  HRESULT result_ = S_OK;
  bool entered_ = false;
};

}  // namespace multisoap
