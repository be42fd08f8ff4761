// Load: simulated browser users against demo-service through extension-host. Each user starts a
// session and presses random buttons of the three sections with the page's own submission, checking
// every reply as it goes; the host's memory is sampled every second. Exit status 1 when an invariant
// was broken, a program did not exit cleanly or a sanitizer reported anything.
// bench/report collects the "@figure" lines.
//   load [--users N (32)] [--seconds S (60)] [--warmup S (min(5, S/3))] [--target URL]
// With --target (the site's mount URL, e.g. "http://127.0.0.1:8080/multisoap") the users go to a site
// that is already running (bench/balanced starts hosts behind haproxy so); memory is not sampled then.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bench/Figure.h"
#include "extension/web/HostErrors.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpClient.h"
#include "tests/support/JavaScriptString.h"
#include "tests/support/TestServers.h"

#if defined(__SANITIZE_ADDRESS__)
#define MULTISOAP_LOAD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MULTISOAP_LOAD_ASAN 1
#endif
#endif

namespace multisoap::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

#ifdef MULTISOAP_LOAD_ASAN
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr double kMiB = 1024.0 * 1024.0;
// Growth allowed after warm-up. By then every request thread has served many presses, so the
// allocator's per-thread arenas and the server's connection buffers have reached their working
// size; what remains is the allocator's slack in returning freed pages, a few MiB in practice. A
// leak of 100 bytes per press passes 8 MiB after about 85,000 presses, well within a 60 s run.
constexpr double kGrowthFloorMiB = 8.0;
constexpr double kGrowthShare = 0.10;
constexpr std::size_t kViolationsShown = 20;

struct Options {
  int users = 32;
  double seconds = 60;
  double warmup = -1;  // -1: min(5, seconds / 3)
  std::string target;  // empty: start demo-service and one extension-host of our own
};

double secondsOption(const std::string& name, const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0) || value > 86400)
    throw std::invalid_argument(name + " needs a number of seconds, not \"" + text + "\"");
  return value;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name != "--users" && name != "--seconds" && name != "--warmup" && name != "--target")
      throw std::invalid_argument("unknown argument \"" + name + "\"");
    if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
    const char* value = argv[++i];
    if (name == "--users") {
      char* end = nullptr;
      const long users = std::strtol(value, &end, 10);
      if (end == value || *end != '\0' || users < 1 || users > 1000)
        throw std::invalid_argument("--users needs a number from 1 to 1000, not \"" + std::string(value) + "\"");
      options.users = static_cast<int>(users);
    } else if (name == "--target") {
      options.target = value;
      if (options.target.rfind("http://", 0) != 0 || options.target.back() == '/')
        throw std::invalid_argument("--target needs the site's mount URL such as http://127.0.0.1:8080/multisoap");
    } else if (name == "--seconds") {
      options.seconds = secondsOption(name, value);
      if (options.seconds <= 0) throw std::invalid_argument("--seconds must be more than 0");
    } else {
      options.warmup = secondsOption(name, value);
    }
  }
  if (options.warmup < 0) options.warmup = std::min(5.0, options.seconds / 3);
  if (options.warmup >= options.seconds) throw std::invalid_argument("--warmup must be shorter than --seconds");
  return options;
}

// ---- What the browser reads from a page --------------------------------------------------------

struct FormInput {
  std::string type;
  std::string name;
  std::string value;
};

std::string decodeEntities(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t semicolon = text[i] == '&' ? text.find(';', i) : std::string::npos;
    if (semicolon == std::string::npos || semicolon - i > 10) {
      out += text[i++];
      continue;
    }
    const std::string entity = text.substr(i + 1, semicolon - i - 1);
    static const std::map<std::string, std::string> named{
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
    if (auto it = named.find(entity); it != named.end()) {
      out += it->second;
    } else if (entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      char* end = nullptr;
      const unsigned long code = std::strtoul(entity.c_str() + (hex ? 2 : 1), &end, hex ? 16 : 10);
      if (*end != '\0' || code > 0x10FFFF) {
        out += text[i++];
        continue;
      }
      test::appendUtf8(out, static_cast<std::uint32_t>(code));
    } else {
      out += text[i++];
      continue;
    }
    i = semicolon + 1;
  }
  return out;
}

