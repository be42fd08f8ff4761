// Whether start-up succeeded, for the host's health check (the GetExtensionStatus export).
#pragma once

#include <string_view>

#include "isapi/Extension.h"

namespace multisoap {

// Fills status as GetExtensionStatus promises: the flag, and the message cut to fit at a character's
// boundary and NUL-terminated (empty when started).
void fillExtensionStatus(HSE_EXTENSION_STATUS& status, bool started, std::string_view message);

}  // namespace multisoap
