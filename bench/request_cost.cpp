// What a request costs, measured from outside as an operator would: wrk (Debian's) on kept-alive
// connections as browsers use them, and the CPU time of every server process from /proc.
//   - the built-in file JS/multisoap.js from extension-host, beside nginx serving the same bytes;
//   - presses: each wrk connection is one browser user with a session of its own, started before the
//     run, pressing "GetValue" in the first section (one SOAP call to demo-service each);
//   - an idle host: its CPU over 10 s without a request.
// Each at 1, 8 and 32 connections, once with the servers pinned to 2 cores and once unpinned, in one
// run. bench/report collects the "@figure" lines.
//   request_cost [--seconds S] [--only file|press|idle] [--connections N] [--pinned|--unpinned]
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/Figure.h"
#include "tests/support/FreePort.h"
#include "tests/support/HttpClient.h"
#include "tests/support/TestServers.h"

// Runs the servers as child processes, loads them with wrk and turns wrk's figures and the
// servers' CPU time into figure rows. main parses the options and run goes through the chosen
// placements, passing each to the scenarios. A scenario owns a temporary folder and the Program
// objects in it, waits until its servers answer and, where it needs load, calls runWrk. Programs
// and scenarios share no global state: they meet through log files, ports and pids. Failures
// travel as exceptions up to main, and unwinding stops the servers that were started.
extern char** environ;

namespace multisoap::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds the core list in the form taskset -c takes: {2, 3} becomes "2,3", and an empty list an
// empty string.
std::string joined(const std::vector<int>& cores) {
  std::string text;
  for (int core : cores) text += (text.empty() ? "" : ",") + std::to_string(core);
  return text;
}

// Which cores each side gets. Pinned: the server under test on two cores, its peer (demo-service) on
// two others and wrk on the rest, as far as the machine has them; on a small machine they share.
struct Placement {
  std::string name;  // "pinned" or "unpinned"
  std::vector<int> server, peer, client;  // empty: unpinned
};

// With 8 cores the server gets 0-1, the peer 2-3 and wrk 4-7. With 4 or 5 cores peer and wrk share
// 2-3, and below 4 all three share 0-1. hardware_concurrency may return 0 when the count is
// unknown, which also lands in the last case.
Placement pinnedPlacement() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  Placement p{"pinned", {0, 1}, {}, {}};
  if (cores >= 6) {
    p.peer = {2, 3};
    for (int c = 4; c < cores; ++c) p.client.push_back(c);
  } else if (cores >= 4) {
    p.peer = {2, 3};
    p.client = {2, 3};
  } else {
    p.peer = p.client = {0, 1};
  }
  return p;
}

