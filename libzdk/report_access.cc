// The accessors of a report: each reads one thing of one part, and gives
// ZDK_EINVAL (or NULL) for a part, side, track or entry the report has not.

#include <cstring>

#include "inspect/report.h"
#include "inspect/track_state.h"
#include "libzdk/guard.h"
#include "libzdk/report.h"

namespace zdk::lib {
namespace {

// The member pointer lets one null check serve the three yes-or-no accessors below; a new bool in
// Section needs only its own one-line accessor.
int yes_no(const Section* part, bool Section::*what) {
  if (part == nullptr) return ZDK_EINVAL;
  return part->*what ? 1 : 0;
}

// Null as well where the part exists but keeps no tally. Side and track are checked here, so a
// caller that gets a pointer may index copies[side][track] without a check of its own. The tally
// stays the report's.
const inspect::TrackTally* tally_of(const zdk_report* report, std::size_t image, unsigned side,
                                    unsigned track) {
  const Section* part = section_of(report, image);
  if (part == nullptr || !part->tally || side >= SIDES || track >= TRACKS_PER_SIDE) return nullptr;
  return &*part->tally;
}

// The text is lent, not copied: it points into the report and dies with it. A record of -1 means
// that the finding names none, which keeps it apart from record 0.
void fill(const Finding& found, zdk_finding& into) {
  into.offset = found.offset;
  into.record = found.record ? static_cast<long>(*found.record) : -1;
  into.text = found.text.c_str();
}

const char* text_or_null(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// A copy the caller frees with zdk_free.
char* owned_copy(const std::string& text) {
  // Made with new[] because zdk_free uses delete[]. The extra byte is for the closing null, which
  // c_str() supplies: the text "{}" takes 3 bytes.
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The one rule of the maps, as the header numbers its states.
int state_number(inspect::TrackState state) {
  // There is no default, so a compiler can warn when a state is added to the enum and not here.
  // `many` leaves the switch for the last return, which also answers for a value outside the enum.
  switch (state) {
    case inspect::TrackState::missing:
      return ZDK_TRACK_MISSING;
    case inspect::TrackState::present:
      return ZDK_TRACK_PRESENT;
    case inspect::TrackState::damaged:
      return ZDK_TRACK_DAMAGED;
    case inspect::TrackState::recoverable:
      return ZDK_TRACK_RECOVERABLE;
    case inspect::TrackState::identical:
      return ZDK_TRACK_IDENTICAL;
    case inspect::TrackState::differ:
      return ZDK_TRACK_DIFFER;
    case inspect::TrackState::many:
      break;
  }
  return ZDK_TRACK_MANY;
}

}  // namespace
}  // namespace zdk::lib

using zdk::lib::Section;
using zdk::lib::section_of;

extern "C" {

// Ends the life of every string that the accessors lent from this report. A document from
// zdk_report_json is a separate copy and outlives it. Null is allowed, as delete ignores it.
void zdk_report_free(zdk_report* report) { delete report; }

int zdk_report_status(const zdk_report* report) {
  return report != nullptr ? report->status : ZDK_EINVAL;
}

// An empty string for a null report, so the answer can be printed unchecked; the accessors that
// take a part give NULL instead.
const char* zdk_report_error(const zdk_report* report) {
  return report != nullptr ? report->error.c_str() : "";
}

const char* zdk_report_file(const zdk_report* report) {
  return report != nullptr ? report->file.c_str() : "";
}

int zdk_report_json(const zdk_report* report, char** json) {
  // Cleared before the checks, so that a caller never finds an old pointer there after a failure.
  if (json != nullptr) *json = nullptr;
  if (report == nullptr || json == nullptr) return ZDK_EINVAL;
  // Making the document, on the first call, and copying it can both run out of memory. *json is
  // assigned only once both are done, so until then it stays null.
  return zdk::lib::guarded([&] {
    *json = zdk::lib::owned_copy(zdk::lib::document_of(*report));
    return ZDK_OK;
  });
}

// Counts the single images alone. The images together and the image written are reached by
// ZDK_TOGETHER and ZDK_WRITTEN, not by a number below this count.
size_t zdk_report_images(const zdk_report* report) {
  return report != nullptr ? report->images.size() : 0;
}

// Empty, not NULL, for the images together: that part exists, but together_part gives it no path.
const char* zdk_report_path(const zdk_report* report, size_t image) {
  const Section* part = section_of(report, image);
  return part != nullptr ? part->path.c_str() : nullptr;
}

int zdk_report_readable(const zdk_report* report, size_t image) {
  return zdk::lib::yes_no(section_of(report, image), &Section::readable);
}

// For the images together this is 0 whatever the images hold, since together_part leaves the
// default; damage has to be asked of each image.
int zdk_report_damaged(const zdk_report* report, size_t image) {
  return zdk::lib::yes_no(section_of(report, image), &Section::damaged);
}

int zdk_report_mergeable(const zdk_report* report, size_t image) {
  return zdk::lib::yes_no(section_of(report, image), &Section::mergeable);
}

int zdk_report_header(const zdk_report* report, size_t image, zdk_header* header) {
  const Section* part = section_of(report, image);
  if (part == nullptr || header == nullptr) return ZDK_EINVAL;
  // The part is there but has no header, as with the images together. ZDK_END tells this from a
  // wrong argument, and *header is left as it was.
  if (!part->header) return ZDK_END;
  *header = zdk_header{part->header->version, part->header->variant, part->header->track_count,
                       part->header->profile};
  return ZDK_OK;
}

int zdk_report_records(const zdk_report* report, size_t image, uint64_t* records) {
  const Section* part = section_of(report, image);
  if (part == nullptr || records == nullptr) return ZDK_EINVAL;
  *records = part->records;
  return ZDK_OK;
}

int zdk_report_damage(const zdk_report* report, size_t image, zdk_finding* damage) {
  const Section* part = section_of(report, image);
  if (part == nullptr || damage == nullptr) return ZDK_EINVAL;
  // No damage is an answer and not an error, so it has its own status; *damage is not written.
  if (!part->damage) return ZDK_END;
  zdk::lib::fill(*part->damage, *damage);
  return ZDK_OK;
}

// 0 means no notes or no such part; zdk_report_note tells neither apart, as both give ZDK_EINVAL.
size_t zdk_report_notes(const zdk_report* report, size_t image) {
  const Section* part = section_of(report, image);
  return part != nullptr ? part->notes.size() : 0;
}

int zdk_report_note(const zdk_report* report, size_t image, size_t note, zdk_finding* found) {
  const Section* part = section_of(report, image);
  // With 2 notes, 0 and 1 are taken and 2 is refused.
  if (part == nullptr || found == nullptr || note >= part->notes.size()) return ZDK_EINVAL;
  zdk::lib::fill(part->notes[note], *found);
  return ZDK_OK;
}

int zdk_report_side(const zdk_report* report, size_t image, unsigned side, zdk_side* found) {
  const Section* part = section_of(report, image);
  if (part == nullptr || found == nullptr || side >= zdk::SIDES) return ZDK_EINVAL;
  *found = part->sides[side];
  return ZDK_OK;
}

int zdk_report_track(const zdk_report* report, size_t image, unsigned side, unsigned track) {
  const zdk::inspect::TrackTally* tally = zdk::lib::tally_of(report, image, side, track);
  if (tally == nullptr) return ZDK_EINVAL;
  // section_of cannot give null here: tally_of has just found the same part in the same report.
  return zdk::lib::state_number(
      zdk::inspect::track_state(*tally, side, track, section_of(report, image)->images_together));
}

size_t zdk_report_copies(const zdk_report* report, size_t image, unsigned side, unsigned track) {
  const zdk::inspect::TrackTally* tally = zdk::lib::tally_of(report, image, side, track);
  return tally != nullptr ? tally->copies[side][track].size() : 0;
}

int zdk_report_copy(const zdk_report* report, size_t image, unsigned side, unsigned track,
                    size_t copy, zdk_copy* found) {
  const zdk::inspect::TrackTally* tally = zdk::lib::tally_of(report, image, side, track);
  if (tally == nullptr || found == nullptr || copy >= tally->copies[side][track].size()) {
    return ZDK_EINVAL;
  }
  // The place is an image and the record in it, so a copy found in the tally of the images
  // together can be traced to its image.
  const zdk::inspect::CopyPlace& place = tally->copies[side][track][copy].place;
  *found = zdk_copy{place.image, place.record};
  return ZDK_OK;
}

const char* zdk_report_verdict(const zdk_report* report, size_t image) {
  const Section* part = section_of(report, image);
  return part != nullptr ? part->verdict.c_str() : nullptr;
}

// NULL both where nothing was refused and where the part is missing; zdk_report_mergeable tells
// the two apart.
const char* zdk_report_refusal(const zdk_report* report, size_t image) {
  const Section* part = section_of(report, image);
  return part != nullptr ? zdk::lib::text_or_null(part->refusal) : nullptr;
}

const char* zdk_report_reread(const zdk_report* report, size_t image) {
  const Section* part = section_of(report, image);
  return part != nullptr ? part->reread.c_str() : nullptr;
}

// The next step belongs to the whole report and not to a part, so no image is asked for.
const char* zdk_report_next(const zdk_report* report) {
  return report != nullptr ? zdk::lib::text_or_null(report->next) : nullptr;
}

}  // extern "C"
