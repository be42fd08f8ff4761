// What a POST must carry to be taken for a SOAP call: the content type text/xml (the media type in
// any case, with any parameters, such as a charset) and a SOAPAction header (which SOAP 1.1 allows to
// be empty, ""). A web page on another site can make a browser send neither without asking the
// service first (a CORS preflight, which this service never grants), so it cannot set the value.
#pragma once

#include <optional>

#include "HttpReply.h"

namespace multisoap::demo {

// The header values as received, nullptr for a header that is absent. nullopt: a SOAP call may
// follow; otherwise the Fault to answer with: 415 for another or no content type, else 400 for no
// SOAPAction.
std::optional<HttpReply> refusedSoapPost(const char* contentType, const char* soapAction);

}  // namespace multisoap::demo
