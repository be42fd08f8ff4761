/*
 * Holds the process's one set of counters, which every caller of instance() shares.
 */
#include "extension/web/SessionStoreCounters.h"

namespace multisoap {
namespace {
// constinit makes the compiler reject an initialiser that would have to run at load time.
constinit SessionStoreCounters counters;
}  // namespace

SessionStoreCounters& SessionStoreCounters::instance() { return counters; }

}  // namespace multisoap
