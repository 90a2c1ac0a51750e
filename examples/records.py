"""Lists an image's damaged records and tallies each side's records and bytes."""
import sys

import zdk

try:
    with zdk.open(sys.argv[1]) as image:
        print(f"profile {image.header.profile}, {image.header.track_count} records")
        records, sizes = [0, 0], [0, 0]
        for record in image:
            records[record.side] += 1
            sizes[record.side] += len(record.data)
            if record.problem:
                print(f"side {record.side} track {record.track}: {record.problem}")
        for side in (0, 1):
            print(f"side {side}: {records[side]} records, {sizes[side]} bytes")
except zdk.Error as error:
    sys.exit(f"{sys.argv[1]}: {error}")
