// libFuzzer target: whatever demo-service's quick reader takes, the full parser must read as the same
// call; neither may crash on any input.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzChecks.h"
#include "servers/demo-service/DemoErrors.h"
#include "servers/demo-service/QuickSoapReader.h"
#include "servers/demo-service/SoapRequestReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace multisoap::demo;
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::optional<SoapCall> quick = readCommonSoapCall(body);
  std::optional<SoapCall> full;
  try {
    full = parseSoapCall(body);
  } catch (const SoapFault&) {
  }
  if (!quick) return 0;
  multisoap::fuzz::require(full.has_value(), "the quick reader took a request the full parser refuses");
  multisoap::fuzz::require(*full == *quick, "the quick reader read another call than the full parser");
  multisoap::fuzz::require(multisoap::fuzz::isWellFormedUtf8(quick->value), "the quick reader's value is not UTF-8");
  return 0;
}
