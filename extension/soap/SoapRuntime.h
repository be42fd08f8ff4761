// The SOAP client's libraries, initialised once by start-up (or lazily by the first client).
#pragma once

namespace multisoap {

// Initialises libcurl and libxml2 once per process; safe to call from any thread, any number of times.
// The libraries are never cleaned up again: other code of the process may still use them.
void initializeSoapRuntime();

}  // namespace multisoap