// The attributes of the tag whose name ends at `at`, up to its '>'; names in lower case.
std::map<std::string, std::string> attributesOf(const std::string& html, std::size_t at, std::size_t& tagEnd) {
  std::map<std::string, std::string> attributes;
  auto space = [&](std::size_t p) { return p < html.size() && std::isspace(static_cast<unsigned char>(html[p])); };
  std::size_t p = at;
  while (p < html.size()) {
    while (space(p)) ++p;
    if (p >= html.size() || html[p] == '>' || html[p] == '/') break;
    std::size_t nameEnd = p;
    while (nameEnd < html.size() && !space(nameEnd) && html[nameEnd] != '=' && html[nameEnd] != '>') ++nameEnd;
    std::string name = html.substr(p, nameEnd - p);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    p = nameEnd;
    while (space(p)) ++p;
    std::string value;
    if (p < html.size() && html[p] == '=') {
      ++p;
      while (space(p)) ++p;
      if (p < html.size() && (html[p] == '"' || html[p] == '\'')) {
        const std::size_t close = html.find(html[p], p + 1);
        if (close == std::string::npos) break;
        value = html.substr(p + 1, close - p - 1);
        p = close + 1;
      } else {
        const std::size_t start = p;
        while (p < html.size() && !space(p) && html[p] != '>') ++p;
        value = html.substr(start, p - start);
      }
    }
    attributes.emplace(std::move(name), decodeEntities(value));
  }
  while (p < html.size() && html[p] != '>') ++p;
  tagEnd = p;
  return attributes;
}

struct Page {
  std::vector<FormInput> inputs;  // the form's named inputs in document order
  std::uint64_t number = 0;
  std::array<std::string, 3> edits;  // WebEdit1..3
  std::optional<std::string> alert;
};

// The main page, or nullopt when the HTML is not it (no form msForm or a field missing).
std::optional<Page> readPage(const std::string& html) {
  const std::size_t form = html.find("<form id=\"msForm\"");
  if (form == std::string::npos) return std::nullopt;
  const std::size_t formEnd = html.find("</form>", form);
  if (formEnd == std::string::npos) return std::nullopt;
  Page page;
  std::array<bool, 3> seen{};
  bool numbered = false;
  for (std::size_t at = html.find("<input", form); at != std::string::npos && at < formEnd;
       at = html.find("<input", at)) {
    std::size_t tagEnd = 0;
    auto attributes = attributesOf(html, at + 6, tagEnd);
    at = tagEnd;
    if (!attributes.contains("name")) continue;  // buttons are not sent
    FormInput input{attributes["type"], attributes["name"], attributes["value"]};
    if (input.name == "msPage") {
      char* end = nullptr;
      page.number = std::strtoull(input.value.c_str(), &end, 10);
      numbered = !input.value.empty() && *end == '\0';
    }
    for (int k = 0; k < 3; ++k) {
      if (input.name == "WebEdit" + std::to_string(k + 1)) {
        page.edits[k] = input.value;
        seen[k] = true;
      }
    }
    page.inputs.push_back(std::move(input));
  }
  if (!numbered || !seen[0] || !seen[1] || !seen[2]) return std::nullopt;
  // The alert travels in the body's data-ms-alert attribute.
  if (const std::size_t body = html.find("<body"); body != std::string::npos) {
    std::size_t bodyEnd = 0;
    auto attributes = attributesOf(html, body + 5, bodyEnd);
    if (auto alert = attributes.find("data-ms-alert"); alert != attributes.end()) page.alert = alert->second;
  }
  return page;
}

// ---- Shared state of the run ------------------------------------------------------------------

