/*
 * Keeps atomic totals per kind and reports to stderr how many were added since that kind's last
 * line. No timer runs: refusals held back wait for a later count() of the same kind.
 */
#include "tools/extension-host/Refusals.h"

#include <cstdio>

namespace multisoap::exthost {
namespace {

const char* describe(RefusalKind kind) {
  switch (kind) {
    case RefusalKind::TotalConnections: return "over the connection limit";
    case RefusalKind::PerAddress: return "over the per-address connection limit";
    case RefusalKind::HeadDeadline: return "request head not complete in time";
    case RefusalKind::BodyLimit: return "request body over the limit";
  }
  return "refused";
}

}  // namespace

void RefusalLog::count(RefusalKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  const std::uint64_t now = ++totals_[index];
  const auto time = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // Zero means this kind was never logged, so its first refusal is reported at once.
  if (logged_[index] != 0 && time - lastLog_[index] < std::chrono::seconds(1)) return;
  // With logged_ at 1 and now at 42, the line says 41.
  std::fprintf(stderr, "extension-host: refused %llu (%s)\n",
               static_cast<unsigned long long>(now - logged_[index]), describe(kind));
  logged_[index] = now;
  lastLog_[index] = time;
}

std::uint64_t RefusalLog::total(RefusalKind kind) const { return totals_[static_cast<std::size_t>(kind)].load(); }

}  // namespace multisoap::exthost
