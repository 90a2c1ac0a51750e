"""Times the Python module's inspection in threads at once: 8 threads, each
inspecting its own set of 20 disk sides (80 records of 6,400 bytes each)
with one zdk.inspect call of one job, each side judged on its own, against
the same 8 calls one after the other. The calls let the other threads run
while the library works. Pairs of runs one after the other give the median
of their ratios with the range; the goal is at most 1/4.

    python3 bench/python_threads.py FOLDER [PAIRS]

with the module on PYTHONPATH and ZDK_LIBRARY naming the library, as
bench/run starts it. The images are written into FOLDER through the module.
"""

from __future__ import annotations

import random
import statistics
import sys
import threading
import time
from pathlib import Path

import zdk

THREADS = 8
SIDES_A_THREAD = 20
TRACKS = 80
SECTORS = 25


def write_side(path: Path, chance: random.Random) -> None:
    """A disk side as a real read holds it: each sector of random bytes or
    of fill, half and half."""
    with zdk.create(path, 2, replace=True) as writer:
        for track in range(TRACKS):
            sectors = [chance.randbytes(256) if chance.random() < 0.5 else bytes([0xE5]) * 256
                       for _ in range(SECTORS)]
            writer.add(zdk.Record(track=track, side=0, sectors=SECTORS, data=b"".join(sectors)))


def inspect(sides: list[Path]) -> None:
    inspection = zdk.inspect(sides, each=True, jobs=1)
    if inspection.status != 0:
        raise SystemExit(f"python_threads: the inspection gave status {inspection.status}")


def one_after_another(sets: list[list[Path]]) -> None:
    for sides in sets:
        inspect(sides)


def at_once(sets: list[list[Path]]) -> None:
    threads = [threading.Thread(target=inspect, args=(sides,)) for sides in sets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def seconds(work, sets: list[list[Path]]) -> float:
    start = time.perf_counter()
    work(sets)
    return time.perf_counter() - start


def main() -> None:
    folder = Path(sys.argv[1])
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    folder.mkdir(parents=True, exist_ok=True)
    chance = random.Random(4)
    sets = []
    for thread in range(THREADS):
        sides = [folder / f"side-{thread}-{number}.zdk" for number in range(SIDES_A_THREAD)]
        for side in sides:
            write_side(side, chance)
        sets.append(sides)
    one_after_another(sets)
    at_once(sets)
    ratios = [seconds(at_once, sets) / seconds(one_after_another, sets) for _ in range(pairs)]
    print(f"Python: 8 threads each inspecting 20 disk sides (jobs 1), against the 8 calls one "
          f"after another: {statistics.median(ratios):.3f} ({min(ratios):.3f} - {max(ratios):.3f}),"
          f" goal at most 0.250, median of {len(ratios)} pairs")


if __name__ == "__main__":
    main()
