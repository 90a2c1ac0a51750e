#include "pick/sources.h"

#include <algorithm>
#include <cerrno>

#include "merge/source_rule.h"

namespace zdk::pick {
namespace {

Fault no_temporary_copy(const Source& source) {
  return system_fault(FaultCode::failed, source.name, "cannot make a temporary copy");
}

// A source whose reading failed could not be read; any other stop is its
// damage.
FaultCode damage_code(const inspect::ImageReport& report) {
  return report.readable ? FaultCode::damaged : FaultCode::cannot_open;
}

// The header that a stream begins with, checked as its inspection would
// check it, before anything is copied: a stream that is no image, such as
// an endless one of zeros, is not copied at all.
std::optional<Fault> read_stream_header(const Source& source, std::FILE* stream,
                                        ImageHeaderBytes& bytes) {
  if (!read_exact(stream, bytes.data(), bytes.size())) {
    if (std::ferror(stream)) return read_failed(source);
    return fault_of(FaultCode::damaged, source.name,
                    header_fault_text(HeaderFault::truncated, ImageHeader{}));
  }
  const ImageHeader header = decode_image_header(bytes.data());
  const HeaderFault fault = image_header_fault(header);
  if (fault == HeaderFault::bad_magic || fault == HeaderFault::bad_version) {
    return fault_of(FaultCode::damaged, source.name, header_fault_text(fault, header));
  }
  return std::nullopt;
}

// A pipe or a device is copied into a temporary file, read from there and
// copied from there: it cannot be read twice. As it may never end, no more
// of it is copied than an image can reach.
std::optional<Fault> spool(Source& source, std::FILE* stream, inspect::Buffers& buffers) {
  ImageHeaderBytes header{};
  if (std::optional<Fault> fault = read_stream_header(source, stream, header)) return fault;
  source.spool.reset(platform::create_temporary_file());
  if (!source.spool || !write_exact(source.spool.get(), header.data(), header.size())) {
    return no_temporary_copy(source);
  }
  std::uint64_t room = MAX_IMAGE_SIZE - IMAGE_HEADER_SIZE;
  std::size_t got = 0;
  while (room > 0 &&
         (got = std::fread(buffers.scratch.data(), 1,
                           std::min<std::uint64_t>(room, buffers.scratch.size()), stream)) > 0) {
    if (std::fwrite(buffers.scratch.data(), 1, got, source.spool.get()) != got) {
      return no_temporary_copy(source);
    }
    room -= got;
  }
  source.goes_on = room == 0 && std::fgetc(stream) != EOF;
  if (std::ferror(stream)) return read_failed(source);
  if (std::fflush(source.spool.get()) != 0 || !platform::seek_to(source.spool.get(), 0)) {
    return no_temporary_copy(source);
  }
  return std::nullopt;
}

// Opens the source and stamps the file that is read: the source itself, or
// its temporary copy. Standard input is always copied, even from a file: no
// name opens it again.
std::optional<Fault> open_source(Source& source, std::FILE* standard_input,
                                 platform::FilePtr& stream, inspect::Buffers& buffers) {
  const bool is_standard_input = reads_standard_input(source.name, standard_input);
  std::FILE* input = standard_input;
  if (is_standard_input) {
    platform::use_binary_mode(standard_input);
  } else {
    stream.reset(platform::open_file(source.name.c_str(), "rb"));
    if (!stream) return system_fault(FaultCode::cannot_open, source.name, "cannot open");
    input = stream.get();
  }
  std::optional<platform::FileStamp> stamp;
  if (!is_standard_input) stamp = platform::stamp_of(input);
  if (!stamp) {
    if (std::optional<Fault> fault = spool(source, input, buffers)) return fault;
    stamp = platform::stamp_of(source.spool.get());
    if (!stamp) return no_temporary_copy(source);
  }
  source.stamp = *stamp;
  return std::nullopt;
}

std::string where(const inspect::Damage& damage) {
  return damage.record ? "record " + std::to_string(*damage.record) + " at offset " +
                             std::to_string(damage.offset)
                       : "at offset " + std::to_string(damage.offset);
}

// The merge's rule for a source, without its limits on the records. A
// salvaged leftover whose header counts none carries no profile of its own.
std::optional<Fault> judge(const inspect::ImageReport& report, bool salvage, Source& source,
                           Sources& sources) {
  if (!report.header || (report.damage && !report.damage->record)) {
    return fault_of(damage_code(report), source.name, report.damage->text);
  }
  const ImageHeader& header = *report.header;
  const bool leftover = salvage && header.track_count == 0;
  MergeSoFar so_far;
  if (sources.profile_set && !leftover) so_far.first_profile = sources.profile;
  switch (judge_source(image_header_fault(header), header, so_far, RecordLimits::none)) {
    case SourceVerdict::accepted:
    case SourceVerdict::too_many_records:
    case SourceVerdict::total_too_large:
      break;
    case SourceVerdict::header_refused:
      return fault_of(damage_code(report), source.name,
                      report.damage ? report.damage->text : "not an image");
    case SourceVerdict::profile_differs:
      return fault_of(FaultCode::refused, source.name,
                      "profile " + std::to_string(header.profile) +
                          " differs from the first source's (" + std::to_string(sources.profile) +
                          ")");
    case SourceVerdict::variant_refused:
      return fault_of(FaultCode::refused, source.name,
                      "variant " + std::to_string(header.variant) + " (only variant " +
                          std::to_string(IMAGE_VARIANT) + " is taken)");
  }
  if (!report.readable) {
    return fault_of(FaultCode::cannot_open, source.name,
                    where(*report.damage) + ": " + report.damage->text);
  }
  if (report.damage) {
    if (!salvage) {
      return fault_of(FaultCode::damaged, source.name,
                      "damaged: " + where(*report.damage) + ": " + report.damage->text +
                          " (--salvage takes the records before it)");
    }
    source.cut_short = where(*report.damage) + ": " + report.damage->text;
  }
  if (!leftover && !sources.profile_set) {
    sources.profile = header.profile;
    sources.profile_set = true;
  }
  return std::nullopt;
}

// Keeps what is needed of a record of the source being read, and hands it on.
void take_record(const inspect::RecordReport& record, Source& source, Sources& sources,
                 const TakeRecord& take) {
  if (!is_taken(record)) return;
  const NumberedRecord copy{sources.records_read,
                            {record.offset, record.header,
                             static_cast<std::uint32_t>(sources.sources.size() - 1), record.index}};
  if (record.problem) sources.problems.push_back({copy, record.problem->cause()});
  if (sources.keep_every_record) sources.records.push_back(copy.record);
  ++sources.records_read;
  ++source.records;
  take(copy, record.problem.has_value());
}

// A source that is refused, or whose reading was stopped, gives no records:
// those taken from it as it was read, the last ones, are let go.
void forget_records(Source& source, Sources& sources) {
  sources.records_read -= source.records;
  if (sources.keep_every_record) sources.records.resize(sources.records_read);
  std::erase_if(sources.problems, [&](const Problem& problem) {
    return problem.copy.number >= sources.records_read;
  });
  source.records = 0;
}

}  // namespace

Fault fault_of(FaultCode code, const std::string& name, const std::string& reason) {
  Fault fault = make_fault(code, name + ": " + reason);
  fault.file = name;
  fault.reason = reason;
  return fault;
}

Fault system_fault(FaultCode code, const std::string& name, const char* what, int error) {
  Fault fault = make_fault(code, name + ": " + platform::system_error_text(what, error));
  fault.file = name;
  fault.system_error = error;
  return fault;
}

const std::string* Sources::problem_of(std::size_t number) const {
  const auto found = std::ranges::lower_bound(
      problems, number, {}, [](const Problem& problem) { return problem.copy.number; });
  return found != problems.end() && found->copy.number == number ? &found->text : nullptr;
}

std::optional<Fault> read_sources(std::span<const std::string> names, const ReadChoice& choice,
                                  inspect::Buffers& buffers, Sources& sources) {
  for (const std::string& name : names) {
    if (choice.cancelled()) return cancelled_fault();
    Source& source = sources.sources.emplace_back();
    source.name = name;
    source.first = sources.records_read;
    // The records are kept here as they are read, not in the report: a
    // salvage takes any number.
    const inspect::ReadOptions options{.plain_data = false,
                                       .salvage = choice.salvage,
                                       .checksums = false,
                                       .take_record =
                                           [&](const inspect::RecordReport& record) {
                                             take_record(record, source, sources, choice.take);
                                           },
                                       .stop = choice.cancelled};
    platform::FilePtr opened;
    if (std::optional<Fault> fault = open_source(source, choice.standard_input, opened, buffers)) {
      return fault;
    }
    std::FILE* stream = source.spool ? source.spool.get() : opened.get();
    const inspect::ImageReport report = inspect::inspect_stream(stream, name, buffers, options);
    if (choice.cancelled()) {
      forget_records(source, sources);
      return cancelled_fault();
    }
    source.size = report.size.value_or(0);
    if (report.header) source.header = *report.header;
    if (std::optional<Fault> fault = judge(report, choice.salvage, source, sources)) {
      forget_records(source, sources);
      return fault;
    }
    source.salvaged = report.salvaged;
    source.tally = report.tally;
    if (std::optional<Fault> fault = check_unchanged(source, stream)) return fault;
    choice.source_done(source);
  }
  return std::nullopt;
}

std::optional<Fault> reopen_source(const Source& source, platform::FilePtr& stream) {
  stream.reset(platform::open_file(source.name.c_str(), "rb"));
  if (!stream) return system_fault(FaultCode::cannot_open, source.name, "cannot open again");
  return check_unchanged(source, stream.get());
}

std::optional<Fault> check_unchanged(const Source& source, std::FILE* stream) {
  if (platform::stamp_of(stream) == source.stamp) return std::nullopt;
  return source_changed(source);
}

Fault source_changed(const Source& source) {
  return fault_of(FaultCode::failed, source.name, "changed while it was read");
}

Fault read_failed(const Source& source, int error) {
  return system_fault(FaultCode::cannot_open, source.name, "read failed", error);
}

}  // namespace zdk::pick