// Every value some user sent with SetValue, entered before it is sent; "" is the service's start.
class SetValues {
 public:
  SetValues() { values_.insert(""); }
  void add(const std::string& value) {
    std::lock_guard lock(mutex_);
    values_.insert(value);
  }
  bool contains(const std::string& value) const {
    std::lock_guard lock(mutex_);
    return values_.contains(value);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> values_;
};

class Violations {
 public:
  void add(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (++count_ <= kViolationsShown) {
      std::fprintf(stderr, "load: VIOLATION: %s\n", text.c_str());
    } else if (count_ == kViolationsShown + 1) {
      std::fprintf(stderr, "load: further violations are counted, not shown\n");
    }
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
};

// The refusals a busy host may answer with; anything else but the page is a violation.
struct RefusalKind {
  const char* label;
  std::string message;
  int status;
};

const std::vector<RefusalKind>& refusalKinds() {
  static const std::vector<RefusalKind> kinds{
      {"too many connections", host_errors::tooManyConnections(), host_errors::kServerErrorStatus},
      {"session busy or not found", host_errors::sessionNotFound().what(), host_errors::sessionNotFound().status()},
  };
  return kinds;
}

// A shortened, printable excerpt of a reply for a violation's report.
std::string excerpt(const std::string& text) {
  std::string out;
  for (unsigned char c : text.substr(0, 300)) out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
  return out;
}

struct UserResult {
  std::vector<double> latenciesMs;  // pages answered within the measured window
  std::vector<long> refusals;       // by kind, over the whole run
  long pages = 0;                   // over the whole run
};

struct Run {
  std::string startUrl;
  std::string execUrl;
  Clock::time_point measureFrom;
  Clock::time_point until;
  SetValues setValues;
  Violations violations;
};

// Texts a user types: unique to the user and the press; some carry what HTML, XML and the form
// encoding treat specially, some are not ASCII.
std::string typedText(int user, long press, const char* role) {
  static const std::array<const char*, 5> tails{
      "", " & <b>\"x\"</b> 'y'", " Grüße, 日本語, 😀", " a+b=c&d=%41;#x", "  spaced <&> ends  "};
  return role + std::to_string(user) + "." + std::to_string(press) + tails[press % tails.size()];
}

// One simulated user: starts a session, then presses random buttons until the time is up.
UserResult simulateUser(Run& run, int user) {
  UserResult result;
  result.refusals.assign(refusalKinds().size(), 0);
  std::mt19937 random(static_cast<std::uint32_t>(user) * 7919u + 1u);
  test::Browser browser;
  // Each user is a browser of its own, at an address of its own, and keeps its connection alive
  // between requests as a browser does.
  browser.keepAlive = true;
  browser.sourceAddress = "127.0." + std::to_string(1 + user / 250) + "." + std::to_string(1 + user % 250);
  const std::string who = "user " + std::to_string(user) + ": ";

  test::HttpResponse started = browser.get(run.startUrl);
  std::optional<Page> page = started.status == 200 ? readPage(started.body) : std::nullopt;
  if (!page) {
    run.violations.add(who + "start answered " + std::to_string(started.status) + " " + started.error + " " +
                       excerpt(started.body));
    return result;
  }
  std::array<std::string, 3> texts = page->edits;  // what this user's edit boxes hold

  for (long press = 0; Clock::now() < run.until; ++press) {
    const int section = static_cast<int>(random() % 3);
    const bool setValue = random() % 2 == 0;
    // Sometimes the user types into another box before pressing; the press must leave it alone.
    if (random() % 4 == 0) texts[random() % 3] = typedText(user, press, "typed ");
    if (setValue) {
      texts[section] = typedText(user, press, "u");
      run.setValues.add(texts[section]);
    }
    const std::string button = "WebButton" + std::to_string(section * 2 + (setValue ? 2 : 1));

    std::vector<std::pair<std::string, std::string>> fields;
    for (const FormInput& input : page->inputs) {
      std::string value = input.value;
      if (input.name == "msButton") value = button;
      if (input.name == "msWidth") value = "1280";
      if (input.name == "msHeight") value = "720";
      for (int k = 0; k < 3; ++k)
        if (input.name == "WebEdit" + std::to_string(k + 1)) value = texts[k];
      fields.emplace_back(input.name, value);
    }

    const auto sent = Clock::now();
    const test::HttpResponse reply = browser.post(run.execUrl, fields);
    const auto answered = Clock::now();
    const std::string what = who + button + " on page " + std::to_string(page->number) + ": ";

    const bool html = reply.header("Content-Type").value_or("").rfind("text/html", 0) == 0;
    std::optional<Page> next = reply.status == 200 && html ? readPage(reply.body) : std::nullopt;
    if (!next) {
      bool refused = false;
      for (std::size_t kind = 0; kind < refusalKinds().size(); ++kind) {
        const RefusalKind& refusal = refusalKinds()[kind];
        if (reply.status == refusal.status && reply.body.find(refusal.message) != std::string::npos) {
          ++result.refusals[kind];
          refused = true;
        }
      }
      if (!refused)
        run.violations.add(what + "neither the page nor a refusal: status " + std::to_string(reply.status) + " " +
                           reply.error + " " + excerpt(reply.body));
      continue;  // the page in the browser stays as it was
    }
    ++result.pages;
    if (sent >= run.measureFrom && answered <= run.until)
      result.latenciesMs.push_back(std::chrono::duration<double, std::milli>(answered - sent).count());

    if (next->alert && !next->alert->empty()) run.violations.add(what + "alert \"" + *next->alert + "\"");
    if (next->number <= page->number)
      run.violations.add(what + "the next page has number " + std::to_string(next->number));
    for (int k = 0; k < 3; ++k) {
      const std::string& shown = next->edits[k];
      if (k == section && !setValue) {
        if (!run.setValues.contains(shown))
          run.violations.add(what + "GetValue showed \"" + shown + "\", which no user set");
        texts[k] = shown;
      } else if (shown != texts[k]) {
        run.violations.add(what + "WebEdit" + std::to_string(k + 1) + " came back as \"" + shown + "\", sent \"" +
                           texts[k] + "\"");
        texts[k] = shown;
      }
    }
    page = std::move(next);
  }
  return result;
}

// ---- The host's memory --------------------------------------------------------------------------

std::optional<double> residentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;  // kB
  }
  return std::nullopt;
}

