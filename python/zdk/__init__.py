"""Read, check and write track-record disk images through libzdk.

The module calls the C library libzdk through ctypes: it has no compiled part
of its own, and the same file works with libzdk.so.0 and with the Windows
zdk.dll. What it offers:

    open(path)        an image, as a context manager; iterating it gives its
                      records, exactly as `zdkinfo -j -l` lists them
    open_memory(data) the same for an image held in memory
    create(path, profile, replace=False, pack=False)
                      an image being written, as a context manager; add()
                      adds a record, the end of the block commits the file
                      and an exception abandons it
    inspect(paths, each=False, tracks=None, jobs=0, checksums=True, progress=None)
                      what `zdkinfo` finds in those files, as an Inspection
    pick(sources, dest, ..., progress=None)
                      what `zdkpick` does, as a Pick
    merge(sources, dest, replace=False, progress=None)
                      what `zdkmerge -b` does, as a Merge

inspect, pick and merge return typed objects (dataclasses) read from the
library's report: each image (ImageReport) with its header, sides, damage,
notes, verdict and each track's state (Track), and the images together or
the image written; `document` is the program's JSON document as Python
objects (dicts, lists, str, int, bool, None), as zdkinfo -j and zdkpick -j
print it. inspect returns also for damaged, unreadable or refused images,
since telling of them is its work; pick and merge raise Error where the
program fails or refuses, naming the file. `progress`, where given, is
called as the work goes on with (done, total, file); returning True stops
it: Cancelled is raised and no file is left behind. The calls let other
threads run while they work, and may run in several threads at once. Every
failure raises Error, whose `status` is the library's (negative) status.
A path is a str, bytes or os.PathLike; where a call takes several, one given
alone is one name.

    with zdk.open("disk.zdk") as image:
        print(image.header.profile)
        for record in image:
            print(record.side, record.track, len(record.data))

Finding the library: the module loads, of these, the first that is given or
present:

1. the file that the environment variable ZDK_LIBRARY names (the tests point
   it at a build tree's libzdk.so.0);
2. libzdk.so.0 (zdk.dll on Windows, libzdk.0.dylib on macOS) in the folder
   that holds this package's folder `zdk`, as in the Windows zip;
3. that name through the system's own search: the installed library (from
   Debian's libzdk0, or one that `cmake --install` put where the dynamic
   linker looks).

Where none loads, importing the module raises ImportError, which names the
places it looked; so does a library older than the module, which lacks a
call that it makes.
"""

from __future__ import annotations

import ctypes
import functools
import json
import operator
import os
import struct
import sys
import threading
import zlib
from pathlib import Path
from types import TracebackType
from dataclasses import dataclass, field
from typing import (Any, Callable, Iterable, Iterator, NamedTuple, NoReturn, Optional, Sequence,
                    Type, Union)

__all__ = [
    "END",
    "Cancelled",
    "Copy",
    "Error",
    "Finding",
    "Header",
    "Image",
    "ImageReport",
    "Inspection",
    "Merge",
    "Pick",
    "Record",
    "Side",
    "Track",
    "Writer",
    "create",
    "inspect",
    "library_version",
    "merge",
    "open",
    "open_memory",
    "pick",
]

PathName = Union[str, "os.PathLike[str]"]

#: zdk_next's status for the end of the records.
END = 1

# The statuses that the module tells apart: zdkinfo's verdicts, which its
# report tells, and a call stopped by its progress callback.
_EIO = -3
_EDAMAGED = -4
_EREFUSED = -6
_ECANCELLED = -9

_REPLACE = 0x1
_PACK = 0x2
_EACH = 0x1
_BOTH_SIDES = -1
_PREFERENCES = {"last": 0, "first": 1}
_ORDERS = {"read": 0, "track": 1, "side": 2}


def _library_name() -> str:
    if sys.platform == "win32":
        return "zdk.dll"
    if sys.platform == "darwin":
        return "libzdk.0.dylib"
    return "libzdk.so.0"


def _library_path() -> tuple[str, str]:
    """The library to load, and where it was looked for, for the message
    where it does not load."""
    named = os.environ.get("ZDK_LIBRARY")
    if named:
        return named, f"{named}, which ZDK_LIBRARY names"
    beside = Path(__file__).resolve().parent.parent / _library_name()
    looked = (f"ZDK_LIBRARY (not set), {beside} (beside the package) and "
              f"{_library_name()} (the system's search)")
    if beside.is_file():
        return str(beside), looked
    return _library_name(), looked


class _CHeader(ctypes.Structure):
    _fields_ = [
        ("version", ctypes.c_uint),
        ("variant", ctypes.c_uint),
        ("track_count", ctypes.c_uint),
        ("profile", ctypes.c_uint),
    ]


