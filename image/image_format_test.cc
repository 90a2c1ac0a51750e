/*
 * Pins the byte layout and the checks of the image and track headers, and the little-endian
 * helpers beneath them. Most expected bytes are spelled out by hand, so a mistake made alike in
 * encoding and decoding would still show. ByteStream puts given bytes behind a FILE*, which lets
 * the stream functions be run on chosen contents.
 */
#include "image/image_format.h"

#include <cstdio>
#include <vector>

#include "gtest/gtest.h"
#include "image/byte_order.h"
#include "testing/captured_stream.h"

namespace zdk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A stream that reads the given bytes.
struct ByteStream {
  explicit ByteStream(const Bytes& bytes) : file(stream.get()) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Goes back to the start so that reads see the bytes just written; C also requires a
    // reposition or flush between writing and reading one stream.
    std::rewind(file);
  }

  Bytes contents() const {
    std::rewind(file);
    Bytes bytes;
    // c stays an int so that a 0xFF byte is not taken for EOF.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
      bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return bytes;
  }
  // Has to stay declared before file, whose initialiser calls stream.get(): members are
  // initialised in declaration order.
  const test::CapturedStream stream;
  std::FILE* file;
};

// The reserved bytes 8-9 and 12-15 are nonzero, which shows whether decoding skips them, and the
// track count sits at its limit of 168.
const Bytes SOUND_HEADER = {'R', 'S', 'Y', 0, 3, 0, 1, 0, 0xAA, 0xBB, 168, 0x42, 1, 2, 3, 4};

TEST(ByteOrder, FieldsAreLittleEndian) {
  std::uint8_t bytes[4] = {};
  store_le32(bytes, 0x12345678);
  EXPECT_EQ(bytes[0], 0x78);
  EXPECT_EQ(bytes[3], 0x12);
  EXPECT_EQ(load_le32(bytes), 0x12345678u);
  store_le16(bytes, 0xBEEF);
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(load_le16(bytes), 0xBEEF);
}

TEST(ImageHeader, DecodesEveryFieldAndIgnoresTheReservedOnes) {
  const ImageHeader header = decode_image_header(SOUND_HEADER.data());
  EXPECT_EQ(header.magic, IMAGE_MAGIC);
  EXPECT_EQ(header.version, 3);
  EXPECT_EQ(header.variant, 1);
  EXPECT_EQ(header.track_count, 168);
  EXPECT_EQ(header.profile, 0x42);
  const ImageHeaderBytes encoded = encode_image_header(header);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.end()),
            Bytes({'R', 'S', 'Y', 0, 3, 0, 1, 0, 0, 0, 168, 0x42, 0, 0, 0, 0}));
}

TEST(ImageHeader, ChecksMagicVersionAndTrackCountInThatOrder) {
  struct Case {
    std::size_t offset;
    std::uint8_t value;
    HeaderFault fault;
  };
  // Each case changes one byte of the sound header. Offset 5 is the version's high byte, so a 1
  // there makes 0x0103, or 259, which a check of the low byte alone would accept.
  const Case cases[] = {
      {10, 168, HeaderFault::none},     {10, 169, HeaderFault::too_many_tracks},
      {10, 0, HeaderFault::none},       {4, 2, HeaderFault::bad_version},
      {4, 4, HeaderFault::bad_version}, {5, 1, HeaderFault::bad_version},
      {3, 1, HeaderFault::bad_magic},   {0, 'r', HeaderFault::bad_magic},
      {6, 7, HeaderFault::none},  // variant is the merge's to check
  };
  for (const Case& c : cases) {
    Bytes bytes = SOUND_HEADER;
    bytes[c.offset] = c.value;
    ByteStream stream(bytes);
    ImageHeader header;
    EXPECT_EQ(read_image_header(stream.file, header), c.fault)
        << "offset " << c.offset << " value " << int{c.value};
  }
  Bytes everything_wrong = SOUND_HEADER;
  everything_wrong[0] = 0;
  everything_wrong[4] = 9;
  everything_wrong[10] = 200;
  EXPECT_EQ(image_header_fault(decode_image_header(everything_wrong.data())),
            HeaderFault::bad_magic);
  // With the magic mended, the version is reported next, though the track count of 200 is too high
  // as well.
  everything_wrong[0] = 'R';
  EXPECT_EQ(image_header_fault(decode_image_header(everything_wrong.data())),
            HeaderFault::bad_version);
}

TEST(ImageHeader, AShortFileIsTruncated) {
  ByteStream stream(Bytes(SOUND_HEADER.begin(), SOUND_HEADER.begin() + 15));
  ImageHeader header;
  EXPECT_EQ(read_image_header(stream.file, header), HeaderFault::truncated);
}

TEST(ImageHeader, WritesMagicAndVersionWhateverTheCallerHeld) {
  ImageHeader header;
  header.magic = 0x11111111;
  header.version = 9;
  header.variant = 1;
  header.track_count = 12;
  header.profile = 5;
  ByteStream stream({});
  ASSERT_TRUE(write_image_header(stream.file, header));
  EXPECT_EQ(header.magic, IMAGE_MAGIC);
  EXPECT_EQ(stream.contents(), Bytes({'R', 'S', 'Y', 0, 3, 0, 1, 0, 0, 0, 12, 5, 0, 0, 0, 0}));
}

TEST(ImageHeader, FaultTextsNameTheCause) {
  ImageHeader header;
  // 260 is 0x0104, so a text made from the low byte alone would say 4.
  header.version = 260;
  header.track_count = 200;
  EXPECT_EQ(header_fault_text(HeaderFault::bad_version, header), "unsupported version 260");
  EXPECT_EQ(header_fault_text(HeaderFault::too_many_tracks, header),
            "too many tracks (200, at most 168)");
}

TEST(TrackRecordHeader, RoundTripsEveryByte) {
  Bytes bytes(16);
  // Sixteen different values, 0xF0 to 0xFF, so a field read from the wrong offset cannot match.
  // Track id 0xFE splits into side 1 and track 0x7E.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
  const TrackRecordHeader header = decode_track_header(bytes.data());
  EXPECT_EQ(header.record_size, 0xF3F2F1F0u);
  EXPECT_EQ(header.sector_count, 0xF9F8);
  EXPECT_EQ(header.track_flags, 0xFBFA);
  EXPECT_TRUE(header.packed());
  EXPECT_EQ(header.track_id, 0xFE);
  EXPECT_EQ(header.track_number(), 0x7Eu);
  EXPECT_EQ(header.side(), 1u);
  Bytes encoded(16);
  encode_track_header(header, encoded.data());
  EXPECT_EQ(encoded, bytes);
}

}  // namespace
}  // namespace zdk
