/*
 * Builds the metrics text in memory and copies it out to a buffer the caller owns. Each call reads
 * the counters afresh and nothing is kept between calls, so a second call can return a longer text
 * than the one whose size was reported before.
 */
#include "extension/web/ExtensionMetrics.h"

#include <cstring>
#include <limits>

#include "extension/soap/IdleConnections.h"
#include "extension/soap/ServiceConnection.h"
#include "extension/web/SessionStoreCounters.h"

namespace multisoap {

namespace {

// The HELP and TYPE lines come before the sample and repeat its name exactly, as the format ties
// them together by name. The help text is not escaped, so it must hold no backslash or line feed.
void metric(std::string& out, const char* name, const char* help, const char* type, std::uint64_t value) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
  out += name;
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

void gauge(std::string& out, const char* name, const char* help, std::size_t value) {
  metric(out, name, help, "gauge", value);
}

void counter(std::string& out, const char* name, const char* help, std::uint64_t value) {
  metric(out, name, help, "counter", value);
}

}  // namespace

std::string extensionMetricsText() {
  std::string out;
  gauge(out, "multisoap_service_connections_open", "Connections to the SOAP service open now, in use or idle.",
        openServiceConnections());
  gauge(out, "multisoap_service_connections_idle",
        "Kept-alive connections to the SOAP service that wait for their session's next call.",
        IdleConnections::instance().idleCount());
  const SessionStoreCounters& store = SessionStoreCounters::instance();
  // Without a configured store these lines are left out altogether, so a
  // multisoap_session_store_up of 0 means a store that is down, not one that was never set up.
  if (store.configured) {
    gauge(out, "multisoap_session_store_up", "1 while the session store answers, 0 while sessions live in memory only.",
          store.up ? 1 : 0);
    counter(out, "multisoap_session_store_writes_total", "Sessions written to the session store after a change.",
            store.writes);
    counter(out, "multisoap_session_store_reads_total", "Sessions looked up in the session store, not held here.",
            store.reads);
    counter(out, "multisoap_session_store_takes_total", "Sessions whose ownership this host tried to take.",
            store.takes);
    counter(out, "multisoap_session_store_removes_total", "Ended sessions deleted from the session store.",
            store.removes);
    counter(out, "multisoap_session_store_restored_total", "Sessions taken over from the store and served here.",
            store.restored);
    counter(out, "multisoap_session_store_stale_dropped_total",
            "Sessions dropped here because another host had taken them.", store.staleDropped);
    counter(out, "multisoap_session_store_failures_total",
            "Session store calls that failed, timed out, or were skipped while it was down.", store.failures);
  }
  return out;
}

// On entry *size is the buffer's capacity; on return it is the text's length. With 300 bytes of
// text and a capacity of 256, nothing is copied, *size becomes 300 and the result is FALSE. A null
// buffer asks for the size alone. No NUL is added, so the caller must go by *size.
BOOL copyMetricsText(std::string_view text, char* buffer, DWORD* size) {
  if (size == nullptr) return FALSE;
  // A length that does not fit a DWORD would be cut by the cast below and pass for a small one; a
  // size of 0 with FALSE reports it instead.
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
