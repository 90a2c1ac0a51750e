/* libzdk: reading, checking and writing track-record disk images, and the
 * three programs' work (zdkinfo, zdkpick, zdkmerge) as calls.
 *
 * Every call returns a status: ZDK_OK (0) for success, a negative ZDK_E*
 * value for a failure, ZDK_END (1) where zdk_next has no record left. The
 * library keeps no state between calls beyond the handles and reports it
 * gives, prints nothing, reads no standard input, installs no signal
 * handler, never calls getopt and never ends the process. Each handle
 * belongs to one thread at a time; different handles may be used at once,
 * and the calls that do the programs' work run in many threads at once.
 *
 * The interface is C99 and C++ compatible. Its major version is the shared
 * library's soname (libzdk.so.0): within one major version a program built
 * against an older header runs with a newer library. */

#ifndef ZDK_ZDK_H
#define ZDK_ZDK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(ZDK_SHARED_BUILD)
#define ZDK_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(ZDK_STATIC)
#define ZDK_API __declspec(dllimport)
#elif defined(__GNUC__)
#define ZDK_API __attribute__((visibility("default")))
#else
#define ZDK_API
#endif

/* The interface's version: the major one changes with any change that a
 * program built against the previous header could notice, the minor one with
 * every addition. */
#define ZDK_VERSION_MAJOR 0
#define ZDK_VERSION_MINOR 3

/* Statuses. */
#define ZDK_OK 0
#define ZDK_END 1           /* zdk_next: no record left */
#define ZDK_EINVAL (-1)     /* a null handle or pointer, or a value out of range */
#define ZDK_ENOMEM (-2)     /* memory ran out */
#define ZDK_EIO (-3)        /* a file could not be opened, read or written */
#define ZDK_EDAMAGED (-4)   /* an image is damaged: its header or a record */
#define ZDK_EEXIST (-5)     /* the destination exists, and ZDK_REPLACE was not given */
#define ZDK_EREFUSED (-6)   /* the images do not make one image, as the program would refuse them */
#define ZDK_EUSAGE (-7)     /* the program does not take these options or names */
#define ZDK_EFAILED (-8)    /* the program's work failed (its exit status 2) */
#define ZDK_ECANCELLED (-9) /* the progress callback stopped the call; no file is left */

/* zdk_writer_create's flags; ZDK_REPLACE is zdk_merge's too. */
#define ZDK_REPLACE 0x1u /* an existing file of the name is replaced */
#define ZDK_PACK 0x2u    /* each record stored packed where that is smaller */

/* zdk_inspect's flags: zdkinfo --each, and zdkinfo --expect=N, each side
 * expected to hold tracks 0 to N-1 (N 1 to 128, above it ZDK_EINVAL; none: up
 * to the highest track present on each side). */
#define ZDK_EACH 0x1u
#define ZDK_TRACKS(n) (((unsigned)(n)&0xFFFFFFu) << 8)

/* zdk_pick_options' choices. */
#define ZDK_BOTH_SIDES (-1)
#define ZDK_PREFER_LAST 0
#define ZDK_PREFER_FIRST 1
#define ZDK_ORDER_READ 0
#define ZDK_ORDER_TRACK 1
#define ZDK_ORDER_SIDE 2

/* The record's track_flags bit for packed data. */
#define ZDK_FLAG_PACKED 0x8000u

/* An image open for reading, and an image being written: opaque. */
typedef struct zdk_image zdk_image;
typedef struct zdk_writer zdk_writer;

/* An image's file header. */
typedef struct zdk_header {
  unsigned version;     /* 3 */
  unsigned variant;     /* 1 is the one that zdkmerge merges */
  unsigned track_count; /* the records that the header counts */
  unsigned profile;     /* all sources of one merge agree on it */
} zdk_header;

/* A track record, as zdkinfo -j -l lists it (its CRC-32 by zdk_record_crc32),
 * with its data as zdkmerge writes them. */
typedef struct zdk_record {
  uint64_t offset;      /* where the record begins in the file */
  uint32_t record_size; /* as the file holds it, its 16-byte header included */
  unsigned track;       /* 0 to 127 */
  unsigned side;        /* 0 or 1 */
  unsigned sectors;
  unsigned flags;      /* as the file holds them; ZDK_FLAG_PACKED for packed data */
  int packed;          /* 1 for packed data, else 0 */
  const char* problem; /* what is wrong with the record, or NULL */
  /* The data as zdkmerge writes them (packed ones decoded), none for a record
   * with a problem. Valid until the next call on the image. */
  const unsigned char* data;
  size_t data_size;
  /* The record's header as zdkmerge writes it: a packed one plain, with the
   * decoded size. Its opaque bytes are kept by zdk_writer_add. */
  unsigned char header[16];
} zdk_record;

