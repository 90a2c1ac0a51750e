/* Reads every record of each image through libzdk's zdk_next, as a program
 * built on the library would, and prints nothing: what merge_bench times
 * against zdkinfo --each -q over the same files. Exit status 0 when every
 * image was read to its end, 2 otherwise.
 *   library_records IMAGE... */

#include <zdk/zdk.h>

static int read_records(const char* path) {
  zdk_image* image = NULL;
  int status = zdk_open(path, &image);
  zdk_record record;
  while (status == ZDK_OK) status = zdk_next(image, &record);
  zdk_close(image);
  return status == ZDK_END ? 0 : 2;
}

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) status |= read_records(argv[i]);
  return status;
}