// A program started with its stdout in a file and its stderr in the file's name + ".err", optionally
// on given cores (taskset keeps the pid).
class Program {
 public:
  // Spawns the program at once. The caller's arguments come after the program's path, and entries
  // in env replace inherited variables of the same name. The object then owns the child: its
  // destructor ends and reaps it, which is why copying is disabled.
  Program(const std::string& program, std::vector<std::string> args, const fs::path& log,
          const std::vector<int>& cores = {}, const std::map<std::string, std::string>& env = {})
      : log_(log) {
    std::vector<std::string> argv;
    // taskset becomes argv[0] and the real program one of its arguments. A missing program then
    // shows up as an early exit of taskset, not as a spawn failure below.
    if (!cores.empty()) argv = {"/usr/bin/taskset", "-c", joined(cores)};
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    // The char pointers refer into the strings of argv, so they are taken only once argv has its
    // final size; a later push_back could move the strings and leave the pointers dangling. The
    // same holds for envText and cenv.
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      // Inherited entries that env overrides are dropped, because two entries of one name would
      // leave it to the child which one counts. For "A=b" the part compared is "A".
      if (!env.contains(entry.substr(0, entry.find('=')))) envText.push_back(entry);
    }
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> cenv;
    for (std::string& e : envText) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC empties the log at each start, so output() never returns text of an earlier program
    // that used the same file name, as the successive wrk runs do with wrk.log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errorLog().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int failed = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself. When this throws, the destructor does not run,
    // and there is no child to stop.
    if (failed != 0) throw std::runtime_error("cannot start " + program);
  }
  ~Program() { stop(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  std::string output() const { return readAll(log_); }
  std::string errors() const { return readAll(errorLog()); }
  // The port of the line "listening on http://ADDRESS:PORT" that our programs print on stderr once
  // bound (stdout is the access log).
  int waitForListening() {
    const std::string marker = "listening on http://";
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      const std::string text = errors();
      if (const std::size_t at = text.find(marker); at != std::string::npos) {
        const std::size_t eol = text.find('\n', at);
        // The line counts only once its newline is there; otherwise a half-written port such as
        // "401" of "40123" could be taken for the whole.
        if (eol != std::string::npos) {
          const std::string address = text.substr(at + marker.size(), eol - at - marker.size());
          return std::atoi(address.substr(address.rfind(':') + 1).c_str());
        }
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // waitpid has reaped the child, so its pid may be given to another process. Clearing it
        // keeps stop() from signalling a stranger.
        pid_ = -1;
        throw std::runtime_error("program ended before listening: " + text);
      }
      std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("program did not listen: " + errors());
  }
  // Waits for the program's own end.
  int wait() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Sends SIGTERM and polls for up to 400 × 25 ms = 10 s, then uses SIGKILL. Each path reaps the
  // child, so no zombie stays behind, and a second call returns at once because pid_ is -1.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 400; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(25ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path errorLog() const { return fs::path(log_.string() + ".err"); }

  fs::path log_;
  pid_t pid_ = -1;
};

// CPU time (user + system) of a process and of its child processes still running, in µs.
double cpuMicroseconds(pid_t pid) {
  // The kernel counts CPU time in clock ticks. At 100 ticks per second one tick is 10,000 µs, so a
  // difference over a short run is coarse and gets finer the more requests it is divided by.
  static const double tick = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  // A work list instead of recursion: each process read adds its children, so grandchildren are
  // counted too. This is how nginx's workers are included when only the master's pid is given.
  std::vector<pid_t> pending{pid};
  while (!pending.empty()) {
    const pid_t next = pending.back();
    pending.pop_back();
    std::ifstream stat("/proc/" + std::to_string(next) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The process name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last ')'. A process that has gone yields empty text and is
    // skipped.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) total += std::atof(field.c_str()) * tick;
    }
    std::ifstream children("/proc/" + std::to_string(next) + "/task/" + std::to_string(next) + "/children");
    for (pid_t child; children >> child;) pending.push_back(child);
  }
  return total;
}

// The outcome of one wrk run. All but perSecond and the CPU map are taken from the script's "@wrk"
// line, where a name that is absent leaves 0.
struct Round {
  long requests = 0;
  long failed = 0;
  long errors = 0;
  double p50Ms = 0, p99Ms = 0;
  double perSecond = 0;
  std::map<std::string, double> cpuPerRequestUs;  // by process name
};

// The defaults run everything: an empty `only` selects all three scenarios, and both placements
// are on.
struct Options {
  double seconds = 5;
  std::string only;
  std::vector<int> connections{1, 8, 32};
  bool pinned = true, unpinned = true;
};

const fs::path& scriptFolder() {
  static const fs::path folder = fs::path(MULTISOAP_SOURCE_DIR) / "bench" / "wrk";
  return folder;
}

// One wrk run against url; the servers' CPU is read before and after.
Round runWrk(const fs::path& work, const std::string& url, const std::string& script, int connections,
             int threads, double seconds, const std::vector<int>& cores,
             const std::map<std::string, pid_t>& servers, const std::map<std::string, std::string>& env = {}) {
  std::map<std::string, double> before;
  // Read before wrk starts and again after it has ended, so the difference covers the whole run.
  // The servers must already be up, and work from before this point is not charged to the
  // requests.
  for (const auto& [name, pid] : servers) before[name] = cpuMicroseconds(pid);
  const auto began = std::chrono::steady_clock::now();
  // wrk takes whole seconds here: 2.7 becomes "2s", and anything below 1 becomes "1s". The
  // variables in env reach the Lua script through wrk's environment.
  Program wrk("/usr/bin/wrk",
              {"-t", std::to_string(threads), "-c", std::to_string(connections), "-d",
               std::to_string(static_cast<int>(std::max(1.0, seconds))) + "s", "--timeout", "10s", "-s",
               (scriptFolder() / script).string(), url},
              work / "wrk.log", cores, env);
  wrk.wait();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  Round round;
  const std::string text = wrk.output();
  // The script's result is one line: the tag "@wrk", then pairs of name and number. Reading stops
  // at the first pair that does not parse. Without the line there is nothing to report, so the run
  // ends with an exception.
  const std::size_t at = text.find("@wrk\t");
  if (at == std::string::npos) throw std::runtime_error("wrk printed no figures: " + text);
  std::istringstream line(text.substr(at, text.find('\n', at) - at));
  std::map<std::string, double> values;
  std::string tag, name;
  double value = 0;
  line >> tag;
  while (line >> name >> value) values[name] = value;
  round.requests = static_cast<long>(values["requests"]);
  round.failed = static_cast<long>(values["failed"]);
  round.errors = static_cast<long>(values["errors"]);
  round.p50Ms = values["p50_us"] / 1000.0;
  round.p99Ms = values["p99_us"] / 1000.0;
  // wrk's own duration is the measured time; its start-up and the figures' printing are not.
  const std::size_t rate = text.find("Requests/sec:");
  // The offset 13 is the length of "Requests/sec:"; atof skips the blanks after it. Only if wrk
  // printed no such line is the rate computed from elapsed, which includes wrk's start-up and so
  // comes out lower.
  round.perSecond = rate != std::string::npos ? std::atof(text.c_str() + rate + 13) : round.requests / elapsed;
  for (const auto& [server, pid] : servers) {
    // For example, 400,000 µs of CPU over 10,000 requests gives 40 µs each. With no requests the
    // figure is 0 instead of a division by zero.
    round.cpuPerRequestUs[server] = round.requests > 0 ? (cpuMicroseconds(pid) - before[server]) / round.requests : 0;
  }
  return round;
}

test::HttpResponse get(const std::string& url) {
  test::HttpRequest request;
  request.url = url;
  return test::httpExchange(request);
}

std::string ms(double value) { return number(value, 2, "ms"); }
std::string us(double value) { return number(value, 1, "µs"); }

// ---- the built-in file against nginx ----------------------------------------------------------------

void writeNginxConfig(const fs::path& folder, int port, const Placement& placement) {
  fs::create_directories(folder / "tmp");
  std::ofstream config(folder / "nginx.conf");
  // As many workers as the server has pinned cores, so nginx and the host compete with equal
  // means; "auto" means one per core of the machine.
  const std::string workers = placement.server.empty() ? "auto" : std::to_string(placement.server.size());
  // "daemon off" keeps nginx in the process that was spawned. If it went to the background, the
  // pid held by Program would end at once, and both the CPU reading and stop() would miss the real
  // server.
  config << "daemon off;\nmaster_process on;\nworker_processes " << workers << ";\n";
  if (!placement.server.empty()) config << "worker_cpu_affinity auto;\n";
  config << "pid " << (folder / "nginx.pid").string() << ";\n"
         << "error_log " << (folder / "error.log").string() << " warn;\n"
         << "events { worker_connections 4096; }\n"
         << "http {\n"
         << "  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000000;\n"
         << "  open_file_cache max=16;\n  default_type application/javascript;\n"
         << "  client_body_temp_path " << (folder / "tmp").string() << ";\n"
         << "  proxy_temp_path " << (folder / "tmp").string() << ";\n"
         << "  fastcgi_temp_path " << (folder / "tmp").string() << ";\n"
         << "  uwsgi_temp_path " << (folder / "tmp").string() << ";\n"
         << "  scgi_temp_path " << (folder / "tmp").string() << ";\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << (folder / "root").string() << ";\n"
         << "  }\n}\n";
}

// extension-host with its own copy of the extension in work/host, on the server's cores.
std::unique_ptr<Program> startHost(const fs::path& work, const Placement& placement,
                                   const std::map<std::string, std::string>& env = {}) {
  const fs::path hostFolder = work / "host";
  fs::create_directories(hostFolder);
  // copy_file throws if the target already exists, so each work folder can hold only one host.
  // Both scenarios and the idle measurement create a folder of their own for it.
  fs::copy_file(MULTISOAP_EXTENSION_PATH, hostFolder / "multisoap.so");
  // An event thread for each core it has, as nginx has a worker for each ("auto").
  const unsigned cores = placement.server.empty() ? std::thread::hardware_concurrency()
                                                  : static_cast<unsigned>(placement.server.size());
  // Port 0 lets the system choose a free port; the caller has to learn it through
  // waitForListening() before sending a request. max(1u, …) covers a core count reported as 0.
  return std::make_unique<Program>(MULTISOAP_EXTENSION_HOST_PATH,
                                   std::vector<std::string>{"--extension", (hostFolder / "multisoap.so").string(),
                                                            "--listen", "127.0.0.1", "--port", "0", "--drain-grace",
                                                            "0", "--event-threads", std::to_string(std::max(1u, cores))},
                                   work / "host.log", placement.server, env);
}

void builtInFile(const Options& options, const Placement& placement) {
  // Declared before the programs and therefore destroyed after them: the servers have stopped
  // before the folder object goes away. presses and idle rely on the same order.
  test::TempDir work;
  const std::unique_ptr<Program> hostProgram = startHost(work.path(), placement);
  Program& host = *hostProgram;
  const int hostPort = host.waitForListening();
  const std::string hostUrl = "http://127.0.0.1:" + std::to_string(hostPort) + "/multisoap/JS/multisoap.js";

  // nginx serves exactly the bytes the host serves.
  const test::HttpResponse file = get(hostUrl);
  if (file.status != 200 || file.body.empty()) throw std::runtime_error("the host did not serve the built-in file");
  const fs::path nginxFolder = work.path() / "nginx";
  fs::create_directories(nginxFolder / "root" / "multisoap" / "JS");
  // nginx started by root serves as an unprivileged user, who must be able to read the file.
  fs::permissions(work.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // nginx starts. Binary mode keeps the bytes unchanged.
  std::ofstream(nginxFolder / "root" / "multisoap" / "JS" / "multisoap.js", std::ios::binary) << file.body;
  // The port has to be settled before the configuration is written, since nginx, unlike the host,
  // does not report a chosen port in the line waitForListening looks for.
  const int nginxPort = test::freePort();
  writeNginxConfig(nginxFolder, nginxPort, placement);
  Program nginx("/usr/sbin/nginx", {"-c", (nginxFolder / "nginx.conf").string(), "-p", nginxFolder.string()},
                work.path() / "nginx.log", placement.server);
  const std::string nginxUrl = "http://127.0.0.1:" + std::to_string(nginxPort) + "/multisoap/JS/multisoap.js";
  // Readiness is therefore tested by asking for the file itself, up to 100 times with 50 ms
  // between tries.
  for (int i = 0; i < 100 && get(nginxUrl).status != 200; ++i) std::this_thread::sleep_for(50ms);

  const int clientCores = placement.client.empty() ? static_cast<int>(std::thread::hardware_concurrency())
                                                   : static_cast<int>(placement.client.size());
  // One unmeasured round each, so that neither side is measured cold.
  runWrk(work.path(), hostUrl, "file.lua", 8, 2, 1, placement.client, {});
  runWrk(work.path(), nginxUrl, "file.lua", 8, 2, 1, placement.client, {});
  for (int connections : options.connections) {
    // wrk refuses to run with more threads than connections, and more threads than cores would
    // only compete with each other. On 4 client cores, 1 connection gets 1 thread and 32 get 4.
    const int threads = std::max(1, std::min(connections, clientCores));
    // Host and nginx are measured one after the other, never at the same time, because they share
    // the same server cores.
    Round mine = runWrk(work.path(), hostUrl, "file.lua", connections, threads, options.seconds,
                              placement.client, {{"extension-host", host.pid()}});
    Round theirs = runWrk(work.path(), nginxUrl, "file.lua", connections, threads, options.seconds,
                                placement.client, {{"nginx", nginx.pid()}});
    const std::string row = "built-in file, " + placement.name + ", " + std::to_string(connections) + " conn: ";
    // The targets apply at 32 connections only; rows for other counts carry "-" and are for
    // information.
    const bool targeted = connections == 32;
    // The ratio is host over nginx, so higher is better here: 80,000 against 100,000 req/s gives
    // 0.8 and just meets the target. In the p99 and CPU rows below, lower is better.
    figure(row + "req/s (host vs nginx)", number(mine.perSecond, 0), number(theirs.perSecond, 0),
           number(mine.perSecond / theirs.perSecond, 2), targeted ? "≥ 0.8" : "-");
    figure(row + "p99 (host vs nginx)", ms(mine.p99Ms), ms(theirs.p99Ms),
           number(theirs.p99Ms > 0 ? mine.p99Ms / theirs.p99Ms : 0, 2), targeted ? "≤ 2" : "-");
    figure(row + "CPU per request (host vs nginx)", us(mine.cpuPerRequestUs["extension-host"]),
           us(theirs.cpuPerRequestUs["nginx"]),
           number(mine.cpuPerRequestUs["extension-host"] / std::max(0.001, theirs.cpuPerRequestUs["nginx"]), 2), "-");
    if (mine.errors + theirs.errors > 0)
      figure(row + "failed requests (host, nginx)", std::to_string(mine.errors), std::to_string(theirs.errors), "-", "= 0");
  }
}

// ---- presses --------------------------------------------------------------------------------------

// Starts `users` sessions and writes the sessions file the press script reads.
void startSessions(const std::string& startUrl, int users, const fs::path& file) {
  // Opening the file discards the sessions of the previous round. It is closed when the function
  // returns, so wrk, started afterwards, finds it complete.
  std::ofstream out(file);
  for (int i = 0; i < users; ++i) {
    // A new Browser for each user starts with no cookies, so the server gives each one a session
    // of its own instead of continuing the last.
    test::Browser browser;
    const test::HttpResponse page = browser.get(startUrl);
    if (page.status != 200 || !browser.cookies.contains("MSSESSION"))
      throw std::runtime_error("a session start failed: " + std::to_string(page.status));
    const std::string marker = "name=\"msPage\" value=\"";
    const std::size_t at = page.body.find(marker);
    if (at == std::string::npos) throw std::runtime_error("the start page has no page number");
    // Takes the text between the marker and the next quote: name="msPage" value="3" yields 3.
    const std::string number = page.body.substr(at + marker.size(), page.body.find('"', at + marker.size()) - at - marker.size());
    std::string cookies;
    for (const auto& [name, value] : browser.cookies) cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
    // One line per user: the cookies as a Cookie header would hold them, a space, then the page
    // number. The cookies contain spaces themselves when there are several, so the number is what
    // follows the last space.
    out << cookies << " " << number << "\n";
  }
}

// The two ends of the comparison made after all rounds. A value stays 0 if its user count was not
// among the connections run.
struct PressFigures {
  double p50OneUserMs = 0;
  double p99ThirtyTwoUsersMs = 0;
};

PressFigures presses(const Options& options, const Placement& placement) {
  test::TempDir work;
  // demo-service starts first because the host is given its address, including the port, in the
  // environment. On leaving, the order is reversed: the host stops before the service it calls.
  Program demo(MULTISOAP_DEMO_SERVICE_PATH, {"--listen", "127.0.0.1", "--port", "0"}, work.path() / "demo.log",
               placement.peer);
  const int demoPort = demo.waitForListening();
  const std::unique_ptr<Program> hostProgram =
      startHost(work.path(), placement, {{"MULTISOAP_SERVER_HOST", "127.0.0.1:" + std::to_string(demoPort)}});
  Program& host = *hostProgram;
  const std::string base = "http://127.0.0.1:" + std::to_string(host.waitForListening()) + "/multisoap/";

  PressFigures result;
  const fs::path sessions = work.path() / "sessions.txt";
  const std::map<std::string, std::string> env{{"MULTISOAP_WRK_SESSIONS", sessions.string()}};
  startSessions(base + "start", 4, sessions);
  runWrk(work.path(), base + "EXEC", "press.lua", 4, 4, 1, placement.client, {}, env);  // unmeasured
  for (int users : options.connections) {
    // New sessions for each round, so the file has exactly one line per connection and no round
    // continues with the pages of the one before.
    startSessions(base + "start", users, sessions);
    // Thread and connection counts are both `users`, which gives each wrk thread exactly one
    // connection and so one user, even where there are fewer cores than users.
    Round round = runWrk(work.path(), base + "EXEC", "press.lua", users, users, options.seconds,
                               placement.client, {{"extension-host", host.pid()}, {"demo-service", demo.pid()}}, env);
    const std::string row = "press, " + placement.name + ", " + std::to_string(users) + " users: ";
    figure(row + "presses/s", number(round.perSecond, 0), "-", "-", "-");
    figure(row + "p99 (p50 beside)", ms(round.p99Ms), ms(round.p50Ms), number(round.p99Ms / std::max(0.001, round.p50Ms), 2), "-");
    figure(row + "extension-host CPU per press", us(round.cpuPerRequestUs["extension-host"]), "-", "-", "≤ 100 µs");
    figure(row + "demo-service CPU per call", us(round.cpuPerRequestUs["demo-service"]), "-", "-", "-");
    figure(row + "failed presses", std::to_string(round.failed + round.errors), "-", "-", "= 0");
    if (users == 1) result.p50OneUserMs = round.p50Ms;
    if (users == 32) result.p99ThirtyTwoUsersMs = round.p99Ms;
  }
  // Needs both the 1-user and the 32-user round. With --connections at least one is missing, and
  // the row is left out.
  if (result.p50OneUserMs > 0 && result.p99ThirtyTwoUsersMs > 0) {
    figure("press, " + placement.name + ": p99 at 32 users vs p50 at 1 user", ms(result.p99ThirtyTwoUsersMs),
           ms(result.p50OneUserMs), number(result.p99ThirtyTwoUsersMs / result.p50OneUserMs, 2),
           placement.name == "pinned" ? "≤ 4" : "-");
  }
  return result;
}

// ---- idle --------------------------------------------------------------------------------------------

void idle(const Placement& placement) {
  test::TempDir work;
  const std::unique_ptr<Program> hostProgram = startHost(work.path(), placement);
  Program& host = *hostProgram;
  const std::string base = "http://127.0.0.1:" + std::to_string(host.waitForListening()) + "/multisoap/";
  // A few sessions, so that the background work of sessions runs as on a real host.
  startSessions(base + "start", 8, work.path() / "sessions.txt");
  // Lets the work of starting up and of the eight session starts die down before the first CPU
  // reading.
  std::this_thread::sleep_for(1s);
  const double before = cpuMicroseconds(host.pid());
  std::this_thread::sleep_for(10s);
  // The share of one core: 50,000 µs of CPU in 10,000,000 µs of time is 0.5 %. A host with several
  // busy threads could exceed 100 %.
  const double percent = (cpuMicroseconds(host.pid()) - before) / 10e6 * 100.0;
  figure("idle host, " + placement.name + ": CPU over 10 s without a request", number(percent, 2, "%"), "-", "-", "< 1 %");
}

int run(const Options& options) {
  std::vector<Placement> placements;
  if (options.pinned) placements.push_back(pinnedPlacement());
  if (options.unpinned) placements.push_back({"unpinned", {}, {}, {}});
  // Checked before anything is measured and whatever --only says, so a missing tool ends the run
  // at once and not halfway through.
  for (const std::string tool : {"/usr/bin/wrk", "/usr/sbin/nginx", "/usr/bin/taskset"}) {
    if (!fs::exists(tool)) {
      std::fprintf(stderr, "request_cost: %s is missing (scripts/ensure-deps installs it)\n", tool.c_str());
      return 1;
    }
  }
  for (const Placement& placement : placements) {
    if (options.only.empty() || options.only == "file") builtInFile(options, placement);
    if (options.only.empty() || options.only == "press") presses(options, placement);
  }
  // Runs once, not per placement: with the pinned cores unless --unpinned removed that placement,
  // as pinned is added first.
  if (options.only.empty() || options.only == "idle") idle(placements.front());
  return 0;
}

}  // namespace
}  // namespace multisoap::bench

