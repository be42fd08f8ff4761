// libFuzzer target: whatever the quick reader of plain replies takes, the full parser must decode to
// the same value. A UTF-8 byte-order mark in front sends a reply past the quick reader (it takes ASCII
// only) without changing what the reply means as XML.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/soap/ComApartment.h"
#include "extension/soap/PlainReplyDecoder.h"
#include "extension/soap/SoapConverter.h"
#include "text/Exception.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  multisoap::CoInitializeEx(nullptr, multisoap::COINIT_MULTITHREADED);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> returnPartNames{"Result", "Return"};
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  // Both calls: a reply nearly always opens with "<", so no input byte could pick the mode fairly.
  for (const bool wantResult : {true, false}) {
    const std::optional<std::string> quick = multisoap::decodePlainReply(reply, wantResult, returnPartNames);
    if (!quick) continue;
    try {
      const std::string full = multisoap::TSoapConverter().decodeResponse("\xEF\xBB\xBF" + std::string(reply),
                                                                         wantResult, returnPartNames);
      if (full != *quick) std::abort();  // the quick reader decoded differently
    } catch (const multisoap::Exception&) {
      std::abort();  // the quick reader took a reply the full parser refuses
    }
  }
  return 0;
}
