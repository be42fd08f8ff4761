// The component-model apartment of a thread: every request's thread enters the multithreaded
// apartment before dispatch and leaves it after; the XML and transport code refuse to run outside.
#pragma once

#include <cstdint>

namespace multisoap {

using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;                                    // already entered on this thread
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

constexpr std::uint32_t COINIT_MULTITHREADED = 0x0;
constexpr std::uint32_t COINIT_APARTMENTTHREADED = 0x2;

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

// Counted per thread: each successful call must be matched by one CoUninitialize.
HRESULT CoInitializeEx(void* reserved, std::uint32_t coInit);
void CoUninitialize();

// True while the calling thread is inside the multithreaded apartment.
bool inMultithreadedApartment();

// Test seam: makes the next CoInitializeEx on any thread fail with the given result.
void failNextCoInitialize(HRESULT result);

}  // namespace multisoap
