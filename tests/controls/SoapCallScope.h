// What a thread needs before the page's handlers may call the service: the runtime, the
// registered contract, and the multithreaded apartment for the scope's lifetime.
#pragma once

#include <gtest/gtest.h>

#include "extension/soap/ComApartment.h"
#include "extension/soap/SoapRuntime.h"
#include "app/uIntf.h"

namespace multisoap::test {

class SoapCallScope {
 public:
  SoapCallScope() {
    initializeSoapRuntime();
    initializeUIntf();
    entered_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    EXPECT_TRUE(entered_);
  }
  ~SoapCallScope() {
    if (entered_) CoUninitialize();
  }
  SoapCallScope(const SoapCallScope&) = delete;
  SoapCallScope& operator=(const SoapCallScope&) = delete;

 private:
  bool entered_ = false;
};

}  // namespace multisoap::test
