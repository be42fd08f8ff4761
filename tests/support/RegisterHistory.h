// A check of a recorded history of reads and writes of one register for linearizability: the
// operations can be put in one order, each taking effect at a moment between its start and its end,
// in which every read returns the last value written before it. Every write must write a value of
// its own, which makes the check a matter of intervals (after Gibbons and Korach) rather than a
// search over orders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace multisoap::test {

struct RegisterOperation {
  // Moments on one clock, in any unit; a write that was never answered may or may not have taken
  // effect, and is given kNeverAnswered as its end.
  std::int64_t began = 0;
  std::int64_t ended = 0;
  bool write = false;
  std::string value;  // written, or returned by the read
};

inline constexpr std::int64_t kNeverAnswered = INT64_MAX;

// "" when history is linearizable for a register that holds initial before every operation; else
// what cannot be put in order, naming the values concerned. Two writes of one value, or a write of
// initial, are refused as a history this check cannot judge.
std::string whyNotLinearizable(const std::vector<RegisterOperation>& history, const std::string& initial);

}  // namespace multisoap::test
