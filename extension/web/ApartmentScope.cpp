/*
 * Balances each successful CoInitializeEx with one CoUninitialize; S_FALSE, for a thread already
 * initialised, is a success too and needs its own.
 */
#include "extension/web/ApartmentScope.h"

namespace multisoap {

ApartmentScope::ApartmentScope(TComInitialization mode) {
  if (mode == TComInitialization::ciNone) return;
  result_ = CoInitializeEx(nullptr, mode == TComInitialization::ciMultiThreaded ? COINIT_MULTITHREADED
                                                                               : COINIT_APARTMENTTHREADED);
  entered_ = SUCCEEDED(result_);
}

void ApartmentScope::leave() {
  if (entered_) CoUninitialize();
  // Makes the destructor's later call do nothing.
  entered_ = false;
}

}  // namespace multisoap
