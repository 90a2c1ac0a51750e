// Writes a copy of an image with each record stored packed where that is
// smaller, through libzdk; the copy appears whole or not at all. A record
// whose data do not decode is left out.
//
//   pack_image SOURCE DEST

#include <zdk/zdk.h>

#include <cstdio>
#include <memory>

namespace {

// The handles, closed or abandoned whatever happens.
struct ImageCloser {
  void operator()(zdk_image* image) const { zdk_close(image); }
};
struct WriterAbandoner {
  void operator()(zdk_writer* writer) const { zdk_writer_abandon(writer); }
};
using Image = std::unique_ptr<zdk_image, ImageCloser>;
using Writer = std::unique_ptr<zdk_writer, WriterAbandoner>;

int fail(const char* path, int status, const char* why) {
  std::fprintf(stderr, "pack_image: %s: %s%s%s\n", path, zdk_status_text(status),
               why[0] != '\0' ? ": " : "", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: pack_image SOURCE DEST\n", stderr);
    return 1;
  }
  zdk_image* opened = nullptr;
  const int status = zdk_open(argv[1], &opened);
  const Image image(opened);
  if (status != ZDK_OK) return fail(argv[1], status, zdk_error(image.get()));
  zdk_header header{};
  zdk_header_of(image.get(), &header);

  zdk_writer* created = nullptr;
  if (const int made = zdk_writer_create(argv[2], header.profile, ZDK_PACK, &created);
      made != ZDK_OK) {
    return fail(argv[2], made, "");
  }
  Writer writer(created);
  zdk_record record;
  int read = ZDK_OK;
  unsigned records = 0;
  while ((read = zdk_next(image.get(), &record)) == ZDK_OK) {
    if (record.problem != nullptr) continue;
    if (const int added = zdk_writer_add(writer.get(), &record); added != ZDK_OK) {
      return fail(argv[2], added, "");
    }
    ++records;
  }
  if (read != ZDK_END) return fail(argv[1], read, zdk_error(image.get()));
  if (const int committed = zdk_writer_commit(writer.release()); committed != ZDK_OK) {
    return fail(argv[2], committed, "");
  }
  std::printf("%s: %u records written\n", argv[2], records);
  return 0;
}
