// Balanced: bench/load's users (its program, with --target) against one extension-host direct, one
// behind haproxy and three behind haproxy, one after the other in one run with the same demo-service.
// Behind haproxy every SOAP call also passes haproxy's service frontend, as ./run --hosts N sets it up.
// Beside each round: the CPU time that demo-service, haproxy, the hosts and the load program used, in
// cores, to show which of them bounds the rate. Then the same pinned, as if each host had a machine of
// its own: one host direct on 2 processors of its own, against 3 hosts on 2 each behind haproxy on 3
// (nbthread and cpu-map from fill-in) with three times the users, demo-service on 2 and the load
// program on the rest (on a machine with 14 processors or more). Exit status 1 when a round broke one of load's invariants.
// bench/report collects the "@figure" lines.
//   balanced [--users N (32)] [--seconds S (20)]
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figure.h"
#include "tests/support/Balancer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

namespace multisoap::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int users = 32;
  int seconds = 20;
};

int positive(const std::string& name, const char* text, int most) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > most)
    throw std::invalid_argument(name + " needs a number from 1 to " + std::to_string(most) + ", not \"" + text + "\"");
  return static_cast<int>(value);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name != "--users" && name != "--seconds") throw std::invalid_argument("unknown argument \"" + name + "\"");
    if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
    if (name == "--users") options.users = positive(name, argv[++i], 1000);
    else options.seconds = positive(name, argv[++i], 3600);
  }
  return options;
}

// User and system CPU time of a running process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int index = 3; fields >> field; ++index) {  // field 3 is the state
    if (index == 14 || index == 15) ticks += std::stoull(field);
    if (index == 15) break;
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double childrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Binds every thread of a running process to cpus; threads it starts later inherit the binding.
void pin(pid_t pid, const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks))
    if (sched_setaffinity(std::stoi(task.path().filename().string()), sizeof set, &set) != 0)
      throw std::runtime_error("cannot pin process " + std::to_string(pid));
}

std::string cpuList(const std::vector<int>& cpus) {
  std::string list;
  for (int cpu : cpus) list += (list.empty() ? "" : ",") + std::to_string(cpu);
  return list;
}

std::vector<int> cpuRange(int first, int count) {
  std::vector<int> cpus;
  for (int i = 0; i < count; ++i) cpus.push_back(first + i);
  return cpus;
}

// Each round's load program knows only the values its own users set: the service starts each round
// empty, as for a load run of its own.
void emptyTheService(const std::string& service) {
  test::HttpRequest request;
  request.method = "POST";
  request.url = "http://" + service + "/demos/soap/location1/IMyInterface";
  request.headers = {"SOAPAction: \"urn:uIntf-IMyInterface#SetValue\"", "Content-Type: text/xml"};
  request.body =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<NS1:SetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"><aValue xsi:type=\"xsd:string\"></aValue></NS1:SetValue>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  const test::HttpResponse response = test::httpExchange(request);
  if (response.status != 200)
    throw std::runtime_error("cannot empty the service's value: status " + std::to_string(response.status) + " " +
                             response.error);
}

struct Processes {
  pid_t demo = -1;
  pid_t haproxy = -1;  // -1: none
  std::vector<pid_t> hosts;
};

struct Round {
  std::string label;
  double rate = 0, p50 = 0, p99 = 0;
  double demoCores = 0, haproxyCores = 0, hostCores = 0, loadCores = 0;
};

std::string loadProgram() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "load").string();
}

