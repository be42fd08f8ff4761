// GetValue calls per second through TSoapClient beside a bare libcurl loop posting the same bytes
// the same way, against the real demo-service; and the cost of building one request and decoding
// one reply. Prints figures only; bench/report collects the "@figure" lines.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/Figure.h"
#include "extension/soap/ComApartment.h"
#include "extension/soap/CurlHandles.h"
#include "extension/soap/SoapClient.h"
#include "extension/soap/SoapConverter.h"
#include "extension/soap/SoapRuntime.h"
#include "app/uIntf.h"
#include "tests/support/TestServers.h"

#ifdef MULTISOAP_HAVE_BENCHMARK
#include <benchmark/benchmark.h>
#endif

namespace {

using namespace multisoap;
using multisoap::bench::figure;
using multisoap::bench::number;
using Clock = std::chrono::steady_clock;

// Must stay even and at least 2: the median in compare averages the entries at size/2 - 1 and
// size/2. With 20 rounds those are 9 and 10, the two middle ones; with 5 they would be 1 and 2,
// which is off centre.
constexpr int kRounds = 20;
constexpr int kCallsPerRound = 1000;

// Both the bare POST's body and the build benchmark are made from this call, so they concern the
// same request.
const SoapCall kGetValueCall{"urn:uIntf-IMyInterface", "GetValue", {}};

// libcurl may deliver one reply in several pieces, so each is appended. Returning anything other
// than the byte count received would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The limit: one POST with the client's headers and body, nothing decoded.
void barePost(CURL* curl, const std::string& url, const std::string& body, curl_slist* headers) {
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "SOAP Runtime 1.2");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only the pointer and does not copy the bytes, so body has to outlive the
  // transfer.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  // The handle still holds this pointer after the function returns, when reply is gone. A reused
  // handle is therefore given a new one before each transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  if (curl_easy_perform(curl) != CURLE_OK || reply.empty()) std::fprintf(stderr, "bare POST failed\n");
}

