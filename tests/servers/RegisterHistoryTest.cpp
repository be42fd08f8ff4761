// The linearizability check of one register's history, against histories whose answer is plain and
// against a search through every order on small random histories.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "tests/support/RegisterHistory.h"

namespace multisoap::test {
namespace {

// The braces fill RegisterOperation by position: start, end, write flag, value. The two helpers
// differ only in that flag, so a change to the field order must be made in both.
RegisterOperation write(std::int64_t began, std::int64_t ended, std::string value) {
  return {began, ended, true, std::move(value)};
}
RegisterOperation read(std::int64_t began, std::int64_t ended, std::string value) {
  return {began, ended, false, std::move(value)};
}

TEST(RegisterHistory, TellsLinearizableHistoriesFromOthers) {
  struct Case {
    const char* name;
    std::vector<RegisterOperation> history;
    bool linearizable;
  };
  // Two operations are ordered only when one ended before the other began; overlapping ones may
  // take effect either way round. In "a stale read" the write of b ends at 3 and the read begins
  // at 4, so a is already gone. In "old, then new" the write of b spans 2 to 10, so it can fall
  // between the reads at 3 to 4 and 5 to 6.
  const Case cases[] = {
      {"nothing", {}, true},
      {"the initial value", {read(0, 1, "")}, true},
      {"a read after its write", {write(0, 1, "a"), read(2, 3, "a")}, true},
      {"a read concurrent with its write", {write(0, 5, "a"), read(1, 2, "a")}, true},
      {"a read concurrent with a write returns the old value", {write(0, 1, "a"), write(2, 6, "b"), read(3, 4, "a")}, true},
      {"the initial value before a write ends", {write(0, 5, "a"), read(1, 2, "")}, true},
      {"a read of a value nobody wrote", {write(0, 1, "a"), read(2, 3, "b")}, false},
      {"a read that ended before its write began", {read(0, 1, "a"), write(2, 3, "a")}, false},
      {"the initial value after a write ended", {write(0, 1, "a"), read(2, 3, "")}, false},
      {"a stale read", {write(0, 1, "a"), write(2, 3, "b"), read(4, 5, "a")}, false},
      // Each read alone could be explained; together they would need the value to go back.
      {"new, then old, during one write", {write(0, 1, "a"), write(2, 10, "b"), read(3, 4, "b"), read(5, 6, "a")}, false},
      {"old, then new, during one write", {write(0, 1, "a"), write(2, 10, "b"), read(3, 4, "a"), read(5, 6, "b")}, true},
      {"two concurrent writes seen in two orders",
       {write(0, 10, "a"), write(0, 10, "b"), read(1, 2, "a"), read(3, 4, "b"), read(5, 6, "a")}, false},
      {"two concurrent writes, the later one stays",
       {write(0, 10, "a"), write(0, 10, "b"), read(1, 2, "a"), read(3, 4, "b"), read(11, 12, "b")}, true},
      {"an unanswered write that took effect", {write(0, kNeverAnswered, "a"), read(5, 6, "a")}, true},
      {"an unanswered write that did not", {write(0, 1, "a"), write(2, kNeverAnswered, "b"), read(5, 6, "a")}, true},
      {"an unanswered write undone", {write(0, kNeverAnswered, "b"), read(5, 6, "b"), read(7, 8, "")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty string means the history is linearizable; otherwise the text is the reason, printed
    // when the answer differs from the table.
    const std::string why = whyNotLinearizable(c.history, "");
    EXPECT_EQ(why.empty(), c.linearizable) << why;
  }
  // Both histories have a valid order, having no reads at all, yet the check must refuse them: a
  // value written twice, or a write of the initial value, would leave a read unable to tell which
  // write it saw.
  EXPECT_NE(whyNotLinearizable({write(0, 1, "a"), write(2, 3, "a")}, ""), "");
  EXPECT_NE(whyNotLinearizable({write(0, 1, "")}, ""), "");
}

// Whether some order of the operations, each after every one that ended before it began, gives
// every read the last value written; an unanswered write may be left out.
bool linearizableBySearch(const std::vector<RegisterOperation>& ops, const std::string& initial) {
  const std::size_t n = ops.size();
  // Whether the rest can be finished depends only on which operations are done and the current
  // value, so a pair that failed once is not searched again.
  std::set<std::pair<unsigned, std::string>> failed;
  // Bit i of done stands for operation i, so a history must have fewer operations than an unsigned
  // has bits.
  std::function<bool(unsigned, const std::string&)> search = [&](unsigned done, const std::string& value) {
    bool onlyUnanswered = true;
    for (std::size_t i = 0; i < n; ++i)
      if (!(done & (1u << i)) && ops[i].ended != kNeverAnswered) onlyUnanswered = false;
    // Pending writes that were never answered may be left out, so the search succeeds as soon as
    // nothing else remains. An empty history succeeds here too.
    if (onlyUnanswered) return true;
    if (failed.count({done, value})) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (done & (1u << i)) continue;
      // Operation i may come next only if no pending operation ended before it began. The
      // comparison is strict: one that ends at 3 and one that begins at 3 count as concurrent.
      bool minimal = true;
      for (std::size_t j = 0; j < n && minimal; ++j)
        if (j != i && !(done & (1u << j)) && ops[j].ended < ops[i].began) minimal = false;
      if (!minimal) continue;
      // A write may always be tried and replaces the value; a read is tried only if it returned
      // the current value, which it leaves unchanged.
      if (ops[i].write ? search(done | (1u << i), ops[i].value) : ops[i].value == value && search(done | (1u << i), value))
        return true;
    }
    failed.insert({done, value});
    return false;
  };
  return search(0, initial);
}

TEST(RegisterHistory, AgreesWithASearchThroughEveryOrder) {
  // The fixed seed gives the same histories on each run, so a reported round number can be
  // replayed.
  std::mt19937 random(20261225);
  int linearizable = 0, not_ = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<RegisterOperation> history;
    // The initial value is in the list from the start, so there is something to read even when a
    // history has no writes.
    std::vector<std::string> written{""};
    // Two to seven operations keep the search small, with at most 128 sets of done operations.
    const int count = 2 + static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i) {
      RegisterOperation op;
      // Starts from 0 to 19 and lengths from 0 to 6 give both overlapping and separate operations.
      op.began = random() % 20;
      op.ended = op.began + random() % 7;
      op.write = random() % 2 == 0;
      if (op.write) {
        // The index makes each written value unique, which whyNotLinearizable requires of its
        // input.
        op.value = "w" + std::to_string(i);
        written.push_back(op.value);
        if (random() % 8 == 0) op.ended = kNeverAnswered;
      }
      history.push_back(op);
    }
    // Reads get their values after all writes are known, so one may return a value whose write
    // began only later. That is where many of the histories with no valid order come from.
    for (RegisterOperation& op : history)
      if (!op.write) op.value = written[random() % written.size()];
    const bool expected = linearizableBySearch(history, "");
    (expected ? linearizable : not_)++;
    const std::string why = whyNotLinearizable(history, "");
    ASSERT_EQ(why.empty(), expected) << "round " << round << ": " << why;
  }
  // Both answers came up often enough for the agreement to mean something.
  EXPECT_GT(linearizable, 1000);
  EXPECT_GT(not_, 1000);
}

}  // namespace
}  // namespace multisoap::test
