/* Lists the track records of images through libzdk, one line a record:
 *
 *   cc zdk_records.c $(pkg-config --cflags --libs zdk) -o zdk_records
 *   ./zdk_records side0.zdk
 *
 * Exit status 0 when every image was read to its end, 2 otherwise. */

#include <stdio.h>
#include <zdk/zdk.h>

/* Prints the records of one image; 0, or the failing status. */
static int list_records(const char* path) {
  zdk_image* image = NULL;
  int status = zdk_open(path, &image);
  zdk_header header;
  if (status == ZDK_OK) status = zdk_header_of(image, &header);
  if (status == ZDK_OK) {
    printf("%s: profile %u, %u records\n", path, header.profile, header.track_count);
  }
  zdk_record record;
  while (status == ZDK_OK && (status = zdk_next(image, &record)) == ZDK_OK) {
    printf("  side %u track %3u  %2u sectors  %6zu bytes  crc32 ", record.side, record.track,
           record.sectors, record.data_size);
    uint32_t crc32;
    if (zdk_record_crc32(&record, &crc32) == ZDK_OK) {
      printf("%08lx\n", (unsigned long)crc32);
    } else {
      printf("none: %s\n", record.problem);
    }
  }
  if (status != ZDK_END) {
    fprintf(stderr, "%s: %s: %s\n", path, zdk_status_text(status),
            image != NULL ? zdk_error(image) : "");
  }
  zdk_close(image);
  return status == ZDK_END ? 0 : status;
}

int main(int argc, char** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) failed |= list_records(argv[i]) != 0;
  return failed ? 2 : 0;
}
