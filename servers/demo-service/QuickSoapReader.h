// A strict reader for the shape nearly every call has: a SOAP 1.1 envelope holding just a Body with
// one GetValue or SetValue element of IMyInterface's namespace, SetValue with a plain aValue text.
// It takes ASCII names and attribute values, UTF-8 text, the five predefined entity references and
// character references, and nothing else: no DOCTYPE, comment, CDATA section, processing instruction,
// Header, multi-ref or nil parameter, other encoding. Whatever it does not check completely it
// leaves to the full parser, which then gives the same call or the Fault it always gave.
#pragma once

#include <optional>
#include <string_view>

#include "SoapRequestReader.h"

namespace multisoap::demo {

// The call when body has the common shape and is well-formed; nullopt for anything else.
std::optional<SoapCall> readCommonSoapCall(std::string_view body);

}  // namespace multisoap::demo
