#include "Textwechsler/look_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tw {
namespace {

// A result that counts how many of its kind are alive (in all and of the
// list that made it), and which run of the work made it.
struct Counted {
  static std::atomic<int> alive;
  size_t item = 0;
  int run = 0;
  std::atomic<int>* ofList = nullptr;
  std::unique_ptr<int> token;  // move-only like the walk's results
  Counted(size_t i, int r, std::atomic<int>* list)
      : item(i), run(r), ofList(list), token(std::make_unique<int>(0)) {
    ++alive;
    ++*ofList;
  }
  Counted(Counted&& o) noexcept : item(o.item), run(o.run), ofList(o.ofList), token(std::move(o.token)) {}
  ~Counted() {
    if (!token) return;
    --alive;
    --*ofList;
  }
};
std::atomic<int> Counted::alive{0};

// Waits for a condition that the workers bring about, for at most a few seconds.
template <class Condition>
bool WaitUntil(Condition&& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Recorder {
  std::vector<std::atomic<int>> runs;
  std::atomic<size_t> taken{0};
  std::atomic<bool> outsideWindow{false};
  std::atomic<int> alive{0};  // results of this list
  size_t ahead;
  Recorder(size_t n, size_t window) : runs(n), ahead(window) {}
  Counted Work(size_t i) {
    // An item is begun only within the window ahead of the first one not taken.
    if (i >= taken.load() + ahead) outsideWindow = true;
    std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 3)));
    return Counted(i, ++runs[i], &alive);
  }
};

TEST(LookAhead, TakesEveryItemInOrderOnceWithAnyNumberOfWorkers) {
  for (size_t workers : {0u, 1u, 3u}) {
    SCOPED_TRACE(workers);
    const size_t n = 200;
    Recorder rec(n, 8);
    {
      LookAhead<Counted> look(workers, 8);
      look.Start(n, [&](size_t i) { return rec.Work(i); });
      for (size_t i = 0; i < n; ++i) {
        rec.taken = i + 1;
        Counted c = look.Take(i);
        EXPECT_EQ(c.item, i);
        EXPECT_EQ(c.run, 1);
      }
    }
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(rec.runs[i].load(), 1) << i;
    EXPECT_FALSE(rec.outsideWindow.load());
    EXPECT_EQ(Counted::alive.load(), 0);
  }
}

TEST(LookAhead, HaltThrowsAwayWhatWasDoneAheadAndItIsDoneAgain) {
  const size_t n = 40;
  Recorder rec(n, 6);
  {
    LookAhead<Counted> look(2, 6);
    look.Start(n, [&](size_t i) { return rec.Work(i); });
    for (size_t i = 0; i < n; ++i) {
      rec.taken = i + 1;
      Counted c = look.Take(i);
      EXPECT_EQ(c.item, i);
      // The item taken is always the latest run of its work.
      EXPECT_EQ(c.run, rec.runs[i].load());
      if (i % 10 == 3) {
        // Let the workers get ahead, then halt: nothing done ahead survives,
        // and no worker begins anything until resumed.
        WaitUntil([&] { return rec.runs[i + 2].load() > 0; });
        look.Halt();
        EXPECT_EQ(Counted::alive.load(), 1);  // only the one in hand
        std::vector<int> before;
        for (auto& r : rec.runs) before.push_back(r.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (size_t k = 0; k < n; ++k) EXPECT_EQ(rec.runs[k].load(), before[k]);
        look.Resume();
      }
    }
  }
  // Items after a halt were worked on more than once.
  EXPECT_GE(rec.runs[5].load(), 2);
  EXPECT_EQ(Counted::alive.load(), 0);
}

TEST(LookAhead, StoppingEarlyDestroysEverythingDoneAhead) {
  Recorder rec(100, 10);
  {
    LookAhead<Counted> look(2, 10);
    look.Start(100, [&](size_t i) { return rec.Work(i); });
    rec.taken = 1;
    Counted c = look.Take(0);
    EXPECT_TRUE(WaitUntil([] { return Counted::alive.load() > 1; }));
  }
  EXPECT_EQ(Counted::alive.load(), 0);
  EXPECT_FALSE(rec.outsideWindow.load());
}

TEST(LookAhead, ANewListThrowsAwayWhatWasLeftOfTheLastOne) {
  Recorder first(50, 10), second(30, 10);
  {
    LookAhead<Counted> look(2, 10);
    look.Start(50, [&](size_t i) { return first.Work(i); });
    first.taken = 1;
    Counted c = look.Take(0);
    WaitUntil([] { return Counted::alive.load() > 1; });
    look.Start(30, [&](size_t i) { return second.Work(i); });
    EXPECT_EQ(first.alive.load(), 1);  // only the one in hand
    for (size_t i = 0; i < 30; ++i) {
      second.taken = i + 1;
      Counted d = look.Take(i);
      EXPECT_EQ(d.item, i);
      EXPECT_EQ(d.run, 1);
    }
  }
  EXPECT_EQ(Counted::alive.load(), 0);
  EXPECT_FALSE(second.outsideWindow.load());
}

}  // namespace
}  // namespace tw
