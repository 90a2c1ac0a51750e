#include "core/in_order.h"

#include <atomic>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace zdk::core {
namespace {

using Order = InOrder<unsigned, unsigned>;

// The items 0 to count-1, one after the other.
Order::Next counting_to(unsigned count) {
  return [count, next = 0U]() mutable -> std::optional<unsigned> {
    if (next == count) return std::nullopt;
    return next++;
  };
}

std::vector<unsigned> doubled_up_to(unsigned count) {
  std::vector<unsigned> doubled;
  for (unsigned item = 0; item < count; ++item) doubled.push_back(item * 2);
  return doubled;
}

// However many threads may be, one is started only for an item that waits:
// never more threads than items (this one does the first), and the results
// handed on in order.
TEST(InOrder, StartsNoMoreThreadsThanThereAreItems) {
  for (const unsigned items : {0U, 1U, 2U, 3U}) {
    SCOPED_TRACE(items);
    std::atomic<unsigned> threads{0};
    std::vector<unsigned> handed_on;
    Order order(
        counting_to(items),
        [&](unsigned /*thread*/) -> Order::Work {
          ++threads;
          return [](const unsigned& item, unsigned& result) { result = item * 2; };
        },
        [&](const unsigned& /*item*/, const unsigned& result) { handed_on.push_back(result); });
    order.run(64);
    EXPECT_LE(threads.load(), std::max(items, 1U));
    EXPECT_EQ(handed_on, doubled_up_to(items));
  }
}

// Where the threads started are busy, more are, up to the most: the first
// four items are each held until four are worked on at once. A thread
// without what it needs ends, and the others do its work.
TEST(InOrder, StartsThreadsWhileTheOthersAreBusyUpToTheMost) {
  std::latch four_at_once(4);
  std::vector<unsigned> handed_on;
  Order busy(
      counting_to(8),
      [&](unsigned /*thread*/) -> Order::Work {
        return [&](const unsigned& item, unsigned& result) {
          if (item < 4) four_at_once.arrive_and_wait();
          result = item * 2;
        };
      },
      [&](const unsigned& /*item*/, const unsigned& result) { handed_on.push_back(result); });
  busy.run(4);
  EXPECT_EQ(handed_on, doubled_up_to(8));

  handed_on.clear();
  std::atomic<unsigned> working{0};
  Order alone(
      counting_to(5),
      [&](unsigned thread) -> Order::Work {
        if (thread != 0) return {};
        ++working;
        return [](const unsigned& item, unsigned& result) { result = item * 2; };
      },
      [&](const unsigned& /*item*/, const unsigned& result) { handed_on.push_back(result); });
  alone.run(4);
  EXPECT_EQ(working.load(), 1U);
  EXPECT_EQ(handed_on, doubled_up_to(5));
}

}  // namespace
}  // namespace zdk::core
