// The command line of demo-service.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace multisoap::demo {

struct DemoOptions {
  std::string listen = "127.0.0.1";
  std::uint16_t port = 5101;  // 0 picks a free port
  bool help = false;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Accepts "--listen ADDR", "--port N" (also as "--opt=value") and "--help"; throws UsageError.
DemoOptions parseOptions(const std::vector<std::string>& args);
std::string usageText();

}  // namespace multisoap::demo