/* zdk_pick's options, as zdkpick takes them. zdk_pick_options_init sets
 * zdkpick's defaults. */
typedef struct zdk_pick_options {
  int side;           /* --side: 0 or 1; ZDK_BOTH_SIDES for both */
  const char* tracks; /* --tracks: a list such as "0-39,41"; NULL for every track */
  int prefer;         /* --prefer: ZDK_PREFER_LAST or ZDK_PREFER_FIRST */
  int all;            /* --all: every undamaged copy */
  int drop_damaged;   /* --drop-damaged */
  int order;          /* --order: ZDK_ORDER_READ, ZDK_ORDER_TRACK or ZDK_ORDER_SIDE */
  int salvage;        /* --salvage */
  int pack;           /* --pack */
  int dry_run;        /* --dry-run: nothing written */
  int force;          /* --force: an existing destination is replaced */
} zdk_pick_options;

/* The library's version, "0.3" and so on. */
ZDK_API const char* zdk_version(void);

/* The words for a status, "damaged image" and so on; never NULL. */
ZDK_API const char* zdk_status_text(int status);

/* Opens an image file, or an image in memory (the bytes must stay as they
 * are until zdk_close), and reads and checks its file header. On failure
 * *image is NULL where memory ran out or a pointer was null, and otherwise an
 * image whose zdk_error tells why, still to be closed. */
ZDK_API int zdk_open(const char* path, zdk_image** image);
ZDK_API int zdk_open_memory(const void* bytes, size_t size, zdk_image** image);

/* The image's file header. */
ZDK_API int zdk_header_of(const zdk_image* image, zdk_header* header);

/* The next record, in the order and with the findings of zdkinfo -j -l; then
 * ZDK_END. A damage that stops the reading is ZDK_EDAMAGED (or ZDK_EIO for a
 * read that failed), with zdk_error saying why; every later call gives the
 * same. What follows the counted records is judged from the file opened, or
 * the memory, never from the name again. */
ZDK_API int zdk_next(zdk_image* image, zdk_record* record);

/* The CRC-32 of the record's data as written (packed ones decoded), which
 * zdkinfo -j -l lists as crc32: taken only when asked, since it costs as much
 * as the reading. ZDK_EINVAL for a record with a problem, for which zdkinfo
 * lists none. While the record's data are valid. */
ZDK_API int zdk_record_crc32(const zdk_record* record, uint32_t* crc32);

/* The last problem found, in zdkinfo's words; "" where there is none. Valid
 * until the next call on the image. */
ZDK_API const char* zdk_error(const zdk_image* image);

/* Closes the image; NULL is let be. */
ZDK_API int zdk_close(zdk_image* image);

/* Starts an image at `path` with this profile (0 to 255); flags ZDK_REPLACE
 * and ZDK_PACK. The file is written beside its name and appears only at
 * zdk_writer_commit. ZDK_EINVAL for an empty path, and with ZDK_REPLACE for a
 * name that leads to something other than a regular file (a device, a pipe,
 * a folder), which is never replaced. */
ZDK_API int zdk_writer_create(const char* path, unsigned profile, unsigned flags,
                              zdk_writer** writer);

/* Adds a record: track, side, sectors and flags (ZDK_FLAG_PACKED aside) from
 * the record's fields, the opaque bytes from its header, the data from data
 * and data_size (at most 131056 bytes); at most 255 records (ZDK_EINVAL).
 * A record with a problem has no data and is refused (ZDK_EDAMAGED), with
 * its side, track and problem in zdk_writer_error: nothing is added, and
 * the writer takes the next record. */
ZDK_API int zdk_writer_add(zdk_writer* writer, const zdk_record* record);

/* Which record zdk_writer_add refused last as damaged, and its problem;
 * "" where it refused none. Valid until the next call on the writer. */
ZDK_API const char* zdk_writer_error(const zdk_writer* writer);

/* Writes the file header, syncs and renames the file to its name: it appears
 * whole or not at all. Without ZDK_REPLACE a file of that name, one that took
 * the name after zdk_writer_create too, is never replaced (ZDK_EEXIST).
 * Releases the writer, whatever it gives. */
ZDK_API int zdk_writer_commit(zdk_writer* writer);

/* Removes what was written and releases the writer; NULL is let be. */
ZDK_API int zdk_writer_abandon(zdk_writer* writer);

/* What zdkinfo -j prints for these files (flags ZDK_EACH and ZDK_TRACKS(n)),
 * as *json, to be given to zdk_free; the status is zdkinfo's outcome, as
 * zdk_inspect_report gives it (ZDK_OK, ZDK_EIO, ZDK_EDAMAGED, ZDK_EREFUSED).
 * *json is set wherever zdkinfo prints its document, also when the outcome is
 * a failure, and is NULL otherwise. */
