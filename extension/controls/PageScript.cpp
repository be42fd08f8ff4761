#include "extension/controls/PageScript.h"

namespace multisoap {

namespace embedded {
std::string_view pageScriptData();  // generated from script/multisoap.js
}  // namespace embedded

std::string_view pageScript() { return embedded::pageScriptData(); }

}  // namespace multisoap