class _CRecord(ctypes.Structure):
    _fields_ = [
        ("offset", ctypes.c_uint64),
        ("record_size", ctypes.c_uint32),
        ("track", ctypes.c_uint),
        ("side", ctypes.c_uint),
        ("sectors", ctypes.c_uint),
        ("flags", ctypes.c_uint),
        ("packed", ctypes.c_int),
        ("problem", ctypes.c_char_p),
        ("data", ctypes.c_void_p),
        ("data_size", ctypes.c_size_t),
        ("header", ctypes.c_ubyte * 16),
    ]


class _CPickOptions(ctypes.Structure):
    _fields_ = [
        ("side", ctypes.c_int),
        ("tracks", ctypes.c_char_p),
        ("prefer", ctypes.c_int),
        ("all", ctypes.c_int),
        ("drop_damaged", ctypes.c_int),
        ("order", ctypes.c_int),
        ("salvage", ctypes.c_int),
        ("pack", ctypes.c_int),
        ("dry_run", ctypes.c_int),
        ("force", ctypes.c_int),
    ]


class _CInspectOptions(ctypes.Structure):
    _fields_ = [
        ("each", ctypes.c_int),
        ("expected_tracks", ctypes.c_uint),
        ("jobs", ctypes.c_uint),
        ("checksums", ctypes.c_int),
    ]


class _CMergeOptions(ctypes.Structure):
    _fields_ = [("replace", ctypes.c_int)]


class _CFinding(ctypes.Structure):
    _fields_ = [("offset", ctypes.c_uint64), ("record", ctypes.c_long), ("text", ctypes.c_char_p)]


class _CSide(ctypes.Structure):
    _fields_ = [("records", ctypes.c_uint), ("lowest", ctypes.c_int), ("highest", ctypes.c_int)]


class _CCopy(ctypes.Structure):
    _fields_ = [("image", ctypes.c_uint), ("record", ctypes.c_uint)]


# The interface version whose calls the module makes.
_NEEDED_VERSION = "0.3"

_PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64,
                             ctypes.c_char_p)


def _load() -> tuple[ctypes.CDLL, ctypes.PyDLL]:
    """The library, whose calls let other threads run meanwhile, and the
    same library for the report's accessors, which hold the interpreter's
    lock: each is a quick read, and a report of many images takes many of
    them, which threads at once would otherwise hand the lock on between."""
    path, looked = _library_path()
    try:
        if sys.platform == "win32" and os.path.dirname(path):
            # The DLL's own dependencies are looked for beside it.
            os.add_dll_directory(os.path.dirname(os.path.abspath(path)))
        library = ctypes.CDLL(path)
        quick = ctypes.PyDLL(path)
    except OSError as error:
        raise ImportError(f"zdk: libzdk cannot be loaded; looked in {looked}: {error}. "
                          "Install libzdk, or set ZDK_LIBRARY to its file.") from error
    c_int, c_uint, c_size_t = ctypes.c_int, ctypes.c_uint, ctypes.c_size_t
    c_char_p, c_void_p, pointer = ctypes.c_char_p, ctypes.c_void_p, ctypes.POINTER
    names = c_void_p  # const char* const*: an array of encoded names
    document = pointer(c_void_p)  # char**: freed with zdk_free, so kept as an address
    prototypes = {
        "zdk_version": (c_char_p, []),
        "zdk_status_text": (c_char_p, [c_int]),
        "zdk_open": (c_int, [c_char_p, pointer(c_void_p)]),
        "zdk_open_memory": (c_int, [c_void_p, c_size_t, pointer(c_void_p)]),
        "zdk_header_of": (c_int, [c_void_p, pointer(_CHeader)]),
        "zdk_next": (c_int, [c_void_p, pointer(_CRecord)]),
        "zdk_error": (c_char_p, [c_void_p]),
        "zdk_close": (c_int, [c_void_p]),
        "zdk_writer_create": (c_int, [c_char_p, c_uint, c_uint, pointer(c_void_p)]),
        "zdk_writer_add": (c_int, [c_void_p, pointer(_CRecord)]),
        "zdk_writer_error": (c_char_p, [c_void_p]),
        "zdk_writer_commit": (c_int, [c_void_p]),
        "zdk_writer_abandon": (c_int, [c_void_p]),
        "zdk_inspect": (c_int, [names, c_size_t, c_uint, document]),
        "zdk_pick_options_init": (c_int, [pointer(_CPickOptions)]),
        "zdk_pick": (c_int, [names, c_size_t, c_char_p, pointer(_CPickOptions), document]),
        "zdk_merge": (c_int, [names, c_size_t, c_char_p, c_uint, document]),
        "zdk_free": (None, [c_void_p]),
        "zdk_inspect_options_init": (c_int, [pointer(_CInspectOptions)]),
        "zdk_merge_options_init": (c_int, [pointer(_CMergeOptions)]),
        "zdk_inspect_report": (c_int, [names, c_size_t, pointer(_CInspectOptions), _PROGRESS,
                                       c_void_p, pointer(c_void_p)]),
        "zdk_pick_report": (c_int, [names, c_size_t, c_char_p, pointer(_CPickOptions), _PROGRESS,
                                    c_void_p, pointer(c_void_p)]),
        "zdk_merge_report": (c_int, [names, c_size_t, c_char_p, pointer(_CMergeOptions),
                                     _PROGRESS, c_void_p, pointer(c_void_p)]),
        "zdk_report_free": (None, [c_void_p]),
        "zdk_report_status": (c_int, [c_void_p]),
        "zdk_report_error": (c_char_p, [c_void_p]),
        "zdk_report_file": (c_char_p, [c_void_p]),
        "zdk_report_json": (c_int, [c_void_p, document]),
        "zdk_report_images": (c_size_t, [c_void_p]),
        "zdk_report_path": (c_char_p, [c_void_p, c_size_t]),
        "zdk_report_readable": (c_int, [c_void_p, c_size_t]),
        "zdk_report_damaged": (c_int, [c_void_p, c_size_t]),
        "zdk_report_mergeable": (c_int, [c_void_p, c_size_t]),
        "zdk_report_header": (c_int, [c_void_p, c_size_t, pointer(_CHeader)]),
        "zdk_report_records": (c_int, [c_void_p, c_size_t, pointer(ctypes.c_uint64)]),
        "zdk_report_damage": (c_int, [c_void_p, c_size_t, pointer(_CFinding)]),
        "zdk_report_notes": (c_size_t, [c_void_p, c_size_t]),
        "zdk_report_note": (c_int, [c_void_p, c_size_t, c_size_t, pointer(_CFinding)]),
        "zdk_report_side": (c_int, [c_void_p, c_size_t, c_uint, pointer(_CSide)]),
        "zdk_report_track": (c_int, [c_void_p, c_size_t, c_uint, c_uint]),
        "zdk_report_copies": (c_size_t, [c_void_p, c_size_t, c_uint, c_uint]),
        "zdk_report_copy": (c_int, [c_void_p, c_size_t, c_uint, c_uint, c_size_t,
                                    pointer(_CCopy)]),
        "zdk_report_verdict": (c_char_p, [c_void_p, c_size_t]),
        "zdk_report_refusal": (c_char_p, [c_void_p, c_size_t]),
        "zdk_report_reread": (c_char_p, [c_void_p, c_size_t]),
        "zdk_report_next": (c_char_p, [c_void_p]),
    }
    for name, (result, arguments) in prototypes.items():
        for loaded in (library, quick):
            try:
                function = getattr(loaded, name)
            except AttributeError as error:
                # An older library, found where a newer one was looked for.
                raise ImportError(f"zdk: libzdk cannot be loaded; looked in {looked}: {path} "
                                  f"has no {name}, which this module needs (the interface "
                                  f"{_NEEDED_VERSION} or later). Install libzdk, or set "
                                  "ZDK_LIBRARY to its file.") from error
            function.restype = result
            function.argtypes = arguments
    return library, quick


