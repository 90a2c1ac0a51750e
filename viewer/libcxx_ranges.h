/*
 * Defines function objects in std::ranges that take a whole range, a callable and an optional
 * projection, and pass its iterators to the classic algorithms. The yes-or-no tests all come down
 * to one counting helper, and binary_search builds on lower_bound, so each object must stand above
 * those that call it. The version test has to follow the includes, since a library header defines
 * _LIBCPP_VERSION.
 */
#pragma once

// The range algorithms that the core uses and that the libc++ of Debian's
// emscripten (13) does not have yet, on the iterator ones beneath them. The
// WebAssembly build includes this before every source; where the library
// has them, it adds nothing.

#include <algorithm>
#include <functional>
#include <utility>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 15000
namespace std::ranges {

namespace zdkview {

// The two sides may differ in type, as when lower_bound compares a projected element with a key.
struct Less {
  template <typename A, typename B>
  constexpr bool operator()(A&& a, B&& b) const {
    return std::forward<A>(a) < std::forward<B>(b);
  }
};

// How many elements of r the predicate holds for, on their projections.
template <typename R, typename Pred, typename Proj>
constexpr auto count_matching(R&& r, Pred& pred, Proj& proj) {
  // std::invoke lets the predicate and the projection be pointers to members as well as callables.
  return std::count_if(std::begin(r), std::end(r), [&](auto&& element) {
    return static_cast<bool>(std::invoke(pred, std::invoke(proj, element)));
  });
}

}  // namespace zdkview

struct count_if_fn {
  template <typename R, typename Pred, typename Proj = std::identity>
  constexpr auto operator()(R&& r, Pred pred, Proj proj = {}) const {
    return zdkview::count_matching(r, pred, proj);
  }
};
inline constexpr count_if_fn count_if{};

// Counts to the end of the range and does not stop at the first match, so the predicate runs on
// every element. An empty range gives false.
struct any_of_fn {
  template <typename R, typename Pred, typename Proj = std::identity>
  constexpr bool operator()(R&& r, Pred pred, Proj proj = {}) const {
    return zdkview::count_matching(r, pred, proj) > 0;
  }
};
inline constexpr any_of_fn any_of{};

struct none_of_fn {
  template <typename R, typename Pred, typename Proj = std::identity>
  constexpr bool operator()(R&& r, Pred pred, Proj proj = {}) const {
    return !any_of(r, pred, proj);
  }
};
inline constexpr none_of_fn none_of{};

// True when no element fails the predicate: 2, 4, 5 tested for even has one failure and gives
// false, and an empty range gives true.
struct all_of_fn {
  template <typename R, typename Pred, typename Proj = std::identity>
  constexpr bool operator()(R&& r, Pred pred, Proj proj = {}) const {
    return none_of(r, std::not_fn(pred), proj);
  }
};
inline constexpr all_of_fn all_of{};

struct sort_fn {
  template <typename R, typename Comp = zdkview::Less, typename Proj = std::identity>
  constexpr auto operator()(R&& r, Comp comp = {}, Proj proj = {}) const {
    // The projection is applied to both sides at each comparison; the elements themselves are what
    // moves.
    std::sort(std::begin(r), std::end(r), [&](auto&& a, auto&& b) {
      return std::invoke(comp, std::invoke(proj, a), std::invoke(proj, b));
    });
    return std::end(r);
  }
};
inline constexpr sort_fn sort{};

// Elements that compare equal keep their order, which sort does not promise.
struct stable_sort_fn {
  template <typename R, typename Comp = zdkview::Less, typename Proj = std::identity>
  constexpr auto operator()(R&& r, Comp comp = {}, Proj proj = {}) const {
    std::stable_sort(std::begin(r), std::end(r), [&](auto&& a, auto&& b) {
      return std::invoke(comp, std::invoke(proj, a), std::invoke(proj, b));
    });
    return std::end(r);
  }
};
inline constexpr stable_sort_fn stable_sort{};

// The range must already be ordered by comp on the projected elements. The key is compared as it
// is, without projection: in 1, 3, 3, 7 the key 3 gives the first 3, and 8 gives the end.
struct lower_bound_fn {
  template <typename R, typename T, typename Comp = zdkview::Less, typename Proj = std::identity>
  constexpr auto operator()(R&& r, const T& value, Comp comp = {}, Proj proj = {}) const {
    return std::lower_bound(std::begin(r), std::end(r), value, [&](auto&& element, const T& key) {
      return std::invoke(comp, std::invoke(proj, element), key);
    });
  }
};
inline constexpr lower_bound_fn lower_bound{};

struct binary_search_fn {
  template <typename R, typename T, typename Comp = zdkview::Less, typename Proj = std::identity>
  constexpr bool operator()(R&& r, const T& value, Comp comp = {}, Proj proj = {}) const {
    const auto found = lower_bound(r, value, comp, proj);
    // The element found is not less than the value, so it matches unless the value is less than
    // it: 5 in 1, 3, 7 finds 7, and 5 < 7 means absent. The end is tested first, as it cannot be
    // dereferenced.
    return found != std::end(r) && !std::invoke(comp, value, std::invoke(proj, *found));
  }
};
inline constexpr binary_search_fn binary_search{};

}  // namespace std::ranges
#endif
