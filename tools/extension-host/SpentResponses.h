// Answers the event threads have sent, freed later by a worker. A worker builds each answer, so
// the memory is the workers' own; freed on an event thread it cost those few threads, which read
// and write every connection, a twentieth of their time. The worker watching for jobs frees them
// one at a time between its looks at the queue; only a list grown long is freed after a job.
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace multisoap::exthost {

class SpentResponses {
 public:
  SpentResponses() = default;
  ~SpentResponses();  // release()
  SpentResponses(const SpentResponses&) = delete;
  SpentResponses& operator=(const SpentResponses&) = delete;

  // Takes over one reference of a response the library may still hold.
  void add(MHD_Response* response);
  // Drops one reference; false when there was none.
  bool releaseOne();
  // Drops the references taken so far once there are many, as when the workers are too busy to
  // watch for jobs. Cheap when there are fewer.
  void releaseSome();
  // Drops every reference taken so far.
  void release();

 private:
  static constexpr std::size_t kBatch = 64;

  std::mutex mutex_;  // guards pending_; never held while a response is destroyed
  std::vector<MHD_Response*> pending_;
  std::atomic<std::size_t> count_{0};
};

}  // namespace multisoap::exthost
