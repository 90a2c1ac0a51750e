#pragma once

// Work on a sequence of items by several threads at once, each result handed
// on in the items' order. A thread takes the next item, works on it and
// leaves the result in its place; whichever thread finds the result next in
// order hands it on, and the ones behind it that are there, while the others
// go on working, so that no thread waits for another at each item. At most
// as many items as there may be threads are taken and not yet handed on: so
// many results at most are held at once, whatever the number of items. The
// places are made once and each result is made in its place over the one
// handed on from there before, so that what a result holds can be kept for
// the next: work on many items need not allocate for each. A thread is
// started only for an item that waits while every thread is busy, so that
// there are never more threads than items, nor more than the work keeps busy.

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

namespace zdk::core {

template <typename Item, typename Result>
class InOrder {
 public:
  // The next item; none at the end, and none ever after. Called by one
  // thread at a time.
  using Next = std::function<std::optional<Item>()>;
  // What a thread works with: made once in each thread (given its number,
  // from 0), which alone calls it. It makes the item's result anew over the
  // one it is given, an earlier item's or a new one. An empty one, for a
  // thread but the first, that cannot have what it needs: that thread ends,
  // and no more are started.
  using Work = std::function<void(const Item&, Result&)>;
  using MakeWork = std::function<Work(unsigned thread)>;
  // Called in the items' order, by one thread at a time.
  using HandOn = std::function<void(const Item&, const Result&)>;

  InOrder(Next next, MakeWork make_work, HandOn hand_on)
      : next_(std::move(next)), make_work_(std::move(make_work)), hand_on_(std::move(hand_on)) {}

  // With up to `threads` threads, this one among them: with 1 all is done on
  // this thread, and with more, the others are started as items wait for
  // them, as many as the system starts. What any of them threw, the first of
  // it, is thrown again once all have ended; the others stop at their next
  // item.
  void run(unsigned threads) {
    places_.resize(threads);
    most_threads_ = threads;
    serve(0);
    // No thread is started once this one has found the end or a failure.
    std::vector<std::thread> others;
    {
      const std::lock_guard lock(mutex_);
      others = std::move(others_);
    }
    for (std::thread& other : others) other.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  struct Job {
    std::uint64_t turn = 0;
    Item item;
  };
  struct Place {
    Item item;
    Result result;
    bool done = false;  // and not yet handed on
  };

  // The result of an item is made in the place of its turn, which no other
  // thread touches until it is done: the item that had it was handed on.
  void serve(unsigned thread) {
    try {
      const Work work = make_work_(thread);
      if (!work) return give_up();
      while (std::optional<Job> job = take()) {
        work(job->item, places_[job->turn % places_.size()].result);
        leave(job->turn, std::move(job->item));
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  // Waits while as many items are out as there are places for their
  // results. The item that waits for a thread, if any, goes first.
  std::optional<Job> take() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return taken_ - handed_on_ < places_.size() || failure_; });
    if (failure_) return std::nullopt;
    std::optional<Item> item = waiting_ ? std::exchange(waiting_, std::nullopt) : next_();
    if (!item) return std::nullopt;
    ++busy_;
    Job job{taken_++, std::move(*item)};
    start_another();
    return job;
  }

  // Where every thread started is busy and more may be, a thread for the
  // item behind, if there is one: it waits for whichever thread comes first.
  void start_another() {
    if (busy_ < started_ || started_ >= most_threads_ || waiting_) return;
    waiting_ = next_();
    if (!waiting_) return;
    // Where no more can be started, fewer threads do the same work.
    try {
      others_.emplace_back([this, thread = started_] { serve(thread); });
      ++started_;
    } catch (const std::system_error&) {
      most_threads_ = started_;
    } catch (const std::bad_alloc&) {
      most_threads_ = started_;
    }
  }

  // A thread without what it needs ends; no more are started.
  void give_up() {
    const std::lock_guard lock(mutex_);
    --started_;
    most_threads_ = started_;
  }

  // Marks the result done in its place and, unless another thread is handing
  // results on, hands on every done result that is next in order: this one,
  // where it is next, and those behind it that are there. Else it is left
  // for the thread that hands on the result before it, or that is handing
  // results on and finds it there.
  void leave(std::uint64_t turn, Item item) {
    std::unique_lock lock(mutex_);
    Place& place = places_[turn % places_.size()];
    place.item = std::move(item);
    place.done = true;
    if (!handing_on_) {
      handing_on_ = true;
      for (;;) {
        Place& next = places_[handed_on_ % places_.size()];
        if (!next.done || failure_) break;
        hand_on(lock, next);
      }
      handing_on_ = false;
    }
    --busy_;
  }

  // Without the lock, which it takes back. The place is not given to another
  // item until it is handed on.
  void hand_on(std::unique_lock<std::mutex>& lock, Place& place) {
    lock.unlock();
    hand_on_(place.item, place.result);
    lock.lock();
    place.done = false;
    ++handed_on_;
    room_.notify_all();
  }

  void fail(std::exception_ptr failure) {
    {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::move(failure);
    }
    room_.notify_all();
  }

  Next next_;
  MakeWork make_work_;
  HandOn hand_on_;
  std::mutex mutex_;
  std::condition_variable room_;  // for an item to be taken
  std::vector<Place> places_;     // by turn, one for each thread there may be
  std::uint64_t taken_ = 0;       // items given out
  std::uint64_t handed_on_ = 0;   // results handed on
  bool handing_on_ = false;
  std::optional<Item> waiting_;      // taken from next_, for a thread started for it
  std::vector<std::thread> others_;  // every thread started but this one
  unsigned most_threads_ = 1;
  unsigned started_ = 1;  // this one among them
  unsigned busy_ = 0;     // threads between taking an item and leaving its result
  std::exception_ptr failure_;
};

}  // namespace zdk::core
