// A loopback port nobody listens on at this moment, for a server a test starts.
#pragma once

namespace multisoap::test {

int freePort();

}  // namespace multisoap::test
