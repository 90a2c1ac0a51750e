/*
 * Keeps one status line on a terminal, rewritten in place with carriage returns. update takes the
 * sums so far, line words them, and draw writes them through drawn_over, which records in shown_
 * how many characters stand there for the next line or clear to blank. For a recursive run count
 * starts a thread that walks the names; of the members it touches only total_ and stop_counting_,
 * and a total_ of 0 is read as not known.
 */
#include "zdkinfo/progress.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "core/image_names.h"
#include "platform/files.h"

namespace zdk::info {
namespace {

// Fewer images go by too fast for a line to tell anything.
constexpr unsigned FEW_IMAGES = 3;
constexpr std::chrono::milliseconds REDRAW_INTERVAL{100};

// "245.8 MB", or with no decimals "812 MB".
std::string megabytes(double bytes, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f MB", decimals, bytes / 1e6);
  return text;
}

}  // namespace

Progress::Progress(std::FILE* err, bool wanted)
    : err_(err),
      on_(wanted && platform::is_terminal(err)),
      // The last column left free: a line that fills it wraps on some terminals.
      width_(platform::terminal_width(err).value_or(80) - 1) {}

// The thread uses this object's members, so it is told to stop and joined before they go. The flag
// is read between steps, so the wait lasts until the current step ends.
Progress::~Progress() {
  stop_counting_ = true;
  if (counting_.joinable()) counting_.join();
  clear();
}

void Progress::count(std::span<const char* const> names, bool recursive) {
  if (!on_) return;
  if (!recursive) {
    total_ = static_cast<unsigned>(names.size());
    return;
  }
  try {
    // The span is copied but not the names it points to, which must outlive the thread.
    counting_ = std::thread([this, names] {
      try {
        core::ImageNames walk(names, true, true);
        unsigned images = 0;
        while (!stop_counting_) {
          const std::optional<core::ImageNames::Step> step = walk.next();
          if (!step) {
            // Stored only when the walk is complete, so a partial count is never shown as the
            // total.
            total_ = images;
            return;
          }
          if (step->folder_error == 0) ++images;
        }
      } catch (const std::bad_alloc&) {
        // The line goes without the count.
      }
    });
  } catch (const std::system_error&) {
    // The same.
  }
}

// Appended piece by piece: GCC 12 at -O3 takes a chain of + that begins with
// a literal for an overlapping copy (-Wrestrict).
std::string Progress::line(const inspect::CollectionSummary& so_far) const {
  const unsigned total = total_;
  std::string text = "zdkinfo: ";
  text += std::to_string(so_far.images);
  if (total != 0) {
    text += '/';
    text += std::to_string(total);
  }
  // The singular is only for a lone "1 image"; with a total it reads "1/12 images".
  text += so_far.images == 1 && total == 0 ? " image, " : " images, ";
  text += megabytes(static_cast<double>(so_far.bytes), 1);
  text += ", ";
  text += std::to_string(so_far.sound) + " sound, " + std::to_string(so_far.damaged) +
          " damaged, " + std::to_string(so_far.unreadable) + " unreadable";
  const std::chrono::duration<double> elapsed = Clock::now() - start_;
  if (elapsed.count() > 0) {
    text += ", ";
    text += megabytes(static_cast<double>(so_far.bytes) / elapsed.count(), 0);
    text += "/s";
  }
  return text;
}

void Progress::update(const inspect::CollectionSummary& so_far) {
  // The larger number decides: 2 done of 50 is drawn, 3 done with no total yet is not.
  if (!on_ || std::max(so_far.images, total_.load()) <= FEW_IMAGES) return;
  const Clock::time_point now = Clock::now();
  if (drawn_ && now - drawn_at_ < REDRAW_INTERVAL) return;
  drawn_ = true;
  drawn_at_ = now;
  draw(line(so_far));
}

void Progress::draw(const std::string& text) {
  const std::string written = drawn_over(text, width_, shown_);
  std::fputs(written.c_str(), err_);
  std::fflush(err_);
}

void Progress::clear() {
  if (shown_ == 0) return;
  const std::string written = taken_away(shown_);
  std::fputs(written.c_str(), err_);
  std::fflush(err_);
}

// With 30 characters shown and a new text of 26, four spaces cover the rest and shown becomes 26.
// The closing return leaves the cursor at the line's start.
std::string drawn_over(const std::string& text, std::size_t width, std::size_t& shown) {
  const std::string cut = text.substr(0, width);
  std::string written(1, '\r');
  written += cut;
  if (cut.size() < shown) written.append(shown - cut.size(), ' ');
  written += '\r';
  shown = cut.size();
  return written;
}

// For 5 characters shown this gives a return, five spaces and a return.
std::string taken_away(std::size_t& shown) {
  std::string blank(shown + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  shown = 0;
  return blank;
}

}  // namespace zdk::info
