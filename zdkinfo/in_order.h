#pragma once

// Work on a sequence of items by several threads at once, each result handed
// on in the items' order: a thread takes the next item, works on it, waits
// for its turn, hands the result on and takes another. So at most one item
// and its result a thread are held at once, whatever the number of items.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zdk::info {

template <typename Item, typename Result>
class InOrder {
 public:
  // The next item, none at the end; called by one thread at a time.
  using Next = std::function<std::optional<Item>()>;
  // What a thread works with: made once in each thread (given its number,
  // from 0), which alone calls it.
  using Work = std::function<Result(const Item&)>;
  using MakeWork = std::function<Work(unsigned thread)>;
  // Called in the items' order, by one thread at a time.
  using HandOn = std::function<void(const Item&, const Result&)>;

  InOrder(Next next, MakeWork make_work, HandOn hand_on)
      : next_(std::move(next)), make_work_(std::move(make_work)), hand_on_(std::move(hand_on)) {}

  // With `threads` threads, this one among them: with 1 all is done on this
  // thread, and with more, as many as the system starts. What any of them
  // threw, the first of it, is thrown again once all have ended; the others
  // stop at their next item.
  void run(unsigned threads) {
    std::vector<std::thread> others;
    // Where no more can be started, fewer threads do the same work.
    try {
      for (unsigned i = 1; i < threads; ++i) others.emplace_back([this, i] { serve(i); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    serve(0);
    for (std::thread& other : others) other.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  struct Job {
    std::uint64_t turn = 0;
    Item item;
  };

  void serve(unsigned thread) {
    try {
      const Work work = make_work_(thread);
      while (std::optional<Job> job = take()) {
        const Result result = work(job->item);
        if (!wait_for_turn(job->turn)) return;
        hand_on_(job->item, result);
        end_turn();
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  std::optional<Job> take() {
    const std::lock_guard lock(mutex_);
    if (failure_) return std::nullopt;
    std::optional<Item> item = next_();
    if (!item) return std::nullopt;
    return Job{taken_++, std::move(*item)};
  }

  // False when another thread failed meanwhile.
  bool wait_for_turn(std::uint64_t turn) {
    std::unique_lock lock(mutex_);
    turn_taken_.wait(lock, [&] { return handed_on_ == turn || failure_; });
    return !failure_;
  }

  void end_turn() {
    {
      const std::lock_guard lock(mutex_);
      ++handed_on_;
    }
    turn_taken_.notify_all();
  }

  void fail(std::exception_ptr failure) {
    {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::move(failure);
    }
    turn_taken_.notify_all();
  }

  Next next_;
  MakeWork make_work_;
  HandOn hand_on_;
  std::mutex mutex_;
  std::condition_variable turn_taken_;
  std::uint64_t taken_ = 0;      // items given out
  std::uint64_t handed_on_ = 0;  // results handed on
  std::exception_ptr failure_;
};

}  // namespace zdk::info
