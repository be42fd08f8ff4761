// The extension's own lines for the host's metrics page (the GetExtensionMetrics export): what the
// host cannot see from outside, such as the connections to the SOAP service. New gauges go here.
#pragma once

#include <string>
#include <string_view>

#include "isapi/Extension.h"

namespace multisoap {

// The lines in the Prometheus text format, each with its HELP and TYPE lines.
std::string extensionMetricsText();

// Copies text into buffer as GetExtensionMetrics promises: all of it and TRUE, or nothing, FALSE and
// the size needed in *size.
BOOL copyMetricsText(std::string_view text, char* buffer, DWORD* size);

}  // namespace multisoap