_lib, _quick = _load()
_next = _lib.zdk_next


def _text(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", "replace") if raw else ""


class Error(Exception):
    """A failure of the library: `status` is its negative status and
    `message` says why, in the programs' words. `document` is the JSON report
    that pick and merge give also when they fail, else None."""

    def __init__(self, status: int, message: str = "", document: Any = None) -> None:
        self.status = status
        self.message = message or _text(_lib.zdk_status_text(status))
        self.document = document
        super().__init__(self.message)


class Cancelled(Error):
    """A call that its progress callback stopped; it left no file behind."""


def _check(status: int, message: str = "", document: Any = None) -> int:
    if status == _ECANCELLED:
        raise Cancelled(status, message, document)
    if status < 0:
        raise Error(status, message, document)
    return status


def library_version() -> str:
    """The version of the loaded libzdk, "0.3" and so on."""
    return _text(_lib.zdk_version())


class Header:
    """An image's file header: `version` (3), `variant` (1 is the one that
    zdkmerge merges), `track_count` (the records the header counts) and
    `profile`."""

    __slots__ = ("version", "variant", "track_count", "profile")

    def __init__(self, version: int, variant: int, track_count: int, profile: int) -> None:
        self.version = version
        self.variant = variant
        self.track_count = track_count
        self.profile = profile

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Header) and all(
            getattr(self, name) == getattr(other, name) for name in self.__slots__
        )

    def __repr__(self) -> str:
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in self.__slots__)
        return f"Header({fields})"