// One round of the load program against target; throws when it breaks an invariant.
// loadCpus: where the load program runs, all processors when empty.
Round measure(const std::string& label, const std::string& target, const std::string& service,
              const Processes& processes, const Options& options, const std::vector<int>& loadCpus = {},
              int users = 0) {
  if (users == 0) users = options.users;
  emptyTheService(service);
  auto sampleAll = [&] {
    std::vector<double> cpu{cpuSeconds(processes.demo), processes.haproxy > 0 ? cpuSeconds(processes.haproxy) : 0.0};
    double hosts = 0;
    for (pid_t host : processes.hosts) hosts += cpuSeconds(host);
    cpu.push_back(hosts);
    return cpu;
  };
  std::fprintf(stderr, "balanced: %s ...\n", label.c_str());
  const std::vector<double> before = sampleAll();
  const double loadBefore = childrenCpuSeconds();
  const auto began = Clock::now();
  std::vector<std::string> args{"--users", std::to_string(users), "--seconds", std::to_string(options.seconds),
                                "--target", target};
  std::string program = loadProgram();
  if (!loadCpus.empty()) {
    args.insert(args.begin(), {"-c", cpuList(loadCpus), program});
    program = "/usr/bin/taskset";
  }
  test::ChildProcess load(program, args);
  const auto deadline = began + std::chrono::seconds(options.seconds + 120);
  std::vector<double> after;
  while (load.running() && Clock::now() < deadline) {
    after = sampleAll();  // the last sample before the users stop
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double wall = std::chrono::duration<double>(Clock::now() - began).count();
  const int status = load.stop();
  if (after.empty()) after = sampleAll();
  const std::string out = load.output();
  std::fputs(out.c_str(), stdout);
  if (status != 0) throw std::runtime_error(label + ": load exited with status " + std::to_string(status));

  Round round;
  round.label = label;
  long pages = 0;
  const std::size_t answered = out.find("submissions answered with the page:");
  const std::size_t latency = out.find("latency after warm-up:");
  if (answered == std::string::npos || latency == std::string::npos ||
      std::sscanf(out.c_str() + answered, "submissions answered with the page: %ld in all, %lf", &pages,
                  &round.rate) != 2 ||
      std::sscanf(out.c_str() + latency, "latency after warm-up: p50 %lf ms, p99 %lf", &round.p50, &round.p99) != 2)
    throw std::runtime_error(label + ": load printed no figures");
  round.demoCores = (after[0] - before[0]) / wall;
  round.haproxyCores = (after[1] - before[1]) / wall;
  round.hostCores = (after[2] - before[2]) / wall;
  round.loadCores = (childrenCpuSeconds() - loadBefore) / wall;
  std::printf("%s: %.0f submissions/s, p50 %.2f ms, p99 %.2f ms; CPU in cores: demo-service %.2f, haproxy %.2f, "
              "hosts %.2f, load %.2f\n\n",
              label.c_str(), round.rate, round.p50, round.p99, round.demoCores, round.haproxyCores, round.hostCores,
              round.loadCores);
  std::fflush(stdout);
  return round;
}

int threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return 0;
}

// haproxy's processors in the pinned rounds. It forwards every press twice (the submission and its SOAP
// call, which comes on a new connection each time); at 32 users per host two processors were its bound.
constexpr int kHaproxyProcessors = 3;
// demo-service 2, haproxy, the hosts 6, the load program 3 at least.
constexpr int kPinnedProcessors = 2 + kHaproxyProcessors + 6 + 3;

