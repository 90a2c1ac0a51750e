#pragma once

// The image file that a run writes, owned from its making to its end: the
// stream, the name it was given, which file it is and, where it replaces
// one, the replacement.
//
// Its states:
//
//   none --create_new--------> open, a new file under the name
//   none --open_to_overwrite-> open in place (a device, a pipe, or a file that
//                                this call made), or
//                              open beside (a new file beside the regular file
//                                that the name leads to)
//   none --create_beside-----> open beside
//
// and from any of the three open states:
//
//   open --commit------------> committed: closed, every byte flushed; a file
//                                beside is put on the disk first and then
//                                takes the name: over the file there, or
//                                only where no file has taken it meanwhile
//   open --abandon-----------> abandoned: a new file or one written in place
//                                keeps what was written; a file beside is
//                                removed, and the name left as it was
//   open --withdraw----------> abandoned, and a file that this run made (new,
//                                or made by open_to_overwrite) removed too,
//                                where its name still leads to it
//
// A commit that fails leaves it abandoned. Committed and abandoned are final
// for a run: no stream, and abandon and withdraw do nothing. One that fails
// to open stays none.

#include <cstdio>
#include <optional>
#include <span>

#include "image/image_format.h"
#include "merge/face_streams.h"
#include "merge/merge_fault.h"
#include "merge/stream_buffer.h"
#include "platform/files.h"
#include "platform/replacement.h"

namespace zdk {

// The step of create_beside that failed; errno tells why.
enum class BesideFault {
  none,
  open_existing,  // the file that the name leads to cannot be opened
  find_target,    // where the name leads cannot be told for certain
  create_replacement,
};

// Refuses a file that the face's output or error stream writes into
// (destination_is_output, destination_is_error): the image and the face's
// own lines must never be written into one file.
MergeOutcome check_not_face_streams(const FaceStreams& streams, const platform::FileIdentity& file,
                                    const char* path);

class Destination {
 public:
  Destination() = default;
  ~Destination() { abandon(); }
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  // Creates the file exclusively, so that an existing path of any kind is
  // refused (destination_exists) and left untouched.
  MergeOutcome create_new(const char* path);

  // Opens the file without truncation and checks it first: it must not be a
  // source, nor the face's output or error stream. A device or a pipe is
  // written in place; an existing regular file only by a whole image written
  // beside it, and where no such file can be made, the old one is left as it
  // is.
  MergeOutcome open_to_overwrite(const char* path, std::span<const char* const> sources,
                                 const FaceStreams& face_streams);

  // Creates a new file named `prefix` and a random part beside `path`. With
  // `replace_existing`, beside the file that the name's links lead to, whose
  // permissions it gets, or where they lead to a file yet to be made.
  BesideFault create_beside(const char* path, bool replace_existing, const char* prefix);

  // Writes a header where the stream stands: at the start of a file just
  // opened.
  bool write_header(ImageHeader header);

  // Writes the final header over the one at the start, the records buffered
  // before it flushed first and it flushed after, so that a write failure
  // that shows only late is still told.
  bool write_final_header(ImageHeader header);

  // With `replace` false, a file beside takes the name only where no file
  // has it (else EEXIST). False with errno set.
  bool commit(bool replace = true);

  void abandon();
  void withdraw();

  std::FILE* stream() const { return stream_.get(); }
  const char* path() const { return path_; }

  // Whether the file is the one being written, or the one that it replaces:
  // reading it would read the run's own output.
  bool is_written(const platform::FileIdentity& file) const;

 private:
  void take(platform::FilePtr stream);
  MergeOutcome open_checked(std::span<const char* const> sources, const FaceStreams& face_streams,
                            platform::FilePtr& stream, bool& moved);
  MergeOutcome write_beside(platform::FilePtr& stream, bool& moved);

  platform::FilePtr stream_;
  const char* path_ = nullptr;                      // as the caller gave it
  std::optional<platform::FileIdentity> identity_;  // told where a run needs it
  std::optional<platform::FileIdentity> replaced_identity_;
  platform::Replacement replacement_;
  bool made_ = false;           // the file was made by this run, under the name
  StreamBuffer stream_buffer_;  // left uninitialized, as the C library's own would be
};

}  // namespace zdk