class Record(NamedTuple):
    """A track record.

    Read from an image, its fields are those that `zdkinfo -j -l` lists:
    `offset` and `record_size` as the file holds the record, `track` (0 to
    127), `side` (0 or 1), `sectors`, `flags` (bit 15, 0x8000, for packed
    data), `packed`, `problem` (what is wrong with the record, or None) and
    `crc32` (of the data, an int; None for a record with a problem), which is
    taken each time it is asked for, as zdk_record_crc32 takes it. `data`
    holds the data as zdkmerge writes them, packed ones decoded (b"" for a
    record with a problem), and `header` the record's 16-byte header as
    zdkmerge writes it. Both are the record's own bytes: they stay valid
    after the image moves on or is closed.

    A record made to be written needs `track`, `side`, `sectors` and `data`;
    `flags` and `header` (whose opaque bytes are written as they are) may be
    given. Writer.add takes either kind.
    """

    track: int
    side: int
    sectors: int
    data: bytes
    flags: int = 0
    header: bytes = bytes(16)
    packed: bool = False
    offset: int = 0
    record_size: int = 0
    problem: Optional[str] = None

    @property
    def crc32(self) -> Optional[int]:
        """The CRC-32 of `data` (zlib's, as zdkinfo lists it), or None for a
        record with a problem."""
        return None if self.problem else zlib.crc32(self.data)

    def __repr__(self) -> str:
        problem = f", problem={self.problem!r}" if self.problem else ""
        return (f"Record(side={self.side}, track={self.track}, sectors={self.sectors}, "
                f"offset={self.offset}, {len(self.data)} bytes of data{problem})")


# zdk_record's bytes as the C compiler lays them out (native sizes and
# alignment), read in one call: a record's fields one by one through ctypes
# took as long as the rest of its reading.
_RECORD_LAYOUT = struct.Struct("@QIIIIIiPPN16s")
if _RECORD_LAYOUT.size != ctypes.sizeof(_CRecord):
    raise ImportError("zdk: the layout of zdk_record is not the one this module reads")


def _record_of(raw: _CRecord) -> Record:
    (offset, record_size, track, side, sectors, flags, packed, problem, data, data_size,
     header) = _RECORD_LAYOUT.unpack_from(raw)  # type: ignore[arg-type]
    return _new_record(Record, (
        track, side, sectors, _string_at(data, data_size) if data_size else b"", flags, header,
        packed != 0, offset, record_size,
        _string_at(problem).decode("utf-8", "replace") if problem else None))


_new_record = tuple.__new__
_string_at = ctypes.string_at


class _OwnsHandle:
    """Holds a C handle of its own, which a copy would free a second time."""

    def __reduce_ex__(self, protocol: Any) -> NoReturn:
        raise TypeError(f"a {type(self).__name__} cannot be copied: it owns its C handle")


class Image(_OwnsHandle):
    """An image open for reading; made by open() or open_memory().

    `header` is its file header. Iterating it gives its records in order,
    each as a Record, from where the last iteration stopped: the records are
    read once. A damage that stops the reading (a record size out of range,
    a file that ends inside a record, a read that fails) raises Error after
    the records before it. Close it, or use it as a context manager.
    Threads may share it: each record goes to one of them, and once it is
    closed every one gets ValueError.
    """

    def __init__(self, handle: ctypes.c_void_p, keep: Optional[bytes] = None) -> None:
        # The C image belongs to one thread at a time: a thread's next() or
        # close() waits for another's to end, so that none reads the record
        # buffer that another fills, nor an image that another freed.
        self._lock = threading.Lock()
        self._handle = handle
        self._keep = keep  # the bytes that an image in memory is read from
        self._record = _CRecord()
        self._record_pointer = ctypes.byref(self._record)
        header = _CHeader()
        _check(_lib.zdk_header_of(handle, ctypes.byref(header)), self._error())
        self.header = Header(header.version, header.variant, header.track_count, header.profile)

    def _error(self) -> str:
        return _text(_lib.zdk_error(self._handle))

    def __iter__(self) -> Iterator[Record]:
        return self

    def __next__(self) -> Record:
        with self._lock:
            if not self._handle:
                raise ValueError("the image is closed")
            status = _next(self._handle, self._record_pointer)
            if status == 0:
                return _record_of(self._record)
            if status == END:
                raise StopIteration
            raise Error(status, self._error())

    def close(self) -> None:
        """Closes the image; closing it again does nothing."""
        with self._lock:
            if self._handle:
                _lib.zdk_close(self._handle)
                self._handle = None
                self._keep = None

    def __enter__(self) -> Image:
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()


def _opened(status: int, handle: ctypes.c_void_p, keep: Optional[bytes] = None) -> Image:
    if status < 0:
        message = _text(_lib.zdk_error(handle)) if handle else ""
        _lib.zdk_close(handle)
        raise Error(status, message)
    return Image(handle, keep)


def open(path: PathName) -> Image:  # noqa: A001 - the module's own open, as zdk.open
    """Opens the image file at `path` and checks its file header.

    Raises Error where the file cannot be read or its header is damaged.
    """
    handle = ctypes.c_void_p()
    status = _lib.zdk_open(_name(path), ctypes.byref(handle))
    return _opened(status, handle)


def open_memory(data: bytes) -> Image:
    """Opens an image held in `data` (bytes, or any bytes-like object; a
    number raises TypeError) and checks its file header."""
    data = _bytes_of("an image's data", data)
    handle = ctypes.c_void_p()
    status = _lib.zdk_open_memory(data, len(data), ctypes.byref(handle))
    return _opened(status, handle, data)