// Samples the RSS every second; keeps the level at warm-up's end and the peak.
class RssSampler {
 public:
  RssSampler(pid_t pid, Clock::time_point warmedUp) : pid_(pid), warmedUp_(warmedUp) {
    thread_ = std::thread([this] { loop(); });
  }
  ~RssSampler() { stop(); }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  double afterWarmup() const { return afterWarmup_; }
  double peak() const { return peak_; }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    auto next = Clock::now();
    bool warm = false;
    while (true) {
      if (const auto rss = residentMiB(pid_)) {
        peak_ = std::max(peak_, *rss);
        if (!warm && Clock::now() >= warmedUp_) {
          afterWarmup_ = *rss;
          warm = true;
        }
      }
      next += std::chrono::seconds(1);
      // The warm-up's end is sampled on time, not at the next full second.
      const auto wakeAt = warm ? next : std::min(next, warmedUp_);
      if (wake_.wait_until(lock, wakeAt, [this] { return stopping_; })) return;
    }
  }

  pid_t pid_;
  Clock::time_point warmedUp_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  double afterWarmup_ = 0;
  double peak_ = 0;
  std::thread thread_;
};

// ---- Output ---------------------------------------------------------------------------------------

double percentile(std::vector<double>& values, double share) {
  if (values.empty()) return 0;
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

// The lines of a program's stderr that report a sanitizer finding.
std::vector<std::string> sanitizerReports(const std::string& errors) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < errors.size()) {
    std::size_t end = errors.find('\n', start);
    if (end == std::string::npos) end = errors.size();
    const std::string line = errors.substr(start, end - start);
    for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
      if (line.find(marker) != std::string::npos) found.push_back(line);
    start = end + 1;
  }
  return found;
}

