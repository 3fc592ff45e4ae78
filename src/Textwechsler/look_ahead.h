// Runs the work for the next items of a list on worker threads while the
// caller takes the results one by one in the list's order. The caller can
// halt it at any moment: what was done ahead is thrown away and done again
// after it resumes, so that nothing done ahead outlives a pause.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/system.h"

namespace tw {

template <class Result>
class LookAhead {
 public:
  // Up to `workers` threads work on up to `ahead` items beyond the first one
  // not taken. With no workers everything runs on the caller's thread, in
  // order.
  LookAhead(size_t workers, size_t ahead) : ahead_(ahead) {
    platform::StartWorkerThreads([&] {
      for (size_t w = 0; w < workers; ++w) threads_.emplace_back([this] { Run(); });
    });
  }

  // Begins a list of `count` items; `work(i)` makes the result of item i, on
  // a worker thread, or on the caller's when no worker has begun the item.
  // What was left of the last list is thrown away first.
  void Start(size_t count, std::function<Result(size_t)> work) {
    Halt();
    {
      std::lock_guard lock(mutex_);
      work_ = std::move(work);
      items_.clear();
      items_.resize(count);
      next_ = 0;
      halted_ = false;
    }
    wake_.notify_all();
  }

  ~LookAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    // Results done ahead are destroyed here, on the caller's thread.
  }

  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;

  // The result of item i; items are taken in increasing order, each once.
  Result Take(size_t i) {
    std::unique_lock lock(mutex_);
    next_ = i + 1;
    // Waking a thread costs more than a small item's work: an idle worker is
    // woken only once several items wait for it.
    if (idle_ > 0 && WaitingInWindow() >= kWakeBatch) wake_.notify_one();
    Item& item = items_[i];
    if (item.state == State::Waiting) {
      item.state = State::Running;
      lock.unlock();
      return work_(i);
    }
    awaited_ = i;
    done_.wait(lock, [&] { return item.state == State::Done; });
    awaited_ = kNone;
    item.state = State::Taken;
    Result r = std::move(*item.result);
    item.result.reset();
    return r;
  }

  // Waits for the workers' current items, throws away every result not yet
  // taken and lets no worker begin another item until Resume.
  void Halt() {
    std::vector<Result> thrownAway;
    {
      std::unique_lock lock(mutex_);
      halted_ = true;
      halting_ = true;
      done_.wait(lock, [&] { return running_ == 0; });
      halting_ = false;
      for (Item& item : items_)
        if (item.state == State::Done) {
          thrownAway.push_back(std::move(*item.result));
          item.result.reset();
          item.state = State::Waiting;
        }
    }
    // Destroyed outside the lock: a result may hold files.
  }

  void Resume() {
    {
      std::lock_guard lock(mutex_);
      halted_ = false;
    }
    wake_.notify_all();
  }

 private:
  enum class State { Waiting, Running, Done, Taken };
  struct Item {
    State state = State::Waiting;
    std::optional<Result> result;
  };

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      size_t i = 0;
      ++idle_;
      wake_.wait(lock, [&] { return stop_ || (!halted_ && NextWaiting(i)); });
      --idle_;
      if (stop_) return;
      items_[i].state = State::Running;
      ++running_;
      lock.unlock();
      std::optional<Result> result;
      result.emplace(work_(i));
      lock.lock();
      items_[i].result.emplace(std::move(*result));
      items_[i].state = State::Done;
      --running_;
      if (awaited_ == i || (halting_ && running_ == 0)) done_.notify_all();
    }
  }

  size_t WaitingInWindow() const {
    const size_t end = std::min(items_.size(), next_ + ahead_);
    size_t n = 0;
    for (size_t k = next_; k < end; ++k) n += items_[k].state == State::Waiting;
    return n;
  }

  // The first item not begun within the window ahead of the caller.
  bool NextWaiting(size_t& i) const {
    const size_t end = std::min(items_.size(), next_ + ahead_);
    for (i = next_; i < end; ++i)
      if (items_[i].state == State::Waiting) return true;
    return false;
  }

  std::function<Result(size_t)> work_;
  std::vector<Item> items_;
  size_t ahead_;
  size_t next_ = 0;  // the first item the caller has not taken
  size_t running_ = 0;
  size_t idle_ = 0;  // workers waiting for an item
  static constexpr size_t kNone = size_t(-1);
  static constexpr size_t kWakeBatch = 4;
  size_t awaited_ = kNone;  // the item the caller waits for
  bool halting_ = false;    // the caller waits for the running items
  bool halted_ = false, stop_ = false;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
};

}  // namespace tw
