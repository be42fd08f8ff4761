// Which request header fields the host passes on to the extension and to its own reading of the
// client address.
#pragma once

#include <boost/beast/http/fields.hpp>

#include <string_view>

#include "servers/extension-host/ExtensionRequest.h"

namespace multisoap::exthost {

// False for a name with "_" in it, which is never passed on (nginx's underscores_in_headers off): a
// server variable names a header with "-" written as "_", so "X_Forwarded_For" would stand in for
// "X-Forwarded-For", which a proxy in front deletes by its name and vouches for.
bool passesHeader(std::string_view name);

// The request's header fields in order, names as sent, without those passesHeader() drops.
void collectRequestHeaders(const boost::beast::http::fields& fields, HeaderList& headers);

}  // namespace multisoap::exthost