// Stops a program; false (and says why) when it did not exit 0 or its stderr holds a sanitizer report.
bool stoppedCleanly(const char* name, test::ChildProcess& process) {
  const int status = process.stop();
  bool clean = true;
  if (status != 0) {
    std::fprintf(stderr, "load: %s exited with status %d\n", name, status);
    clean = false;
  }
  for (const std::string& line : sanitizerReports(process.errorOutput())) {
    std::fprintf(stderr, "load: %s: sanitizer report: %s\n", name, line.c_str());
    clean = false;
  }
  return clean;
}

// Every user against the site, from start to the end of the run.
std::vector<UserResult> playUsers(Run& load, const Options& options) {
  std::vector<UserResult> results(static_cast<std::size_t>(options.users));
  std::vector<std::thread> users;
  for (int u = 0; u < options.users; ++u)
    users.emplace_back([&, u] { results[static_cast<std::size_t>(u)] = simulateUser(load, u); });
  for (auto& user : users) user.join();
  return results;
}

void schedule(Run& load, const Options& options) {
  const auto began = Clock::now();
  load.measureFrom = began + std::chrono::duration_cast<Clock::duration>(Seconds(options.warmup));
  load.until = began + std::chrono::duration_cast<Clock::duration>(Seconds(options.seconds));
}

// What all users together had.
struct Totals {
  std::vector<double> latencies;
  std::vector<long> refusals;
  long pages = 0;
};

Totals totalsOf(const std::vector<UserResult>& results) {
  Totals totals;
  totals.refusals.assign(refusalKinds().size(), 0);
  for (const UserResult& result : results) {
    totals.latencies.insert(totals.latencies.end(), result.latenciesMs.begin(), result.latenciesMs.end());
    for (std::size_t k = 0; k < totals.refusals.size(); ++k) totals.refusals[k] += result.refusals[k];
    totals.pages += result.pages;
  }
  return totals;
}

// Against a running site: the users' figures and invariants only.
int runAgainst(const Options& options) {
  Run load;
  load.startUrl = options.target + "/start";
  load.execUrl = options.target + "/EXEC";
  schedule(load, options);
  Totals totals = totalsOf(playUsers(load, options));
  const double measured = options.seconds - options.warmup;
  const double rate = static_cast<double>(totals.latencies.size()) / measured;
  const double p50 = percentile(totals.latencies, 0.50);
  const double p99 = percentile(totals.latencies, 0.99);
  std::printf("users %d against %s, %g s (warm-up %.1f s, measured %.1f s)\n", options.users,
              options.target.c_str(), options.seconds, options.warmup, measured);
  std::printf("submissions answered with the page: %ld in all, %.0f per second after warm-up\n", totals.pages, rate);
  std::printf("latency after warm-up: p50 %.2f ms, p99 %.2f ms\n", p50, p99);
  for (std::size_t k = 0; k < totals.refusals.size(); ++k)
    std::printf("refusals \"%s\": %ld\n", refusalKinds()[k].label, totals.refusals[k]);
  std::fflush(stdout);
  if (totals.pages == 0) {
    std::fprintf(stderr, "load: no submission was answered with the page\n");
    return 1;
  }
  if (const std::size_t count = load.violations.count(); count > 0) {
    std::fprintf(stderr, "load: %zu violation(s)\n", count);
    return 1;
  }
  return 0;
}