// Processors: demo-service 0-1, haproxy from 2, host i on two after it, the load program on the rest.
int pinnedRounds(const Options& options) {
  const int processors = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (processors < kPinnedProcessors) {
    std::printf("%d processors: no pinned rounds (they need 14: 2 for demo-service, 3 for haproxy, 6 for the "
                "hosts and 3 for the load program)\n", processors);
    return 0;
  }
  const int firstHost = 2 + kHaproxyProcessors, firstLoad = firstHost + 6;
  const std::vector<int> demoCpus = cpuRange(0, 2), haproxyCpus = cpuRange(2, kHaproxyProcessors),
                         loadCpus = cpuRange(firstLoad, processors - firstLoad);
  test::ChildProcess demo("/usr/bin/taskset", {"-c", cpuList(demoCpus), MULTISOAP_DEMO_SERVICE_PATH, "--listen",
                                               "127.0.0.1", "--port", "0", "--threads", "2"});
  const std::string service = "127.0.0.1:" + std::to_string(demo.waitForListening());
  Round direct, three;
  // One event thread per processor a host has.
  const std::vector<std::string> hostArgs{"--event-threads", "2"};
  {
    test::ExtensionHostOptions hostOptions;
    hostOptions.serverHost = service;
    hostOptions.args = hostArgs;
    test::ExtensionHost host(hostOptions);
    pin(host.process().pid(), cpuRange(firstHost, 2));
    direct = measure("pinned: 1 host direct", host.baseUrl() + "/multisoap", service,
                     {demo.pid(), -1, {host.process().pid()}}, options, loadCpus);
  }
  {
    test::Balancer balancer(service, 3, hostArgs, {},
                            {"--threads", std::to_string(haproxyCpus.size()), "--cpus", cpuList(haproxyCpus)});
    pin(balancer.haproxy().pid(), haproxyCpus);
    Processes processes{demo.pid(), balancer.haproxy().pid(), {}};
    for (std::size_t i = 0; i < balancer.hostCount(); ++i) {
      processes.hosts.push_back(balancer.host(i).process().pid());
      pin(processes.hosts.back(), cpuRange(firstHost + 2 * static_cast<int>(i), 2));
    }
    const std::string site = balancer.url("");
    // Capacity: as many users per host as the direct round gave its one host, so that the hosts, not
    // the users' round trips, bound the rate.
    three = measure("pinned: 3 hosts behind haproxy", site.substr(0, site.size() - 1), service, processes, options,
                    loadCpus, 3 * options.users);
  }
  const std::string crowd =
      " (" + std::to_string(3 * options.users) + " users vs " + std::to_string(options.users) + ")";
  auto perSubmission = [](double cores, double rate) { return number(rate > 0 ? cores * 1e6 / rate : 0, 0, "µs"); };
  figure("balanced, pinned: submissions per second, 1 host direct on 2 processors (" + std::to_string(options.users) +
             " users)",
         number(direct.rate, 0, "submissions/s"), "-", "-", "-");
  figure("balanced, pinned: submissions per second, 3 hosts on 2 processors each behind haproxy on " +
             std::to_string(kHaproxyProcessors) + " vs 1 host direct" +
             crowd,
         number(three.rate, 0, "submissions/s"), number(direct.rate, 0, "submissions/s"),
         direct.rate > 0 ? number(three.rate / direct.rate, 3) : "-", "≥ 2.5");
  figure("balanced, pinned: haproxy CPU per submission, 3 hosts", perSubmission(three.haproxyCores, three.rate), "-",
         "-", "≤ 60 µs");
  figure("balanced, pinned: CPU of the 3 hosts, of their 6 processors", number(three.hostCores, 2, "cores"), "-", "-",
         "-");
  figure("balanced, pinned: CPU of haproxy, of its " + std::to_string(kHaproxyProcessors) + " processors", number(three.haproxyCores, 2, "cores"), "-", "-", "-");
  figure("balanced, pinned: CPU of demo-service, of its 2 processors, 3 hosts", number(three.demoCores, 2, "cores"), "-",
         "-", "-");
  figure("balanced, pinned: CPU of the load program, 3 hosts", number(three.loadCores, 2, "cores"), "-", "-", "-");
  figure("balanced, pinned: host CPU per submission, 1 host direct", perSubmission(direct.hostCores, direct.rate), "-",
         "-", "-");
  figure("balanced, pinned: host CPU per submission, 3 hosts", perSubmission(three.hostCores, three.rate), "-", "-",
         "-");
  figure("balanced, pinned: latency p99, 3 hosts vs 1 host direct", number(three.p99, 2, "ms"),
         number(direct.p99, 2, "ms"), direct.p99 > 0 ? number(three.p99 / direct.p99, 3) : "-", "-");
  return 0;
}

