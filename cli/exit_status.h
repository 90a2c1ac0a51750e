#pragma once

// The exit statuses of the three programs, in one table. 0 and 1 mean the
// same to each; 2 and 3 are each program's own, as its help and manual page
// tell:
//
//   status  zdkmerge           zdkinfo                    zdkpick
//   0       merged, or -D      every image sound and      written (with --dry-run:
//                              mergeable, together too    would be)
//   1       usage error        usage error                usage error
//   2       any failure while  an image is damaged or     a source cannot be read or
//           merging            cannot be read             is damaged; DEST cannot be
//                                                         written
//   3       (none)             sound, but zdkmerge would  the sources or the result do
//                              refuse them                not make one image
//
// A program that cannot be set up, runs out of memory or cannot write its
// report ends with 2.

namespace zdk {

inline constexpr int STATUS_OK = 0;
inline constexpr int STATUS_USAGE = 1;
inline constexpr int STATUS_FAILED = 2;
inline constexpr int STATUS_REFUSED = 3;

namespace info {
inline constexpr int STATUS_SOUND = STATUS_OK;
inline constexpr int STATUS_DAMAGED = STATUS_FAILED;
inline constexpr int STATUS_UNMERGEABLE = STATUS_REFUSED;
}  // namespace info

namespace pick {
inline constexpr int STATUS_INCOMPATIBLE = STATUS_REFUSED;
}  // namespace pick

}  // namespace zdk
