// A submitted form: name/value pairs in the order they arrived (already URL-decoded, UTF-8).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace multisoap {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The first value submitted under name, or nullptr.
const std::string* findField(const FormFields& fields, std::string_view name);

}  // namespace multisoap
