"""Lists the track records of images through the Python module zdk, one line
a record, as examples/c/zdk_records.c does:

    python3 zdk_records.py side0.zdk

with the module installed (python3-zdk) or on PYTHONPATH. Exit status 0 when
every image was read to its end, 2 otherwise.
"""

import sys

import zdk


def list_records(path: str) -> bool:
    """Prints the records of one image; whether it was read to its end."""
    try:
        with zdk.open(path) as image:
            print(f"{path}: profile {image.header.profile}, {image.header.track_count} records")
            for record in image:
                crc32 = f"{record.crc32:08x}" if record.crc32 is not None else f"none: {record.problem}"
                print(f"  side {record.side} track {record.track:3}  {record.sectors:2} sectors  "
                      f"{len(record.data):6} bytes  crc32 {crc32}")
    except zdk.Error as error:
        print(f"{path}: {error}", file=sys.stderr)
        return False
    return True


def main() -> int:
    results = [list_records(path) for path in sys.argv[1:]]
    return 0 if all(results) else 2


if __name__ == "__main__":
    sys.exit(main())