int run(const Options& options) {
  test::ChildProcess demo(MULTISOAP_DEMO_SERVICE_PATH, {"--listen", "127.0.0.1", "--port", "0"});
  const std::string service = "127.0.0.1:" + std::to_string(demo.waitForListening());
  std::vector<Round> rounds;
  {
    test::ExtensionHostOptions hostOptions;
    hostOptions.serverHost = service;
    test::ExtensionHost host(hostOptions);
    rounds.push_back(measure("1 host direct", host.baseUrl() + "/multisoap", service,
                             {demo.pid(), -1, {host.process().pid()}}, options));
  }
  for (int hosts : {1, 3}) {
    test::Balancer balancer(service, hosts);
    Processes processes{demo.pid(), balancer.haproxy().pid(), {}};
    for (std::size_t i = 0; i < balancer.hostCount(); ++i) processes.hosts.push_back(balancer.host(i).process().pid());
    const std::string site = balancer.url("");
    rounds.push_back(measure(std::to_string(hosts) + (hosts == 1 ? " host" : " hosts") + " behind haproxy",
                             site.substr(0, site.size() - 1), service, processes, options));
  }
  const int demoThreads = threadsOf(demo.pid());

  const std::string crowd = " (" + std::to_string(options.users) + " users)";
  const Round& direct = rounds[0];
  const Round& one = rounds[1];
  const Round& three = rounds[2];
  auto ratio = [](double value, double baseline) { return baseline > 0 ? number(value / baseline, 3) : "-"; };
  figure("balanced: submissions per second, 1 host direct" + crowd, number(direct.rate, 0, "submissions/s"), "-",
         "-", "-");
  figure("balanced: submissions per second, 1 host behind haproxy vs direct" + crowd,
         number(one.rate, 0, "submissions/s"), number(direct.rate, 0, "submissions/s"), ratio(one.rate, direct.rate),
         "-");
  figure("balanced: submissions per second, 3 hosts vs 1 host behind haproxy" + crowd,
         number(three.rate, 0, "submissions/s"), number(one.rate, 0, "submissions/s"), ratio(three.rate, one.rate),
         "-");
  figure("balanced: submissions per second, 3 hosts behind haproxy vs 1 host direct" + crowd,
         number(three.rate, 0, "submissions/s"), number(direct.rate, 0, "submissions/s"),
         ratio(three.rate, direct.rate), "-");
  for (const Round* r : {&one, &three}) {
    figure("balanced: latency p50, " + r->label + " vs 1 host direct", number(r->p50, 2, "ms"),
           number(direct.p50, 2, "ms"), ratio(r->p50, direct.p50), "-");
    figure("balanced: latency p99, " + r->label + " vs 1 host direct", number(r->p99, 2, "ms"),
           number(direct.p99, 2, "ms"), ratio(r->p99, direct.p99), "-");
  }
  figure("balanced: latency p50, 1 host direct", number(direct.p50, 2, "ms"), "-", "-", "-");
  figure("balanced: latency p99, 1 host direct", number(direct.p99, 2, "ms"), "-", "-", "-");
  // Which process bounds the 3-host rate: one near its core count is the bound.
  figure("balanced: CPU of demo-service, 3 hosts (" + std::to_string(demoThreads) + " threads)",
         number(three.demoCores, 2, "cores"), "-", "-", "-");
  figure("balanced: CPU of haproxy, 3 hosts", number(three.haproxyCores, 2, "cores"), "-", "-", "-");
  figure("balanced: CPU of the 3 hosts", number(three.hostCores, 2, "cores"), "-", "-", "-");
  figure("balanced: CPU of the load program, 3 hosts", number(three.loadCores, 2, "cores"), "-", "-", "-");
  figure("balanced: CPU of the host, 1 host direct", number(direct.hostCores, 2, "cores"), "-", "-", "-");
  figure("balanced: haproxy CPU per submission, 3 hosts", number(three.haproxyCores * 1e6 / three.rate, 0, "µs"), "-",
         "-", "-");
  return pinnedRounds(options);
}

}  // namespace
}  // namespace multisoap::bench

int main(int argc, char** argv) {
  multisoap::bench::Options options;
  try {
    options = multisoap::bench::parseOptions(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "balanced: %s\nusage: balanced [--users N] [--seconds S]\n", error.what());
    return 2;
  }
  try {
    return multisoap::bench::run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "balanced: %s\n", error.what());
    return 1;
  }
}
