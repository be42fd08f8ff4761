/*
 * Runs extension-host as a child process for tests, in one of two ways. EchoHost copies an
 * extension into a folder of its own, starts the host on a free port and then talks to it over
 * HTTP; its marker file is how the extension's life events get back to the test. runHostToEnd is
 * for runs expected to end by themselves: it spawns the program, waits with a limit and returns
 * its exit code and output. echoOn works on a bare socket, so a test can hold a connection open
 * across requests.
 */
#include "tests/servers/ExtensionHostHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace multisoap::test {

std::string echoOn(int fd) {
  const std::string request = "GET /multisoap/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Without MSG_NOSIGNAL, sending to a connection the host has closed could end the test process
  // with SIGPIPE. A failed send reads as a refusal.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return "";
  std::string reply;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  // The two seconds apply to each wait, not to the whole reply.
  while (::poll(&p, 1, 2000) > 0) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
    // The host may keep the connection open after answering, so the end is recognised by the body;
    // otherwise a call would sit out the full wait.
    if (reply.find("echo /echo") != std::string::npos) break;
  }
  return reply;
}

EchoHost::EchoHost(std::vector<std::string> extraArgs, std::map<std::string, std::string> env,
                   const std::string& extension) {
  auto library = dir_.path() / std::filesystem::path(extension).filename();
  std::filesystem::copy_file(extension, library);
  // emplace leaves an existing entry alone, so a marker path given by the caller wins.
  env.emplace("MULTISOAP_ECHO_MARKER", (dir_.path() / "marker.txt").string());
  // Stopped at once: a test that wants the drain grace passes its own --drain-grace after this one.
  std::vector<std::string> args{"--extension", library.string(), "--listen", "127.0.0.1", "--port", "0",
                                "--drain-grace", "0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  process_ = std::make_unique<ChildProcess>(MULTISOAP_EXTENSION_HOST_PATH, args, env);
  port_ = process_->waitForListening();
}

std::string EchoHost::url(const std::string& pathBelowMount) const { return rootUrl("/multisoap" + pathBelowMount); }

std::string EchoHost::rootUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

HttpResponse EchoHost::get(const std::string& pathBelowMount, std::vector<std::string> headers) const {
  HttpRequest request;
  request.url = url(pathBelowMount);
  request.headers = std::move(headers);
  return httpExchange(request);
}

std::string EchoHost::status() const { return get("/status").body; }

std::string EchoHost::marker() const { return readText(dir_.path() / "marker.txt"); }

// A file that cannot be opened reads as "", the same as an empty one.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ProgramRun runHostToEnd(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  TempDir dir;
  auto outPath = dir.path() / "out.txt";
  auto errPath = dir.path() / "err.txt";
  std::vector<std::string> argStrings{MULTISOAP_EXTENSION_HOST_PATH};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers go into the strings of argStrings, which must not change until the spawn; envp
  // below depends on envStrings in the same way.
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Files rather than pipes: the child cannot block on a full pipe while nobody reads.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start extension-host");

  ProgramRun run;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child, so no zombie stays behind and status is filled in.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal, including the kill at the deadline, gives -1, which no normal exit
  // can.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readText(outPath);
  run.err = readText(errPath);
  return run;
}

}  // namespace multisoap::test
