/*
 * Copies the parsed header fields into the host's own list, leaving out names with an underscore.
 */
#include "servers/extension-host/RequestHeaders.h"

namespace multisoap::exthost {

bool passesHeader(std::string_view name) { return name.find('_') == std::string_view::npos; }

void collectRequestHeaders(const boost::beast::http::fields& fields, HeaderList& headers) {
  for (const auto& field : fields) {
    const auto name = field.name_string();
    if (!passesHeader({name.data(), name.size()})) continue;
    const auto value = field.value();
    // A repeated field gets an entry for each occurrence, which TrustedProxies.cpp relies on when
    // it joins them.
    headers.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
  }
}

}  // namespace multisoap::exthost
