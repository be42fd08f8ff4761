// libFuzzer target: the browser classification. Any User-Agent gets exactly one known browser type, the
// same every time and whatever its letter case, and each Browser32Behaviour flag changes the client class
// of its own browser type only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/FuzzChecks.h"
#include "extension/web/BrowserClassifier.h"
#include "extension/controls/BrowserType.h"

namespace {

using multisoap::Browser32Behaviour;
using multisoap::TBrowserType;
using multisoap::TClientClass;
using multisoap::fuzz::require;

// Only ASCII letters change. Every other byte stays as it is, so the length and any non-ASCII or
// zero bytes of the input are kept and only letter case is tested.
std::string withCase(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The list isKnown accepts. A type added to the enumeration has to be added here too, or the first
// input classified as it fails the check.
constexpr TBrowserType kAllTypes[] = {TBrowserType::brIE,        TBrowserType::brIE4,   TBrowserType::brNetscape4,
                                      TBrowserType::brNetscape6, TBrowserType::brNetscape7, TBrowserType::brOpera,
                                      TBrowserType::brWAP,       TBrowserType::brOther};

bool isKnown(TBrowserType type) {
  for (TBrowserType known : kAllTypes) {
    if (type == known) return true;
  }
  return false;
}

bool isClientClass(TClientClass c) {
  return c == TClientClass::html40 || c == TClientClass::html32 || c == TClientClass::wap;
}

// The one browser type each flag speaks about.
bool flagSpeaksAbout(int flag, TBrowserType type) {
  // Flag numbers are the bit positions used by behaviourOf: flag 1 is the bit of value 2,
  // Netscape6As32. The default case is flag 2, the only other number the loop below passes.
  switch (flag) {
    case 0: return type == TBrowserType::brNetscape4;
    case 1: return type == TBrowserType::brNetscape6;
    default: return type == TBrowserType::brIE4;
  }
}

// For example, bits 5 (binary 101) turns on Netscape4As32 and IExplorer4As32 and leaves
// Netscape6As32 off.
Browser32Behaviour behaviourOf(unsigned bits) {
  Browser32Behaviour behaviour;
  behaviour.Netscape4As32 = (bits & 1) != 0;
  behaviour.Netscape6As32 = (bits & 2) != 0;
  behaviour.IExplorer4As32 = (bits & 4) != 0;
  return behaviour;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view userAgent(reinterpret_cast<const char*>(data), size);
  const TBrowserType type = multisoap::classifyBrowser(userAgent);
  require(isKnown(type), "a browser type outside the list");
  // The null test has to come first, since strncmp must not be given a null pointer.
  require(multisoap::browserTypeName(type) != nullptr && std::strncmp(multisoap::browserTypeName(type), "br", 2) == 0,
          "a browser type without its name");
  require(multisoap::classifyBrowser(userAgent) == type, "the same User-Agent classified twice differently");
  require(multisoap::classifyBrowser(withCase(userAgent, true)) == type, "letter case changed the browser type");
  require(multisoap::classifyBrowser(withCase(userAgent, false)) == type, "letter case changed the browser type");

  // Three flags give eight combinations, so each input tries them all rather than spending its
  // bytes on choosing one.
  for (unsigned bits = 0; bits < 8; ++bits) {
    const TClientClass cls = multisoap::clientClassOf(type, behaviourOf(bits));
    require(isClientClass(cls), "a client class outside the list");
    require(multisoap::clientClassOf(type, behaviourOf(bits)) == cls, "the same type classed twice differently");
    for (int flag = 0; flag < 3; ++flag) {
      // A flag may change the class of its own type, so that pair is left out. For brOther no pair
      // is left out and all 24 comparisons run.
      if (flagSpeaksAbout(flag, type)) continue;
      // The XOR flips just one flag: bits 5 with flag 1 gives 7, the same settings with
      // Netscape6As32 turned on.
      require(multisoap::clientClassOf(type, behaviourOf(bits ^ (1u << flag))) == cls,
              "a flag changed the class of a browser type it does not name");
    }
  }
  return 0;
}
