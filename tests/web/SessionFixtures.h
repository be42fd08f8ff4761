// Fakes for session tests: a clock the test moves, and a page and a data object that note when they die.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "extension/web/Clock.h"
#include "extension/web/UserSessionBase.h"
#include "extension/controls/AppForm.h"

namespace multisoap::test {

class FakeClock : public Clock {
 public:
  explicit FakeClock(time_point start = std::chrono::system_clock::now()) : now_(start.time_since_epoch().count()) {}
  time_point now() const override { return time_point(time_point::duration(now_.load())); }
  void advance(std::chrono::system_clock::duration by) { now_ += by.count(); }

 private:
  std::atomic<time_point::rep> now_;
};

// What was destroyed, in order; shared between threads.
class DestructionLog {
 public:
  void add(std::string what) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(what));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Holds one service connection from its first call (call()) until it is detached; the log notes
// when a detached connection is closed.
class RecordingPage : public TAppForm {
 public:
  RecordingPage(DestructionLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  ~RecordingPage() override { log_.add("page " + name_); }

  void call() { connected_ = true; }
  std::shared_ptr<void> detachServiceConnections() override {
    if (!connected_) return nullptr;
    connected_ = false;
    return std::shared_ptr<void>(new char, [log = &log_, name = name_](void* token) {
      delete static_cast<char*>(token);
      log->add("connection " + name);
    });
  }

 private:
  DestructionLog& log_;
  std::string name_;
  bool connected_ = false;
};

class RecordingUserSession : public TUserSessionBase {
 public:
  RecordingUserSession(DestructionLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  ~RecordingUserSession() override { log_.add("data " + name_); }

 private:
  DestructionLog& log_;
  std::string name_;
};

}  // namespace multisoap::test
