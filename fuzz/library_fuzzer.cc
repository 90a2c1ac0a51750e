// Arbitrary bytes as an image in memory, read through the C interface's
// zdk_open_memory and zdk_next, and by zdkinfo's inspector as zdkinfo reads
// it. No crash or leak, and the same findings: the same records with the
// same offsets, headers, CRC-32s and problems, and the damage that stops the
// reading in the same words.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "inspect/inspector.h"
#include "libzdk/include/zdk/zdk.h"

namespace {

// The bytes as a stream, for the inspector.
struct MemoryStream {
  MemoryStream(const std::uint8_t* data, std::size_t size)
      : stream(size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "rb")
                        : std::fopen("/dev/null", "rb")) {
    FUZZ_CHECK(stream != nullptr);
  }
  ~MemoryStream() { std::fclose(stream); }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* stream;
};

void check_record(const zdk_record& record, const zdk::inspect::RecordReport& expected) {
  FUZZ_CHECK(record.offset == expected.offset);
  FUZZ_CHECK(record.record_size == expected.header.record_size);
  FUZZ_CHECK(record.track == expected.header.track_number());
  FUZZ_CHECK(record.side == expected.header.side());
  FUZZ_CHECK(record.sectors == expected.header.sector_count);
  FUZZ_CHECK(record.flags == expected.header.track_flags);
  FUZZ_CHECK((record.packed != 0) == expected.header.packed());
  std::uint32_t crc = 0;
  FUZZ_CHECK((zdk_record_crc32(&record, &crc) == ZDK_OK) == expected.crc32.has_value());
  if (expected.crc32) FUZZ_CHECK(crc == *expected.crc32);
  FUZZ_CHECK((record.problem != nullptr) == expected.problem.has_value());
  if (expected.problem) FUZZ_CHECK(record.problem == expected.problem->text());
  if (record.data_size > 0) FUZZ_CHECK(record.data != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto buffers = std::make_unique<zdk::inspect::Buffers>();
  const MemoryStream bytes(data, size);
  const zdk::inspect::ImageReport expected = zdk::inspect::inspect_stream(
      bytes.stream, "image.zdk", *buffers, {.count_records_behind = true});

  zdk_image* image = nullptr;
  int status = zdk_open_memory(data, size, &image);
  FUZZ_CHECK(image != nullptr);
  std::size_t index = 0;
  zdk_record record;
  while (status == ZDK_OK && (status = zdk_next(image, &record)) == ZDK_OK) {
    FUZZ_CHECK(index < expected.records.size());
    check_record(record, expected.records[index++]);
  }
  FUZZ_CHECK(index == expected.records.size());
  FUZZ_CHECK((status == ZDK_END) == !expected.damage.has_value());
  if (expected.damage) FUZZ_CHECK(zdk_error(image) == expected.damage->text);
  FUZZ_CHECK(zdk_next(image, &record) == status);
  zdk_close(image);
  return 0;
}
