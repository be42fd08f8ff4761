// libFuzzer target: any reply body must end in a value or one of the client's exceptions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extension/soap/ComApartment.h"
#include "extension/soap/SoapConverter.h"
#include "text/Exception.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  multisoap::CoInitializeEx(nullptr, multisoap::COINIT_MULTITHREADED);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> returnPartNames{"Result", "Return"};
  // One converter for all inputs, as a client keeps it: state left by one reply must not harm the next.
  static multisoap::TSoapConverter converter;
  // The first byte picks the operation kind, so both decoding paths are explored.
  const bool wantResult = size > 0 && (data[0] & 1) != 0;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  try {
    const std::string value = converter.decodeResponse(reply, wantResult, returnPartNames);
    (void)value;
  } catch (const multisoap::Exception&) {
    // Every refusal is one of the specified exceptions; anything else escapes and is a finding.
  }
  return 0;
}
