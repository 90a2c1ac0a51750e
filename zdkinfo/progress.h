#pragma once

// The line on standard error that tells how far zdkinfo has come: images of
// how many (once the count is known), bytes, sound, damaged and unreadable
// images so far, and a rate. It is shown only on a terminal and with more than
// a few images, drawn again in place at most ten times a second, and taken
// away before anything else is written to that terminal and at the end.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <thread>

#include "inspect/summary.h"

namespace zdk::info {

class Progress {
 public:
  // Shown on err where `wanted` and err is a terminal.
  Progress(std::FILE* err, bool wanted);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool on() const { return on_; }

  // Counts the images among the names, as the inspection will take them, on
  // a thread of its own: where it cannot start, the line goes without.
  void count(std::span<const char* const> names, bool recursive);

  // After each image, with the counts so far.
  void update(const inspect::CollectionSummary& so_far);

  // Takes the line away, until the next update draws it again.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;

  std::string line(const inspect::CollectionSummary& so_far) const;
  void draw(const std::string& text);

  std::FILE* err_;
  bool on_;
  std::size_t width_;  // the columns that the line may take
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_at_;
  bool drawn_ = false;
  std::size_t shown_ = 0;           // the columns of the line on the screen now
  std::atomic<unsigned> total_{0};  // 0 until the count is known
  std::atomic<bool> stop_counting_{false};
  std::thread counting_;
};

// What writes the line `text`, cut to `width` columns, over the line of
// `shown` columns on the screen, whose columns left over are blanked; the
// cursor stays at the line's start, where anything written next begins.
// `shown` becomes the new line's columns.
std::string drawn_over(const std::string& text, std::size_t width, std::size_t& shown);

// What takes the line of `shown` columns away, the cursor left at its start;
// `shown` becomes 0.
std::string taken_away(std::size_t& shown);

}  // namespace zdk::info
