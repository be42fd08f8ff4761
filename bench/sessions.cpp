// Sessions: memory per idle session, session starts per second, and submissions per second at 32
// concurrent sessions beside the SOAP service's own call rate, each against a baseline of the same run.
// bench/report collects the "@figure" lines.
//   sessions [--sessions N (10000)] [--seconds S (10, over five rounds)]
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figure.h"
#include "extension/web/Clock.h"
#include "app/ServerControllerClient1.h"
#include "app/fMainClient1.h"
#include "extension/soap/SoapRuntime.h"
#include "tests/support/HttpClient.h"  // the browser's User-Agent
#include "tests/support/TestServers.h"

namespace multisoap::bench {
namespace {

using Seconds = std::chrono::duration<double>;
using std::chrono::steady_clock;

constexpr int kConcurrency = 32;
const std::string kSectionPath = "/demos/soap/location1/IMyInterface";

// One line for bench/report: name, value and baseline with their units, ratio, target; "-" where
// a field has no meaning. Flushed, so the figures printed so far survive a later crash.
long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

struct StartFigures {
  double bytesPerSession = 0;
  double startsPerSecond = 0;
  double pagesPerSecond = 0;  // baseline: building and freeing the page alone
};

// Idle sessions started through the real controller with the real page.
StartFigures measureStarts(int sessions) {
  StartFigures figures;
  const std::string serverHost = "127.0.0.1:9";

  const auto pagesBegin = steady_clock::now();
  for (int i = 0; i < sessions; ++i) TWebForm1 page(serverHost);
  figures.pagesPerSecond = sessions / Seconds(steady_clock::now() - pagesBegin).count();

  test::TempDir folder;
  // All starts come from one address: the limits must leave room for every one.
  StartupSettings startup;
  startup.maxSessions = startup.maxSessionsPerClient = static_cast<std::size_t>(sessions) + 1;
  TServerController controller(StateFolders::besideLibrary(folder.path() / "multisoap.so"), systemClock(), startup);
  controller.setUp([&] { return std::make_unique<TWebForm1>(serverHost); });
  const ClientInfo client{"127.0.0.1", TBrowserType::brIE};
  controller.sessions().start(client);  // the first start also starts the background threads

  const long before = residentBytes();
  const auto startsBegin = steady_clock::now();
  for (int i = 0; i < sessions; ++i) controller.sessions().start(client);
  figures.startsPerSecond = sessions / Seconds(steady_clock::now() - startsBegin).count();
  figures.bytesPerSession = static_cast<double>(residentBytes() - before) / sessions;
  return figures;
}

std::optional<std::uint64_t> pageNumberOf(const std::string& html) {
  const std::string marker = "name=\"msPage\" value=\"";
  const std::size_t at = html.find(marker);
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(html.c_str() + at + marker.size(), nullptr, 10);
}

// A failed call shows as an alert on the page.
bool hasAlert(const std::string& html) {
  const std::string marker = "data-ms-alert=\"";
  const std::size_t at = html.find(marker);
  return at != std::string::npos && html.compare(at + marker.size(), 1, "\"") != 0;
}

struct Rate {
  long done = 0;
  long failed = 0;
  double seconds = 0;
  double perSecond = 0;
};

// Runs body on kConcurrency threads until the time is up; body returns false on a failed exchange.
template <class Setup>
Rate runConcurrently(double seconds, Setup setup) {
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  std::atomic<bool> go{false};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  const auto deadline = std::make_shared<steady_clock::time_point>();
  for (int t = 0; t < kConcurrency; ++t) {
    threads.emplace_back([&] {
      auto exchange = setup();
      ++ready;
      while (!go) std::this_thread::yield();
      while (steady_clock::now() < *deadline) {
        if (exchange()) {
          ++done;
        } else {
          ++failed;
        }
      }
    });
  }
  while (ready < kConcurrency) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto begin = steady_clock::now();
  *deadline = begin + std::chrono::duration_cast<steady_clock::duration>(Seconds(seconds));
  go = true;
  for (auto& thread : threads) thread.join();
  Rate rate;
  rate.done = done;
  rate.failed = failed;
  rate.seconds = Seconds(steady_clock::now() - begin).count();
  rate.perSecond = rate.done / rate.seconds;
  return rate;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t appendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One connection kept alive between exchanges, as a browser keeps it, with libcurl's own cookie
// engine; so both rates measure the servers rather than connection set-up.
class KeptAliveClient {
 public:
  explicit KeptAliveClient(const std::vector<std::string>& headers = {}) : curl_(curl_easy_init()) {
    curl_slist* list = nullptr;
    for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
    headers_.reset(list);
    CURL* curl = curl_.get();
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, test::Browser::kChromium);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_);
  }

