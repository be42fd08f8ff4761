// A per-thread apartment counter with the entry rules of the component model.
#include "extension/soap/ComApartment.h"

#include <atomic>

namespace multisoap {

namespace {

constexpr std::uint32_t kKnownFlags = COINIT_APARTMENTTHREADED | 0x4u /*disable OLE1 DDE*/ | 0x8u /*speed*/;

struct ThreadApartment {
  int entries = 0;
  bool multithreaded = false;
};

thread_local ThreadApartment currentApartment;

std::atomic<bool> failPending{false};
std::atomic<HRESULT> failResult{S_OK};

}  // namespace

HRESULT CoInitializeEx(void* reserved, std::uint32_t coInit) {
  bool expected = true;
  if (failPending.compare_exchange_strong(expected, false)) return failResult.load();
  if (reserved != nullptr || (coInit & ~kKnownFlags) != 0) return E_INVALIDARG;

  const bool multithreaded = (coInit & COINIT_APARTMENTTHREADED) == 0;
  ThreadApartment& apartment = currentApartment;
  if (apartment.entries == 0) {
    apartment.multithreaded = multithreaded;
    apartment.entries = 1;
    return S_OK;
  }
  // A thread stays in the apartment kind it entered first until it has left completely.
  if (apartment.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
  ++apartment.entries;
  return S_FALSE;
}

void CoUninitialize() {
  ThreadApartment& apartment = currentApartment;
  if (apartment.entries > 0) --apartment.entries;
}

bool inMultithreadedApartment() {
  const ThreadApartment& apartment = currentApartment;
  return apartment.entries > 0 && apartment.multithreaded;
}

void failNextCoInitialize(HRESULT result) {
  failResult.store(result);
  failPending.store(true);
}

}  // namespace multisoap