ZDK_API int zdk_inspect(const char* const* paths, size_t count, unsigned flags, char** json);

/* Sets zdkpick's defaults: both sides, every track, the last copy, read order,
 * nothing else. */
ZDK_API int zdk_pick_options_init(zdk_pick_options* options);

/* What zdkpick -j does with these sources, destination and options (NULL for
 * the defaults), with its JSON report as *json; the status is its outcome, as
 * zdk_pick_report gives it. */
ZDK_API int zdk_pick(const char* const* sources, size_t count, const char* destination,
                     const zdk_pick_options* options, char** json);

/* What zdkmerge -b does (with ZDK_REPLACE, zdkmerge -b -o), with a JSON
 * document of the sources' record counts as the merge read their headers
 * (null for a source it did not reach) and the result's, the program's
 * message and the file that a failure stopped at ("file", a source or the
 * destination as given) as *json; the status is its outcome, as
 * zdk_merge_report gives it. */
ZDK_API int zdk_merge(const char* const* sources, size_t count, const char* destination,
                      unsigned flags, char** json);

/* Frees a document that zdk_inspect, zdk_pick, zdk_merge or zdk_report_json
 * gave; NULL is let be. */
ZDK_API void zdk_free(char* json);

/* Reports (since 0.3): what zdk_inspect_report, zdk_pick_report and
 * zdk_merge_report find and do, read through the accessors below. */
typedef struct zdk_report zdk_report;

/* Called as a call goes on, on the thread that made it: `done` of `total`
 * steps (0 where the total is not known), the file worked on. A nonzero
 * return stops the call: ZDK_ECANCELLED, and no file is left behind. */
typedef int (*zdk_progress)(void* user, uint64_t done, uint64_t total, const char* file);

/* zdk_inspect_report's options; zdk_inspect_options_init sets zdkinfo's
 * defaults. */
typedef struct zdk_inspect_options {
  int each;                 /* --each: every image judged on its own */
  unsigned expected_tracks; /* --expect=N: 1 to 128; 0 up to each side's highest track */
  unsigned jobs;            /* images inspected at once; 0 one a processor */
  int checksums;            /* each record's CRC-32, which tells copies apart */
} zdk_inspect_options;

/* zdk_merge_report's options; zdk_merge_options_init sets zdkmerge's. */
typedef struct zdk_merge_options {
  int replace; /* -o: an existing destination is replaced */
} zdk_merge_options;

/* Sets --each off, no expected tracks, one thread a processor, checksums on. */
ZDK_API int zdk_inspect_options_init(zdk_inspect_options* options);
/* Sets replace off. */
ZDK_API int zdk_merge_options_init(zdk_merge_options* options);

/* What zdkinfo finds in these files (options NULL for the defaults), as
 * *report; the status is its outcome: ZDK_OK, ZDK_EIO (a file that cannot
 * be opened or read), ZDK_EDAMAGED, ZDK_EREFUSED, ZDK_ECANCELLED. progress
 * (or NULL) is told of each image done. *report is set wherever the call
 * ran, also when the outcome is a failure, and is NULL otherwise (ZDK_EINVAL,
 * ZDK_ENOMEM). */
ZDK_API int zdk_inspect_report(const char* const* paths, size_t count,
                               const zdk_inspect_options* options, zdk_progress progress,
                               void* user, zdk_report** report);

/* What zdkpick does with these sources, destination and options (NULL for
 * the defaults), as *report; the status is its outcome: ZDK_OK, ZDK_EIO,
 * ZDK_EDAMAGED, ZDK_EEXIST (DEST exists, without force), ZDK_EREFUSED,
 * ZDK_EFAILED, ZDK_ECANCELLED. *report as for zdk_inspect_report. */
ZDK_API int zdk_pick_report(const char* const* sources, size_t count, const char* destination,
                            const zdk_pick_options* options, zdk_progress progress, void* user,
                            zdk_report** report);

/* What zdkmerge -b does (with replace, -b -o), as *report; the status is its
 * outcome: ZDK_OK, ZDK_EIO, ZDK_EDAMAGED, ZDK_EEXIST, ZDK_EREFUSED (sources
 * that do not go together, or a destination that is a source), ZDK_EUSAGE
 * (fewer than one source), ZDK_EFAILED, ZDK_ECANCELLED. *report as for
 * zdk_inspect_report. */
ZDK_API int zdk_merge_report(const char* const* sources, size_t count, const char* destination,
                             const zdk_merge_options* options, zdk_progress progress, void* user,
                             zdk_report** report);

/* Frees a report; NULL is let be. */
ZDK_API void zdk_report_free(zdk_report* report);

/* The status the call that made the report returned, the words of the fault
 * that stopped it ("" where none) and the file it stopped at, as given (""
 * where none). */
