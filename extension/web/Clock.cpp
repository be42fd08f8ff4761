#include "extension/web/Clock.h"

#include <cmath>
#include <fstream>
#include <string>

namespace multisoap {
namespace {

// Test seam: with an offset file (MULTISOAP_CLOCK_OFFSET_FILE), the system clock runs ahead by the
// number of seconds written in it (decimal, may be negative or fractional; unreadable or absurd
// counts as 0). The file is re-read on every call, so a test can jump a running program's time by
// replacing it. Without one the clock is plain system time and costs nothing more.
class SystemClock final : public Clock {
 public:
  explicit SystemClock(std::filesystem::path offsetFile = {}) : offsetFile_(std::move(offsetFile)) {}

  time_point now() const override {
    auto now = std::chrono::system_clock::now();
    if (!offsetFile_.empty()) now += offset();
    return now;
  }

 private:
  std::chrono::system_clock::duration offset() const {
    std::ifstream in(offsetFile_);
    double seconds = 0;
    // A century either way is plenty for tests and keeps the conversion in range.
    if (!(in >> seconds) || !std::isfinite(seconds) || std::fabs(seconds) > 3.2e9) return {};
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
  }

  std::filesystem::path offsetFile_;
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

std::unique_ptr<Clock> makeSystemClock(std::filesystem::path offsetFile) {
  return std::make_unique<SystemClock>(std::move(offsetFile));
}

}  // namespace multisoap