// Times one whole round rather than single calls, which keeps clock reads out of the calls: 1000
// calls in 0.25 s give 4000 calls/s.
double callsPerSecond(const std::function<void()>& call) {
  const auto start = Clock::now();
  for (int i = 0; i < kCallsPerRound; ++i) call();
  return kCallsPerRound / std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs both closures in turn on the calling thread, so there is never more than one call in
// flight. A ratio below 1 means the client is slower: 4500 against 5000 calls/s gives 0.900.
void compare(const char* title, const std::function<void()>& client, const std::function<void()>& bare) {
  client();  // warm up both paths once
  bare();
  // Rounds alternate, so drift of a busy machine hits both alike; the median round counts.
  std::vector<double> clientRates, bareRates;
  for (int round = 0; round < kRounds; ++round) {
    clientRates.push_back(callsPerSecond(client));
    bareRates.push_back(callsPerSecond(bare));
  }
  // Takes its vector by value, so sorting leaves the recorded rounds in their order.
  const auto median = [](std::vector<double> rates) {
    std::sort(rates.begin(), rates.end());
    return (rates[rates.size() / 2 - 1] + rates[rates.size() / 2]) / 2;
  };
  const double clientRate = median(clientRates), bareRate = median(bareRates);
  std::printf("%-32s TSoapClient %7.0f calls/s   bare libcurl %7.0f calls/s   ratio %.3f (target >= 0.9)\n",
              title, clientRate, bareRate, clientRate / bareRate);
  figure(std::string(title) + ": TSoapClient vs bare libcurl", number(clientRate, 0, "calls/s"),
         number(bareRate, 0, "calls/s"), number(clientRate / bareRate, 3), "≥ 0.9");
}

void runEndToEnd() {
  // Declared first and so destroyed last, after the client and the curl handles that talk to it.
  test::DemoService service;
  const std::string url = "http://" + service.hostAndPort() + "/demos/soap/location1/IMyInterface";

  TSoapClient client;
  client.setURL(url);
  std::shared_ptr<IMyInterface> view = client.asIMyInterface();
  // Done before any timing, so both paths read back the same short value.
  view->SetValue("benchmark value");

  // Built once by the client's own converter: the bare loop posts the same bytes but spends no
  // timed work on building them.
  const std::string body = client.Converter().buildRequest(kGetValueCall);
  // The list head stays the same once the list is non-empty, so the appends below can ignore their
  // return value and headers keeps owning the whole list.
  CurlHeaderList headers(curl_slist_append(nullptr, "SOAPAction: \"urn:uIntf-IMyInterface#GetValue\""));
  curl_slist_append(headers.get(), "Content-Type: text/xml");
  // A header name with nothing after the colon tells libcurl to leave out the header it would
  // otherwise add itself; the same goes for Accept below.
  curl_slist_append(headers.get(), "Expect:");
  curl_slist_append(headers.get(), "Accept:");

  // The connection cache belongs to the easy handle, so keeping one handle lets the calls of case
  // (a) share a connection.
  CurlEasyHandle kept(curl_easy_init());
  compare("(a) transport session reused", [&] { view->GetValue(); },
          [&] { barePost(kept.get(), url, body, headers.get()); });
  compare("(b) URL set before each call", [&] {
            client.setURL(url);
            view->GetValue();
          },
          [&] {
            // A new handle starts with an empty connection cache, so each bare call of case (b)
            // includes handle set-up, a new connection and their clean-up.
            CurlEasyHandle fresh(curl_easy_init());
            barePost(fresh.get(), url, body, headers.get());
          });
}

#ifdef MULTISOAP_HAVE_BENCHMARK
void BM_BuildGetValueRequest(benchmark::State& state) {
  // Made outside the loop, so only buildRequest is timed; DoNotOptimize keeps the compiler from
  // dropping the unused result.
  TSoapConverter converter;
  for (auto _ : state) benchmark::DoNotOptimize(converter.buildRequest(kGetValueCall));
}
BENCHMARK(BM_BuildGetValueRequest);

void BM_BuildSetValueRequest(benchmark::State& state) {
  TSoapConverter converter;
  // The value contains < and &, which XML text cannot carry unescaped, so this request is not just
  // plain copying.
  const SoapCall call{"urn:uIntf-IMyInterface", "SetValue", {SoapArgument{"aValue", "string", "a<b&c value"}}};
  for (auto _ : state) benchmark::DoNotOptimize(converter.buildRequest(call));
}
BENCHMARK(BM_BuildSetValueRequest);

std::string getValueReply() {
  return
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><NS1:GetValueResponse "
      "xmlns:NS1=\"urn:uIntf-IMyInterface\"><return xsi:type=\"xsd:string\">benchmark value</return>"
      "</NS1:GetValueResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

void BM_DecodeGetValueReply(benchmark::State& state) {
  const std::string reply = getValueReply();
  const std::vector<std::string> parts{"Result", "Return"};
  TSoapConverter converter;
  for (auto _ : state) benchmark::DoNotOptimize(converter.decodeResponse(reply, true, parts));
}
BENCHMARK(BM_DecodeGetValueReply);

// The same reply behind a UTF-8 byte-order mark, which only the full XML parser takes.
void BM_DecodeGetValueReplyInFull(benchmark::State& state) {
  const std::string reply = "\xEF\xBB\xBF" + getValueReply();
  const std::vector<std::string> parts{"Result", "Return"};
  TSoapConverter converter;
  for (auto _ : state) benchmark::DoNotOptimize(converter.decodeResponse(reply, true, parts));
}
BENCHMARK(BM_DecodeGetValueReplyInFull);

// The console table as usual, and a figure line for each timing (the median when repeated).
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  // Colour is used only on a terminal; output sent to a pipe or a file stays free of colour codes.
  FigureReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Exactly one kind of run yields the figure. Without repetitions that is the single
      // iteration run; with 5 repetitions the five iteration runs are skipped, as are the mean and
      // the deviation, and the median aggregate is taken.
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || !(single || median)) continue;
      // The adjusted time is per iteration in the run's own unit, and the multiplier is how many
      // of that unit make a second. For 2.5 µs: 2.5 / 1e6 * 1e9 = 2500 ns, printed as 2.50 µs.
      const double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      figure(captionOf(run.run_name.function_name), ns < 1000 ? number(ns, 0, "ns") : number(ns / 1000, 2, "µs"),
             "-", "-", "< 20 µs");
    }
  }

 private:
  static std::string captionOf(const std::string& function) {
    static const std::pair<const char*, const char*> kCaptions[] = {
        {"BM_BuildGetValueRequest", "build one GetValue request"},
        {"BM_BuildSetValueRequest", "build one SetValue request"},
        {"BM_DecodeGetValueReply", "decode one reply, quick reader"},
        {"BM_DecodeGetValueReplyInFull", "decode one reply, full parser"}};
    // Compares whole names, since BM_DecodeGetValueReply is also the beginning of another entry. A
    // benchmark without an entry is reported under its function name.
    for (const auto& [name, caption] : kCaptions)
      if (function == name) return caption;
    return function;
  }
};
#endif

}  // namespace

int main(int argc, char** argv) {
  initializeSoapRuntime();
  initializeUIntf();
  // FAILED lets S_FALSE through, which COM returns when the thread is already initialized. The
  // client lives inside runEndToEnd, so it is gone before CoUninitialize below.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  runEndToEnd();
#ifdef MULTISOAP_HAVE_BENCHMARK
  std::printf("\nOne request built and one reply decoded (target < 20 us each):\n");
  // Takes the library's own flags out of argv and has to run before the benchmarks do. Arguments
  // left over are not checked, so options meant for other benchmarks do no harm.
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
#else
  (void)argc, (void)argv;
  std::printf("Google Benchmark not found: request/reply timings skipped\n");
#endif
  CoUninitialize();
  return 0;
}
