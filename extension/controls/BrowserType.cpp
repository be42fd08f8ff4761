/*
 * Maps each browser type to the spelling of its enumerator.
 */
#include "extension/controls/BrowserType.h"

namespace multisoap {

const char* browserTypeName(TBrowserType type) {
  switch (type) {
    case TBrowserType::brIE: return "brIE";
    case TBrowserType::brIE4: return "brIE4";
    case TBrowserType::brNetscape4: return "brNetscape4";
    case TBrowserType::brNetscape6: return "brNetscape6";
    case TBrowserType::brNetscape7: return "brNetscape7";
    case TBrowserType::brOpera: return "brOpera";
    case TBrowserType::brWAP: return "brWAP";
    case TBrowserType::brOther: return "brOther";
  }
  // Reached only by a value outside the enumeration, such as one cast from an integer, which is
  // then named like brOther.
  return "brOther";
}

}  // namespace multisoap
