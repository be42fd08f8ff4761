/*
 * Looks a field up by a linear, case-sensitive search from the front.
 */
#include "extension/controls/FormFields.h"

namespace multisoap {

const std::string* findField(const FormFields& fields, std::string_view name) {
  for (const auto& [fieldName, value] : fields) {
    // Points into fields, so it dangles once that vector changes or dies.
    if (fieldName == name) return &value;
  }
  return nullptr;
}

}  // namespace multisoap