  // GET when body is null, else POST. Returns the status, 0 when the exchange failed.
  long exchange(const std::string& url, const std::string* body) {
    CURL* curl = curl_.get();
    body_.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (body != nullptr) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    if (curl_easy_perform(curl) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  const std::string& body() const { return body_; }

 private:
  std::unique_ptr<CURL, CurlDeleter> curl_;
  std::unique_ptr<curl_slist, SlistDeleter> headers_;
  std::string body_;
};

// 32 threads posting the same GetValue straight to the service: its own call rate.
Rate measureRawCalls(const test::DemoService& service, double seconds) {
  const std::string url = "http://" + service.hostAndPort() + kSectionPath;
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><NS1:GetValue "
      "xmlns:NS1=\"urn:uIntf-IMyInterface\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return runConcurrently(seconds, [&] {
    auto client = std::make_shared<KeptAliveClient>(
        std::vector<std::string>{"Content-Type: text/xml", "SOAPAction: \"urn:uIntf-IMyInterface#GetValue\""});
    return [client, &url, &body] {
      return client->exchange(url, &body) == 200 && client->body().find("GetValueResponse") != std::string::npos;
    };
  });
}

// 32 browsers, each in its own session, pressing the first GetValue button over and over.
Rate measureSubmissions(const test::ExtensionHost& host, double seconds) {
  const std::string start = host.url("start");
  const std::string exec = host.url("EXEC");
  return runConcurrently(seconds, [&] {
    auto client = std::make_shared<KeptAliveClient>(
        std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded"});
    client->exchange(start, nullptr);
    auto page = std::make_shared<std::uint64_t>(pageNumberOf(client->body()).value_or(0));
    return [client, page, &exec] {
      const std::string form = "WebEdit1=&WebEdit2=&WebEdit3=&msButton=WebButton1&msWidth=1024&msHeight=768&msPage=" +
                               std::to_string(*page);
      const long status = client->exchange(exec, &form);
      const std::optional<std::uint64_t> next = pageNumberOf(client->body());
      const bool ok = status == 200 && next && *next == *page + 1 && !hasAlert(client->body());
      if (next) *page = *next;
      return ok;
    };
  });
}

int run(int sessions, double seconds) {
  initializeSoapRuntime();
  const StartFigures starts = measureStarts(sessions);
  std::printf("idle sessions:        %d\n", sessions);
  std::printf("memory per session:   %.1f KiB (target <= 32 KiB)\n", starts.bytesPerSession / 1024);
  std::printf("session starts:       %.0f /s\n", starts.startsPerSecond);
  std::printf("page builds alone:    %.0f /s (baseline; starts at %.2f of it)\n", starts.pagesPerSecond,
              starts.startsPerSecond / starts.pagesPerSecond);
  figure("memory per idle session (" + std::to_string(sessions) + " sessions)",
         number(starts.bytesPerSession / 1024, 1, "KiB"), "-", "-", "≤ 32 KiB");
  figure("session starts in-process vs page builds alone", number(starts.startsPerSecond, 0, "starts/s"),
         number(starts.pagesPerSecond, 0, "pages/s"), number(starts.startsPerSecond / starts.pagesPerSecond, 3), "-");

  // Rounds alternate between the two, so that both rates see the same load of the machine.
  test::DemoService service;
  test::ExtensionHostOptions options;
  options.serverHost = service.hostAndPort();
  test::ExtensionHost host(options);
  constexpr int kRounds = 5;
  Rate raw;
  Rate submissions;
  double rawSeconds = 0;
  double submissionSeconds = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Rate r = measureRawCalls(service, seconds / kRounds);
    const Rate s = measureSubmissions(host, seconds / kRounds);
    std::printf("  round %d: raw %.0f /s, submissions %.0f /s, ratio %.2f\n", round + 1, r.perSecond, s.perSecond,
                s.perSecond / r.perSecond);
    raw.done += r.done;
    raw.failed += r.failed;
    rawSeconds += r.seconds;
    submissions.done += s.done;
    submissions.failed += s.failed;
    submissionSeconds += s.seconds;
  }
  raw.perSecond = raw.done / rawSeconds;
  submissions.perSecond = submissions.done / submissionSeconds;
  std::printf("raw SOAP calls:       %.0f /s at %d threads (%ld failed)\n", raw.perSecond, kConcurrency, raw.failed);
  std::printf("submissions:          %.0f /s at %d sessions (%ld failed)\n", submissions.perSecond, kConcurrency,
              submissions.failed);
  std::printf("submissions/raw:      %.2f (target >= 0.50)\n", submissions.perSecond / raw.perSecond);
  figure("submissions through extension-host vs demo-service raw calls, " + std::to_string(kConcurrency) + " at once",
         number(submissions.perSecond, 0, "submissions/s"), number(raw.perSecond, 0, "calls/s"),
         number(submissions.perSecond / raw.perSecond, 3), "≥ 0.5");
  figure("failed exchanges, submissions and raw calls", std::to_string(submissions.failed + raw.failed), "-", "-",
         "= 0");
  return 0;
}

}  // namespace
}  // namespace multisoap::bench

int main(int argc, char** argv) {
  int sessions = 10'000;
  double seconds = 10;
  // bench/run hands every benchmark the same arguments: others' options are passed over.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--sessions" && i + 1 < argc) {
      sessions = std::max(1, std::atoi(argv[++i]));
    } else if (option == "--seconds" && i + 1 < argc) {
      seconds = std::max(0.1, std::atof(argv[++i]));
    }
  }
  return multisoap::bench::run(sessions, seconds);
}
