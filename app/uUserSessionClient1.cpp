/*
 * Keeps a process-wide count of live session objects; relaxed atomics suffice because the count
 * orders no other data.
 */
#include "app/uUserSessionClient1.h"

#include <atomic>

namespace multisoap {
namespace {

std::atomic<long> liveUserSessions{0};

}  // namespace

TUserSession::TUserSession() { liveUserSessions.fetch_add(1, std::memory_order_relaxed); }

TUserSession::~TUserSession() { liveUserSessions.fetch_sub(1, std::memory_order_relaxed); }

long TUserSession::liveCount() { return liveUserSessions.load(std::memory_order_relaxed); }

}  // namespace multisoap
