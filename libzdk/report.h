#pragma once

// What a zdk_report holds: each part that the accessors take (an image, the
// images together, the image written) as it was found, made once from the
// core's result when the call ends, with the program's document beside it.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "inspect/report.h"
#include "zdk/zdk.h"

namespace zdk::lib {

struct Finding {
  std::uint64_t offset = 0;
  std::optional<unsigned> record;
  std::string text;
};

struct Section {
  std::string path;
  bool readable = true;
  bool damaged = false;
  bool mergeable = true;
  std::optional<ImageHeader> header;
  std::uint64_t records = 0;
  std::optional<Finding> damage;
  std::vector<Finding> notes;
  std::array<zdk_side, SIDES> sides{zdk_side{0, -1, -1}, zdk_side{0, -1, -1}};
  // Where the part's tracks are known: their records, damage and copies.
  std::optional<inspect::TrackTally> tally;
  bool images_together = false;  // a track's damaged copy beside a sound one is recoverable
  std::string verdict;
  std::optional<std::string> refusal;
  std::string reread;
};

}  // namespace zdk::lib

struct zdk_report {
  int status = ZDK_OK;
  std::string error;
  std::string file;
  std::vector<zdk::lib::Section> images;
  std::optional<zdk::lib::Section> together;
  std::optional<zdk::lib::Section> written;
  std::optional<std::string> next;
  // The program's document, made when first asked for from the result that
  // the call kept: a caller that reads the accessors alone does not pay for
  // it. Readers on several threads make it once.
  std::function<std::string()> make_json;
  mutable std::once_flag json_made;
  mutable std::string json;
};

namespace zdk::lib {

// Keeps the call's result in the report, for its document, which `render`
// makes of it when it is first asked for.
template <typename Result, typename Render>
void keep_for_document(zdk_report& report, Result result, Render render) {
  const auto kept = std::make_shared<const Result>(std::move(result));
  report.make_json = [kept, render] { return render(*kept); };
}

// The report's document, made on the first call.
const std::string& document_of(const zdk_report& report);

// The part that `image` names in the report; null where it has none.
const Section* section_of(const zdk_report* report, std::size_t image);

// Each side's records and range, as the tally counts them.
std::array<zdk_side, SIDES> sides_of(const inspect::TrackTally& tally);

// An image's part, as an inspection found it, with zdkinfo's words for it.
Section image_part(const inspect::ImageReport& image, unsigned expected_tracks);

// The images together, as zdkinfo tells them, and the next step it offers.
Section together_part(const inspect::TogetherReport& together, unsigned expected_tracks,
                      std::optional<std::string>& next);

}  // namespace zdk::lib