ZDK_API int zdk_report_status(const zdk_report* report);
ZDK_API const char* zdk_report_error(const zdk_report* report);
ZDK_API const char* zdk_report_file(const zdk_report* report);

/* The program's JSON document, byte for byte: zdkinfo -j's, zdkpick -j's, or
 * zdk_merge's; to be given to zdk_free. */
ZDK_API int zdk_report_json(const zdk_report* report, char** json);

/* The parts of a report that the accessors below take: the images (the
 * sources of a pick or a merge) 0 to zdk_report_images() - 1, the images
 * together (an inspection of two or more, not each) and the image written
 * (a pick's or a merge's; a dry run's, what would be). */
#define ZDK_TOGETHER ((size_t)-1)
#define ZDK_WRITTEN ((size_t)-2)

ZDK_API size_t zdk_report_images(const zdk_report* report);

/* An image's name as given (bytes that are not UTF-8 replaced); NULL for a
 * part that the report has not. */
ZDK_API const char* zdk_report_path(const zdk_report* report, size_t image);

/* 1 or 0; ZDK_EINVAL for a part the report has not. An image that could not
 * be read is damaged too. */
ZDK_API int zdk_report_readable(const zdk_report* report, size_t image);
ZDK_API int zdk_report_damaged(const zdk_report* report, size_t image);
ZDK_API int zdk_report_mergeable(const zdk_report* report, size_t image);

/* The image's file header; ZDK_END where none was read. */
ZDK_API int zdk_report_header(const zdk_report* report, size_t image, zdk_header* header);

/* The records read from the part, or written. */
ZDK_API int zdk_report_records(const zdk_report* report, size_t image, uint64_t* records);

/* Where something was found in an image: the offset, the record (-1 where it
 * is no record's) and the words. The text is the report's. */
typedef struct zdk_finding {
  uint64_t offset;
  long record;
  const char* text;
} zdk_finding;

/* What stopped the reading of an image; ZDK_END where nothing did. */
ZDK_API int zdk_report_damage(const zdk_report* report, size_t image, zdk_finding* damage);
/* The image's notes, 0 to zdk_report_notes() - 1. */
ZDK_API size_t zdk_report_notes(const zdk_report* report, size_t image);
ZDK_API int zdk_report_note(const zdk_report* report, size_t image, size_t note,
                            zdk_finding* found);

/* A side's records and its lowest and highest track (-1 where it has none). */
typedef struct zdk_side {
  unsigned records;
  int lowest;
  int highest;
} zdk_side;
ZDK_API int zdk_report_side(const zdk_report* report, size_t image, unsigned side, zdk_side* found);

/* A track's state, as zdkinfo's map shows it. */
#define ZDK_TRACK_MISSING 0     /* no record */
#define ZDK_TRACK_PRESENT 1     /* one sound copy */
#define ZDK_TRACK_DAMAGED 2     /* a damaged copy, and no sound one to take for it */
#define ZDK_TRACK_RECOVERABLE 3 /* images together: a damaged copy beside a sound one */
#define ZDK_TRACK_IDENTICAL 4   /* two copies, the same */
#define ZDK_TRACK_DIFFER 5      /* two copies that differ, or whose data are not known */
#define ZDK_TRACK_MANY 6        /* more than two copies */

/* The state of a side's track (0 to 127) in a part; ZDK_EINVAL out of range. */
ZDK_API int zdk_report_track(const zdk_report* report, size_t image, unsigned side, unsigned track);

/* Where a copy of a track is: the image, and its record there. */
typedef struct zdk_copy {
  unsigned image;
  unsigned record;
} zdk_copy;

/* The copies of a track, where the part knows them, 0 to
 * zdk_report_copies() - 1. */
ZDK_API size_t zdk_report_copies(const zdk_report* report, size_t image, unsigned side,
                                 unsigned track);
ZDK_API int zdk_report_copy(const zdk_report* report, size_t image, unsigned side, unsigned track,
                            size_t copy, zdk_copy* found);

/* In zdkinfo's words: the verdict ("sound: zdkmerge can merge it", "zdkmerge
 * would merge them", ...); why zdkmerge would refuse it or them (NULL where
 * it would not); the tracks to read again ("side 0 tracks 12-14; side 1
 * track 3", "" for none); and the next step ("zdkpick a.zdk b.zdk DEST makes
 * one whole image", NULL where there is none). NULL for a part that the
 * report has not. */
ZDK_API const char* zdk_report_verdict(const zdk_report* report, size_t image);
ZDK_API const char* zdk_report_refusal(const zdk_report* report, size_t image);
ZDK_API const char* zdk_report_reread(const zdk_report* report, size_t image);
ZDK_API const char* zdk_report_next(const zdk_report* report);

#ifdef __cplusplus
}
#endif

#endif
