#include "servers/extension-host/RequestHeaders.h"

namespace multisoap::exthost {

bool passesHeader(std::string_view name) { return name.find('_') == std::string_view::npos; }

void collectRequestHeaders(MHD_Connection* connection, HeaderList& headers) {
  MHD_get_connection_values_n(
      connection, MHD_HEADER_KIND,
      [](void* list, MHD_ValueKind, const char* name, size_t nameSize, const char* value,
         size_t valueSize) -> MHD_Result {
        if (name == nullptr) return MHD_YES;
        const std::string_view key(name, nameSize);
        if (!passesHeader(key)) return MHD_YES;
        static_cast<HeaderList*>(list)->emplace_back(std::string(key),
                                                     value ? std::string(value, valueSize) : std::string());
        return MHD_YES;
      },
      &headers);
}

}  // namespace multisoap::exthost