// Returns 0 when the run completes, 1 when a tool is missing or a step throws, and 2 for wrong
// usage. An option that lacks its value fails the i + 1 < argc test and ends in the usage message.
int main(int argc, char** argv) {
  multisoap::bench::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--seconds" && i + 1 < argc) {
      // atof gives 0 for text that is not a number, which max raises to 1 second; --connections is
      // handled the same way and ends at 1.
      options.seconds = std::max(1.0, std::atof(argv[++i]));
    } else if (option == "--only" && i + 1 < argc) {
      options.only = argv[++i];
    } else if (option == "--connections" && i + 1 < argc) {
      // Replaces the default list 1, 8, 32 with this single count.
      options.connections = {std::max(1, std::atoi(argv[++i]))};
    } else if (option == "--pinned") {
      options.unpinned = false;
    } else if (option == "--unpinned") {
      options.pinned = false;
    } else {
      std::fprintf(stderr,
                   "usage: request_cost [--seconds S] [--only file|press|idle] [--connections N] [--pinned|--unpinned]\n");
      return 2;
    }
  }
  // Catching here guarantees that the stack is unwound, which runs the Program destructors and
  // stops the servers. With an uncaught exception the process may end without unwinding and leave
  // them running.
  try {
    return multisoap::bench::run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "request_cost: %s\n", error.what());
    return 1;
  }
}
