#include "extension/web/ExtensionMetrics.h"

#include <cstring>
#include <limits>

#include "extension/soap/IdleConnections.h"
#include "extension/soap/ServiceConnection.h"

namespace multisoap {

namespace {

void gauge(std::string& out, const char* name, const char* help, std::size_t value) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += " gauge\n";
  out += name;
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

}  // namespace

std::string extensionMetricsText() {
  std::string out;
  gauge(out, "multisoap_service_connections_open", "Connections to the SOAP service open now, in use or idle.",
        openServiceConnections());
  gauge(out, "multisoap_service_connections_idle",
        "Kept-alive connections to the SOAP service that wait for their session's next call.",
        IdleConnections::instance().idleCount());
  return out;
}

BOOL copyMetricsText(std::string_view text, char* buffer, DWORD* size) {
  if (size == nullptr) return FALSE;
  if (text.size() > std::numeric_limits<DWORD>::max()) {
    *size = 0;
    return FALSE;
  }
  const DWORD needed = static_cast<DWORD>(text.size());
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return FALSE;
  }
  std::memcpy(buffer, text.data(), text.size());
  *size = needed;
  return TRUE;
}

}  // namespace multisoap
