// Browser types as the server controller classifies User-Agents; pages name the ones they support.
#pragma once

namespace multisoap {

enum class TBrowserType { brIE, brIE4, brNetscape4, brNetscape6, brNetscape7, brOpera, brWAP, brOther };

const char* browserTypeName(TBrowserType type);  // "brIE", ...

}  // namespace multisoap
