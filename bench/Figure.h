// The "@figure" lines that bench/report collects: one per figure, tab-separated, flushed so that
// figures printed before a failure survive it.
#pragma once

#include <cstdio>
#include <string>

namespace multisoap::bench {

// name, value and baseline with their units, ratio as a plain decimal, target as a short text; "-" where
// a field has no meaning.
inline void figure(const std::string& name, const std::string& value, const std::string& baseline,
                   const std::string& ratio, const std::string& target) {
  std::printf("@figure\t%s\t%s\t%s\t%s\t%s\n", name.c_str(), value.c_str(), baseline.c_str(), ratio.c_str(),
              target.c_str());
  std::fflush(stdout);
}

// "12.34 ms" (or "12.34" without a unit).
inline std::string number(double value, int decimals, const char* unit = "") {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f%s%s", decimals, value, *unit != '\0' ? " " : "", unit);
  return text;
}

}  // namespace multisoap::bench