class Writer(_OwnsHandle):
    """An image being written; made by create().

    add() adds a record. The file is written beside its name and appears,
    whole, at commit(); abandon() removes what was written. Used as a context
    manager it commits when the block ends and abandons when the block
    raises. After commit() or abandon() the writer is spent.
    """

    def __init__(self, handle: ctypes.c_void_p) -> None:
        # As an Image's: one call on the C writer at a time, none after it
        # is released.
        self._lock = threading.Lock()
        self._handle = handle

    def _live(self) -> ctypes.c_void_p:
        if not self._handle:
            raise ValueError("the writer is committed or abandoned")
        return self._handle

    def add(self, record: Record) -> None:
        """Adds a record: its track, side, sectors and flags (bit 15 aside)
        from the record's fields, the opaque bytes from its `header`, the data
        from its `data` (at most 131,056 bytes, of any bytes-like object; a
        number raises TypeError). A record with a `problem` has no data to
        write: Error with the damaged status and its problem, and nothing is
        added, so that a copy never loses a damaged track unsaid."""
        if len(record.header) != 16:
            raise ValueError("a record's header is 16 bytes")
        raw = _CRecord()
        raw.track = _within("track", record.track, 127)
        raw.side = _within("side", record.side, 1)
        raw.sectors = _within("sectors", record.sectors, 0xFFFF)
        raw.flags = _within("flags", record.flags, 0xFFFF)
        raw.header[:] = record.header
        data = _bytes_of("a record's data", record.data)
        raw.data = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p)
        raw.data_size = len(data)
        problem = record.problem.encode("utf-8") if record.problem else None
        raw.problem = problem
        with self._lock:
            handle = self._live()
            status = _lib.zdk_writer_add(handle, ctypes.byref(raw))
            _check(status, _text(_lib.zdk_writer_error(handle)) if status == _EDAMAGED else "")

    def commit(self) -> None:
        """Writes the file header, syncs the file and gives it its name.
        Without `replace`, an existing file of the name is never replaced:
        Error with the library's "exists" status."""
        with self._lock:
            handle, self._handle = self._live(), None
            _check(_lib.zdk_writer_commit(handle))

    def abandon(self) -> None:
        """Removes what was written; abandoning a spent writer does nothing."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle:
                _lib.zdk_writer_abandon(handle)

    def __enter__(self) -> Writer:
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        if kind is None:
            self.commit()
        else:
            self.abandon()

    def __del__(self) -> None:
        self.abandon()


def create(path: PathName, profile: int, replace: bool = False, pack: bool = False) -> Writer:
    """Starts an image at `path` with this profile (0 to 255).

    `replace` lets the commit replace an existing file; `pack` stores each
    record packed where that is smaller. A path that cannot be made an image
    (an empty one, or with `replace` an existing name that is no regular
    file) raises Error, naming the path.
    """
    flags = (_REPLACE if replace else 0) | (_PACK if pack else 0)
    handle = ctypes.c_void_p()
    name = _name(path)
    status = _lib.zdk_writer_create(name, _within("profile", profile, 255), flags,
                                    ctypes.byref(handle))
    if status < 0:
        why = _text(_lib.zdk_status_text(status))
        raise Error(status, _printable(f"{os.fsdecode(name)}: {why}"))
    return Writer(handle)


def _within(what: str, value: int, highest: int, lowest: int = 0) -> int:
    """The value, where it fits the C field; ValueError otherwise, rather
    than the field keeping only its low bits."""
    if not lowest <= value <= highest:
        raise ValueError(f"{what} must be {lowest} to {highest}, not {value}")
    return value


def _bytes_of(what: str, data: Any) -> bytes:
    """The bytes of `data`; TypeError for a number, of which bytes() would
    make that many zero bytes."""
    try:
        operator.index(data)
    except TypeError:
        return bytes(data)
    raise TypeError(f"{what} are bytes, not a number ({data!r})")


def _name(path: PathName) -> bytes:
    """A path as the C library takes it; one with a NUL byte, which would end
    it early, is refused, as builtins.open refuses it."""
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte in a path")
    return encoded


def _names(paths: Union[PathName, Iterable[PathName]]) -> tuple[Any, int]:
    """The paths as the C library takes them; a path given alone is one name,
    never its letters."""
    given = [paths] if isinstance(paths, (str, bytes, os.PathLike)) else paths
    encoded = [_name(path) for path in given]
    array = (ctypes.c_char_p * max(len(encoded), 1))(*encoded)
    return ctypes.cast(array, ctypes.c_void_p), len(encoded)


def _message_of(document: Any) -> str:
    """What went wrong, as the document says: zdkpick's and zdkmerge's
    `error`, with the file it stopped at where the error does not name it
    (zdkmerge's words seldom do); "" where it says none."""
    if not isinstance(document, dict):
        return ""
    if isinstance(document.get("error"), str):
        error = document["error"].strip()
        file = document.get("file")
        if isinstance(file, str) and file not in error:
            error = f"{file}: {error}"
        return _printable(error)
    return ""


def _printable(text: str) -> str:
    """The text with its control characters shown as escapes, so that a
    message printed on a terminal sends it no control sequence."""
    return "".join(c if c.isprintable() else c.encode("unicode_escape").decode("ascii") for c in text)


def _document(raw: ctypes.c_void_p) -> Any:
    """A document of the library's as Python objects, freed in the library;
    None where it gave none."""
    if not raw.value:
        return None
    try:
        return json.loads(ctypes.string_at(raw.value).decode("utf-8"))
    finally:
        _lib.zdk_free(raw.value)


_STATES = ("missing", "present", "damaged", "recoverable", "identical", "differ", "many")
_TOGETHER = ctypes.c_size_t(-1).value
_WRITTEN = ctypes.c_size_t(-2).value


class _Report:
    """A report of the library's, freed when the last object read from it
    goes: its parts read their tracks and its document from it when asked."""

    def __init__(self, handle: ctypes.c_void_p) -> None:
        self._handle = handle.value
        self._free = _lib.zdk_report_free

    @property
    def handle(self) -> Optional[int]:
        return self._handle

    def document(self) -> Any:
        raw = ctypes.c_void_p()
        _check(_lib.zdk_report_json(self._handle, ctypes.byref(raw)))
        return _document(raw)

    def __del__(self) -> None:
        self._free(self._handle)


@dataclass(frozen=True)
class Finding:
    """Where something was found in an image: its offset, its record (None
    where it is no record's) and zdkinfo's words for it."""

    offset: int
    record: Optional[int]
    text: str


@dataclass(frozen=True)
class Side:
    """A side's records and its lowest and highest track (None where it has
    no records)."""

    records: int
    lowest: Optional[int]
    highest: Optional[int]


@dataclass(frozen=True)
class Copy:
    """Where a copy of a track is: the image (its place among those given)
    and its record there."""

    image: int
    record: int


@dataclass(frozen=True)
class Track:
    """A track's state as zdkinfo's map shows it: "missing", "present",
    "damaged", "recoverable" (a damaged copy beside a sound one, of images
    together), "identical" or "differ" (several copies, compared by their
    CRC-32), "many" (several, not compared); and where its copies are."""

    side: int
    track: int
    state: str
    copies: tuple[Copy, ...]


def _optional_track(value: int) -> Optional[int]:
    return None if value < 0 else value


def _finding(raw: _CFinding) -> Finding:
    return Finding(raw.offset, None if raw.record < 0 else raw.record, _text(raw.text))


@dataclass(frozen=True)
class ImageReport:
    """What a report tells of an image (a source of a pick or a merge), of
    the images together, or of the image written: `path` as given (bytes
    that are not UTF-8 replaced), `readable`, `damaged`, `mergeable`, its
    file `header` (None where none was read), its `records`, the `damage`
    that stopped its reading and its `notes`, each side's records and range
    (`sides`), and in zdkinfo's words its `verdict`, why zdkmerge would
    refuse it (`refusal`, None where it would not) and the tracks to read
    again (`reread`, "" for none). track() and `tracks` give each track's
    state, where the report knows them."""

    path: str
    readable: bool
    damaged: bool
    mergeable: bool
    header: Optional[Header]
    records: int
    damage: Optional[Finding]
    notes: tuple[Finding, ...]
    sides: tuple[Side, Side]
    verdict: str
    refusal: Optional[str]
    reread: str
    _report: _Report = field(repr=False, compare=False)
    _part: int = field(repr=False, compare=False)

    def track(self, side: int, track: int) -> Optional[Track]:
        """The state of one track (side 0 or 1, track 0 to 127) and its
        copies; None where the report does not know the part's tracks."""
        handle, part = self._report.handle, self._part
        side, track = _within("side", side, 1), _within("track", track, 127)
        state = _quick.zdk_report_track(handle, part, side, track)
        if state < 0:
            return None
        copies = []
        raw = _CCopy()
        for copy in range(_quick.zdk_report_copies(handle, part, side, track)):
            _check(_quick.zdk_report_copy(handle, part, side, track, copy, ctypes.byref(raw)))
            copies.append(Copy(raw.image, raw.record))
        return Track(side, track, _STATES[state], tuple(copies))

    @property
    def tracks(self) -> list[Track]:
        """Each side's tracks from 0 to its highest, side 0 first; empty
        where the report does not know them."""
        found = []
        for side, facts in enumerate(self.sides):
            for track in range(0 if facts.highest is None else facts.highest + 1):
                state = self.track(side, track)
                if state is None:
                    return []
                found.append(state)
        return found


def _part(report: _Report, part: int) -> Optional[ImageReport]:
    handle = report.handle
    if _quick.zdk_report_readable(handle, part) < 0:
        return None
    header = _CHeader()
    has_header = _quick.zdk_report_header(handle, part, ctypes.byref(header)) == 0
    records = ctypes.c_uint64()
    _check(_quick.zdk_report_records(handle, part, ctypes.byref(records)))
    raw = _CFinding()
    damage = (_finding(raw) if _quick.zdk_report_damage(handle, part, ctypes.byref(raw)) == 0
              else None)
    notes = []
    for note in range(_quick.zdk_report_notes(handle, part)):
        _check(_quick.zdk_report_note(handle, part, note, ctypes.byref(raw)))
        notes.append(_finding(raw))
    sides = []
    side = _CSide()
    for number in (0, 1):
        _check(_quick.zdk_report_side(handle, part, number, ctypes.byref(side)))
        sides.append(Side(side.records, _optional_track(side.lowest),
                          _optional_track(side.highest)))
    refusal = _quick.zdk_report_refusal(handle, part)
    return ImageReport(
        path=_text(_quick.zdk_report_path(handle, part)),
        readable=_quick.zdk_report_readable(handle, part) == 1,
        damaged=_quick.zdk_report_damaged(handle, part) == 1,
        mergeable=_quick.zdk_report_mergeable(handle, part) == 1,
        header=(Header(header.version, header.variant, header.track_count, header.profile)
                if has_header else None),
        records=records.value, damage=damage, notes=tuple(notes), sides=(sides[0], sides[1]),
        verdict=_text(_quick.zdk_report_verdict(handle, part)),
        refusal=None if refusal is None else _text(refusal),
        reread=_text(_quick.zdk_report_reread(handle, part)),
        _report=report, _part=part)


def _images(report: _Report) -> tuple[ImageReport, ...]:
    count = _quick.zdk_report_images(report.handle)
    return tuple(image for image in map(lambda part: _part(report, part), range(count))
                 if image is not None)


class _HasDocument:
    """The program's JSON document as Python objects, read from the report
    when first asked for."""

    _report: _Report

    @functools.cached_property
    def document(self) -> Any:
        return self._report.document()


@dataclass(frozen=True)
class Inspection(_HasDocument):
    """What zdkinfo finds: each image's report in the order given, the
    images together (two or more, not `each`; else None), the next step it
    offers (None where there is none), and `status`, zdkinfo's verdict as
    the library's status: 0 where every image is sound and zdkmerge would
    merge them. `document` is the document that `zdkinfo -j` prints."""

    images: tuple[ImageReport, ...]
    together: Optional[ImageReport]
    next: Optional[str]
    status: int
    _report: _Report = field(repr=False, compare=False)


@dataclass(frozen=True)
class Pick(_HasDocument):
    """What zdkpick did: each source read, and the image written (with
    dry_run, what would be). `document` is its report as `zdkpick -j`
    prints it."""

    sources: tuple[ImageReport, ...]
    written: Optional[ImageReport]
    _report: _Report = field(repr=False, compare=False)


@dataclass(frozen=True)
class Merge(_HasDocument):
    """What the merge did: each source as it was read (a source that it did
    not reach is not `readable`), and the image written. `document` tells the
    sources' and the result's records, whether it merged, zdkmerge's message
    and the file that a failure stopped at."""

    sources: tuple[ImageReport, ...]
    written: Optional[ImageReport]
    _report: _Report = field(repr=False, compare=False)


class _Progress:
    """The caller's progress callable as the C callback: an exception it
    raises stops the call and is raised again once the call is done."""

    def __init__(self, progress: Optional[Callable[[int, int, str], Any]]) -> None:
        self.raised: Optional[BaseException] = None
        self.callback = _PROGRESS(self._call) if progress else _PROGRESS()
        self._progress = progress

    def _call(self, _user: Any, done: int, total: int, file: Optional[bytes]) -> int:
        try:
            return 1 if self._progress(done, total, _text(file)) else 0  # type: ignore[misc]
        except BaseException as error:  # pylint: disable=broad-except
            self.raised = error
            return 1

    def reraise(self) -> None:
        if self.raised is not None:
            raise self.raised


def _run(call: Callable[..., int], progress: Optional[Callable[[int, int, str], Any]],
         *arguments: Any) -> tuple[int, Optional[_Report]]:
    """Makes a report call, the GIL let go meanwhile; the status and the
    report, where it gave one."""
    told = _Progress(progress)
    handle = ctypes.c_void_p()
    status = call(*arguments, told.callback, None, ctypes.byref(handle))
    report = _Report(handle) if handle.value else None
    told.reraise()
    return status, report


def _failure(status: int, report: Optional[_Report]) -> None:
    """Error for a failing status, with the document in it, where the
    report gave one."""
    if status >= 0:
        return
    document = report.document() if report else None
    _check(status, _message_of(document), document)


Progress = Optional[Callable[[int, int, str], Any]]


def inspect(paths: Union[PathName, Sequence[PathName]], each: bool = False,
            tracks: Optional[int] = None, jobs: int = 0, checksums: bool = True,
            progress: Progress = None) -> Inspection:
    """What zdkinfo finds in these image files (a path given alone is one
    file), as an Inspection.

    `each` is --each (each image judged on its own), `tracks` is --expect=N
    (1 to 128: each side expected to hold tracks 0 to N-1), `jobs` the
    images inspected at once (0: one a processor) and `checksums` whether
    each record's CRC-32 is taken, which tells copies apart. `progress` is
    called after each image with (images done, images given, path).
    It returns for sound images and for damaged, unreadable or refused ones
    alike: each image's `readable`, `damage`, `damaged` and `mergeable`,
    `together`'s `mergeable` and `refusal`, and `status`, tell what
    zdkinfo's exit status tells. Error is raised only where the call itself
    could not be made: a value it does not take, memory that ran out;
    Cancelled where `progress` stopped it.
    """
    options = _CInspectOptions()
    _lib.zdk_inspect_options_init(ctypes.byref(options))
    options.each = int(each)
    options.expected_tracks = 0 if tracks is None else _within("tracks", tracks, 128, lowest=1)
    options.jobs = _within("jobs", jobs, 1024)
    options.checksums = int(checksums)
    names, count = _names(paths)
    status, report = _run(_lib.zdk_inspect_report, progress, names, count,
                          ctypes.byref(options))
    if report is None or status not in (0, _EIO, _EDAMAGED, _EREFUSED):
        _failure(status, report)
    assert report is not None
    return Inspection(_images(report), _part(report, _TOGETHER),
                      _text(_quick.zdk_report_next(report.handle)) or None, status, report)


def _tracks_text(tracks: Union[None, str, Iterable[int]]) -> Optional[bytes]:
    if tracks is None:
        return None
    if isinstance(tracks, str):
        if "\0" in tracks:
            # The C string would end there, and the rest go unread.
            raise ValueError("embedded null byte in tracks")
        return tracks.encode("ascii")
    if isinstance(tracks, (bytes, bytearray, memoryview)):
        # Else taken as the numbers of their characters.
        raise TypeError("tracks is a text such as \"0-3\" or track numbers, not bytes")
    return ",".join(str(track) for track in tracks).encode("ascii")


def _choice(name: str, choices: dict[str, int], value: str) -> int:
    if value not in choices:
        raise ValueError(f"{name} is one of {', '.join(map(repr, choices))}, not {value!r}")
    return choices[value]


def pick(sources: Union[PathName, Sequence[PathName]], dest: PathName, side: Optional[int] = None,
         tracks: Union[None, str, Iterable[int]] = None, prefer: str = "last",
         all: bool = False, drop_damaged: bool = False, order: str = "read",
         salvage: bool = False, pack: bool = False, dry_run: bool = False,
         force: bool = False, progress: Progress = None) -> Pick:
    """What zdkpick does with these sources (a path given alone is one
    source) and destination, as a Pick.

    The options are zdkpick's: `side` 0 or 1 (None for both), `tracks` a
    list such as "0-39,41" or an iterable of track numbers, `prefer` "last"
    or "first", `all`, `drop_damaged`, `order` "read", "track" or "side",
    `salvage`, `pack`, `dry_run` (nothing written) and `force` (an existing
    `dest` is replaced). `progress` is called as records are read, with
    (records so far, 0, source). Raises Error where zdkpick fails or
    refuses, with zdkpick's message, which names the file; the report is
    then the error's `document`. Cancelled where `progress` stopped it:
    `dest` is left as it was.
    """
    options = _CPickOptions()
    _lib.zdk_pick_options_init(ctypes.byref(options))
    options.side = _BOTH_SIDES if side is None else _within("side", side, 1)
    options.tracks = _tracks_text(tracks)
    options.prefer = _choice("prefer", _PREFERENCES, prefer)
    options.order = _choice("order", _ORDERS, order)
    for name, value in (("all", all), ("drop_damaged", drop_damaged), ("salvage", salvage),
                        ("pack", pack), ("dry_run", dry_run), ("force", force)):
        setattr(options, name, int(value))
    names, count = _names(sources)
    status, report = _run(_lib.zdk_pick_report, progress, names, count, _name(dest),
                          ctypes.byref(options))
    _failure(status, report)
    assert report is not None
    return Pick(_images(report), _part(report, _WRITTEN), report)


def merge(sources: Union[PathName, Sequence[PathName]], dest: PathName,
          replace: bool = False, progress: Progress = None) -> Merge:
    """What `zdkmerge -b` does (with `replace`, `zdkmerge -b -o`): every
    record of every source (a path given alone is one source), in order,
    into `dest`, as a Merge. `progress` is called after each record copied,
    with (records so far, 0, source). Raises Error where the merge fails,
    with zdkmerge's message after the name of the file it stopped at (the
    document's `file`), and the document as the error's `document`;
    Cancelled where `progress` stopped it, leaving no file behind."""
    options = _CMergeOptions()
    _lib.zdk_merge_options_init(ctypes.byref(options))
    options.replace = int(replace)
    names, count = _names(sources)
    status, report = _run(_lib.zdk_merge_report, progress, names, count, _name(dest),
                          ctypes.byref(options))
    _failure(status, report)
    assert report is not None
    return Merge(_images(report), _part(report, _WRITTEN), report)