int run(const Options& options) {
  if (!options.target.empty()) return runAgainst(options);
  test::ChildProcess demo(MULTISOAP_DEMO_SERVICE_PATH, {"--listen", "127.0.0.1", "--port", "0"});
  const int demoPort = demo.waitForListening();
  test::ExtensionHostOptions hostOptions;
  hostOptions.serverHost = "127.0.0.1:" + std::to_string(demoPort);
  test::ExtensionHost host(hostOptions);
  const pid_t hostPid = host.process().pid();
  const double rssStart = residentMiB(hostPid).value_or(0);

  Run load;
  load.startUrl = host.url("start");
  load.execUrl = host.url("EXEC");
  schedule(load, options);

  RssSampler sampler(hostPid, load.measureFrom);
  const std::vector<UserResult> results = playUsers(load, options);
  sampler.stop();
  const double rssEnd = residentMiB(hostPid).value_or(0);

  Totals totals = totalsOf(results);
  std::vector<double>& latencies = totals.latencies;
  const std::vector<long>& refusals = totals.refusals;
  const long pages = totals.pages;
  const double measured = options.seconds - options.warmup;
  const double rate = static_cast<double>(latencies.size()) / measured;
  const double p50 = percentile(latencies, 0.50);
  const double p99 = percentile(latencies, 0.99);
  // Rounded to the figure's tenth, so that no change shows as "-0.0".
  const double growth = std::round((rssEnd - sampler.afterWarmup()) * 10) / 10 + 0.0;
  const double allowed = std::max(kGrowthFloorMiB, kGrowthShare * sampler.afterWarmup());

  std::printf("users %d, %g s (warm-up %.1f s, measured %.1f s)\n", options.users, options.seconds,
              options.warmup, measured);
  std::printf("submissions answered with the page: %ld in all, %.0f per second after warm-up\n", pages, rate);
  std::printf("latency after warm-up: p50 %.2f ms, p99 %.2f ms\n", p50, p99);
  for (std::size_t k = 0; k < refusals.size(); ++k)
    std::printf("refusals \"%s\": %ld\n", refusalKinds()[k].label, refusals[k]);
  std::printf("host RSS: %.1f MiB at start, %.1f MiB after warm-up, %.1f MiB at end (peak %.1f MiB)\n",
              rssStart, sampler.afterWarmup(), rssEnd, sampler.peak());
  std::printf("RSS growth after warm-up: %.1f MiB, allowed %.1f MiB%s\n", growth, allowed,
              kAddressSanitizer ? " (not checked: AddressSanitizer's quarantine holds freed memory)" : "");
  std::fflush(stdout);

  const std::string crowd = std::to_string(options.users) + " users";
  figure("load: submissions per second (" + crowd + ")", number(rate, 0, "submissions/s"), "-", "-", "-");
  figure("load: latency p50 (" + crowd + ")", number(p50, 2, "ms"), "-", "-", "-");
  figure("load: latency p99 (" + crowd + ")", number(p99, 2, "ms"), "-", "-", "-");
  figure("load: host RSS growth after warm-up", number(growth, 1, "MiB"), number(sampler.afterWarmup(), 1, "MiB"),
         number(rssEnd / std::max(sampler.afterWarmup(), 1.0), 3),
         kAddressSanitizer ? "-" : "≤ " + number(allowed, 1, "MiB"));

  bool ok = true;
  if (pages == 0) {
    std::fprintf(stderr, "load: no submission was answered with the page\n");
    ok = false;
  }
  if (!kAddressSanitizer && growth > allowed) {
    std::fprintf(stderr, "load: the host's RSS grew by %.1f MiB after warm-up (allowed %.1f MiB)\n", growth,
                 allowed);
    ok = false;
  }
  if (const std::size_t count = load.violations.count(); count > 0) {
    std::fprintf(stderr, "load: %zu violation(s)\n", count);
    ok = false;
  }
  // Both programs are stopped whatever happened before, the host first, which still calls the service.
  const bool hostClean = stoppedCleanly("extension-host", host.process());
  const bool demoClean = stoppedCleanly("demo-service", demo);
  return ok && hostClean && demoClean ? 0 : 1;
}

}  // namespace
}  // namespace multisoap::bench

int main(int argc, char** argv) {
  multisoap::bench::Options options;
  try {
    options = multisoap::bench::parseOptions(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "load: %s\nusage: load [--users N] [--seconds S] [--warmup S] [--target URL]\n", error.what());
    return 2;
  }
  try {
    return multisoap::bench::run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "load: %s\n", error.what());
    return 1;
  }
}
