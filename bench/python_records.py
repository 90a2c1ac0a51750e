"""Times the Python module's reading of a real disk side (80 records of
6,400 bytes, each record's data taken as bytes) against reading the file
with open().read() and taking each record's CRC-32 with zlib, in C: the two
one after the other, in pairs, and gives the median of the pairs' ratios
with their range (each time that of READS_A_TIME readings, since one takes
well under a millisecond). Then the same with each record's crc32 asked for
too, the side packed, against the same baseline of the plain file, and, to
tell the library's part from the module's, the plain side read with bare
zdk_next calls through ctypes, no record made of them.

    python3 bench/python_records.py FOLDER [PAIRS]

with the module on PYTHONPATH and ZDK_LIBRARY naming the library, as
bench/run starts it. The images are written into FOLDER through the module.
"""

from __future__ import annotations

import ctypes
import os
import random
import statistics
import sys
import time
import zlib
from pathlib import Path
from typing import Callable

import zdk

TRACKS = 80
SECTORS = 25
RECORD_DATA = SECTORS * 256
READS_A_TIME = 20


def write_side(path: Path, pack: bool) -> None:
    """Side 0 of a disk: each track's sectors of random bytes and of fill,
    as a real read holds them, the same for every run."""
    chance = random.Random(4)
    with zdk.create(path, 2, replace=True, pack=pack) as writer:
        for track in range(TRACKS):
            sectors = [chance.randbytes(256) if chance.random() < 0.5 else bytes([0xE5]) * 256
                       for _ in range(SECTORS)]
            writer.add(zdk.Record(track=track, side=0, sectors=SECTORS, data=b"".join(sectors)))


def data_spans(path: Path) -> list[tuple[int, int]]:
    """Where each record's data lie in the plain file."""
    with zdk.open(path) as image:
        return [(record.offset + 16, record.offset + record.record_size) for record in image]


def read_with_module(path: Path) -> int:
    total = 0
    with zdk.open(path) as image:
        for record in image:
            total += len(record.data)
    return total


def read_with_module_and_crcs(path: Path) -> int:
    total = 0
    with zdk.open(path) as image:
        for record in image:
            total ^= record.crc32 or 0
    return total


def read_with_bare_calls(path: Path) -> int:
    library = zdk._lib  # pylint: disable=protected-access
    handle, raw = ctypes.c_void_p(), zdk._CRecord()  # pylint: disable=protected-access
    library.zdk_open(os.fsencode(path), ctypes.byref(handle))
    count, pointer = 0, ctypes.byref(raw)
    while library.zdk_next(handle, pointer) == 0:
        count += 1
    library.zdk_close(handle)
    return count


def read_with_crcs(path: Path, spans: list[tuple[int, int]]) -> int:
    with open(path, "rb") as file:
        view = memoryview(file.read())
    total = 0
    for start, end in spans:
        total ^= zlib.crc32(view[start:end])
    return total


def seconds(call: Callable[[], int]) -> float:
    start = time.perf_counter()
    for _ in range(READS_A_TIME):
        call()
    return time.perf_counter() - start


def ratios(measured: Callable[[], int], baseline: Callable[[], int], pairs: int) -> list[float]:
    measured()
    baseline()
    return [seconds(measured) / seconds(baseline) for _ in range(pairs)]


def show(what: str, goal: str, values: list[float]) -> None:
    print(f"{what}: {statistics.median(values):.3f} ({min(values):.3f} - {max(values):.3f}),"
          f" goal {goal}, median of {len(values)} pairs")


def main() -> None:
    folder = Path(sys.argv[1])
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 101
    folder.mkdir(parents=True, exist_ok=True)
    plain, packed = folder / "python-side.zdk", folder / "python-side-packed.zdk"
    write_side(plain, pack=False)
    write_side(packed, pack=True)
    spans = data_spans(plain)
    baseline = lambda: read_with_crcs(plain, spans)  # noqa: E731
    show("Python: a plain disk side's records, against open().read() and zlib's CRC-32 of each",
         "at most 2.0", ratios(lambda: read_with_module(plain), baseline, pairs))
    show("Python: the same, each record's crc32 asked for too", "none",
         ratios(lambda: read_with_module_and_crcs(plain), baseline, pairs))
    show("Python: the side packed, against the same of the plain file", "none",
         ratios(lambda: read_with_module(packed), baseline, pairs))
    show("Python: the plain side with bare zdk_next calls, against the same", "none",
         ratios(lambda: read_with_bare_calls(plain), baseline, pairs))


if __name__ == "__main__":
    main()
