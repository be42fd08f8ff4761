// The Date field of an answer ("Tue, 15 Nov 1994 08:12:31 GMT"), made once a second per thread: every
// answer carries it, and formatting a time is no small part of a small request.
#pragma once

#include <string_view>

namespace multisoap::exthost {

// Valid until the calling thread asks again.
std::string_view httpDateNow();

}  // namespace multisoap::exthost
