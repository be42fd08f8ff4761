// Session text: sessions filled toward the host's text bound as an attacker of one address would fill
// them (presses that leave fields out, so the boxes keep their texts), and the host's resident memory
// growth beside the bound. bench/report collects the "@figure" lines.
//   session_text [--sessions N (400)]
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/Figure.h"
#include "tests/support/FakePeer.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::bench {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kHostBound = 64 * kMiB;
constexpr std::size_t kBoxBytes = 85 * 1024;  // three boxes: just under the 256 KiB of a session

// VmRSS of a process, in bytes; 0 when it cannot be read.
long residentBytesOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  }
  return 0;
}

std::uint64_t pageNumberOf(const std::string& html) {
  const std::string marker = "name=\"msPage\" value=\"";
  const std::size_t at = html.find(marker);
  return at == std::string::npos ? 0 : std::strtoull(html.c_str() + at + marker.size(), nullptr, 10);
}

struct User {
  test::Browser browser;
  std::uint64_t page = 0;
};

int run(int sessions) {
  test::FakePeer peer;
  test::ExtensionHostOptions options;
  options.serverHost = peer.hostAndPort();
  // Every session comes from one address, which may hold the whole host's bound.
  options.env = {{"MULTISOAP_MAX_TEXT", std::to_string(kHostBound)},
                 {"MULTISOAP_MAX_TEXT_PER_CLIENT", std::to_string(kHostBound)},
                 {"MULTISOAP_MAX_SESSIONS_PER_CLIENT", std::to_string(sessions + 1)}};
  test::ExtensionHost host(options);
  const pid_t pid = host.process().pid();

  std::vector<User> users(static_cast<std::size_t>(sessions));
  long failed = 0;
  for (User& user : users) {
    const test::HttpResponse start = user.browser.get(host.url("start"));
    if (start.status != 200) ++failed;
    user.page = pageNumberOf(start.body);
  }
  // The baseline: the same sessions holding no text.
  const long before = residentBytesOf(pid);

  long accepted = 0;
  long refused = 0;
  for (const char* box : {"WebEdit1", "WebEdit2", "WebEdit3"}) {
    for (User& user : users) {
      const std::string text(kBoxBytes, box[7]);
      const test::HttpResponse response =
          user.browser.post(host.url("EXEC"), {{box, text}, {"msButton", ""}, {"msPage", std::to_string(user.page)}});
      if (response.status == 200) {
        ++accepted;
        user.page = pageNumberOf(response.body);
      } else if (response.status == 503) {
        ++refused;
      } else {
        ++failed;
      }
    }
  }
  const long after = residentBytesOf(pid);
  const double growth = static_cast<double>(after - before);
  const double held = static_cast<double>(accepted) * kBoxBytes;

  std::printf("sessions:             %d, from one address\n", sessions);
  std::printf("presses:              %ld taken (%.1f MiB of text), %ld refused, %ld failed\n", accepted, held / kMiB,
              refused, failed);
  std::printf("host RSS:             %.1f MiB before, %.1f MiB after: +%.1f MiB for a bound of %zu MiB\n",
              before / double(kMiB), after / double(kMiB), growth / kMiB, kHostBound / kMiB);
  figure("host RSS growth, " + std::to_string(sessions) + " sessions filled toward the host's text bound",
         number(growth / kMiB, 1, "MiB"), number(double(kHostBound) / kMiB, 0, "MiB"),
         number(growth / double(kHostBound), 3), "≤ 2");
  figure("text taken before the bound refused presses, share of the bound", number(held / kMiB, 1, "MiB"),
         number(double(kHostBound) / kMiB, 0, "MiB"), number(held / double(kHostBound), 3), "≥ 0.95");
  figure("presses refused past the bound", std::to_string(refused), "-", "-", "> 0");
  figure("failed exchanges", std::to_string(failed), "-", "-", "= 0");
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace multisoap::bench

int main(int argc, char** argv) {
  int sessions = 400;
  // bench/run hands every benchmark the same arguments: others' options are passed over.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--sessions" && i + 1 < argc) sessions = std::max(1, std::atoi(argv[++i]));
  }
  return multisoap::bench::run(sessions);
}
