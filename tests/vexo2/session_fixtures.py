#!/usr/bin/env python3
"""Writes .vxs session fixtures from the file layout alone, independently of the C++ code.

Every stored field of a row gets a value made of its row and byte offset, so a reader that
takes a field from the wrong place or in the wrong byte order shows at once:
  32-bit fields: 0x01000000 * (row + 1) + 0x100 * offset + 0x11 (0x02000000 base for the raw record)
  16-bit fields: 0x1000 * (row + 1) + offset (0x2000 base for the raw record)
Zero and reserved bytes are 0xEE: a reader must ignore them.
"""
import os
import struct
import sys

RAW = [  # offset, size: the driver's 20-byte record
    (0, 4), (4, 4), (8, 2), (10, 2), (12, 2), (14, 2), (16, 2), (18, 2)]
COUNTERS = [(0, 4), (4, 4), (16, 4), (20, 4), (34, 2)] + \
    [(off, 4) for off in range(36, 68, 4)] + \
    [(off, 4) for off in (72, 76, 80, 88, 92, 96, 100, 104, 116, 120)] + \
    [(off, 4) for off in range(132, 212, 4)] + \
    [(off, 2) for off in range(212, 224, 2)]


def value(row, offset, size, raw):
    if size == 4:
        return ((0x02000000 if raw else 0x01000000) * (row + 1) + 0x100 * offset + 0x11) & 0xFFFFFFFF
    return ((0x2000 if raw else 0x1000) * (row + 1) + offset) & 0xFFFF


def record(row, fields, length, raw, filler):
    data = bytearray(filler * length)
    for offset, size in fields:
        data[offset:offset + size] = struct.pack("<I" if size == 4 else "<H", value(row, offset, size, raw))
    return bytes(data)


def count(n):
    return b"%4d " % n


def row_bytes(row, name, filler):
    return name.encode().ljust(12, b"\0") + record(row, RAW, 20, True, filler) + \
        record(row, COUNTERS, 224, False, filler)


def session(rows, columns, names, filler=b"\xee"):
    out = count(rows) + count(len(columns)) + b"".join(count(c) for c in columns)
    return out + b"".join(row_bytes(i, n, filler) for i, n in enumerate(names))


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "write":
        sys.exit("usage: session_fixtures.py write DIR")
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    files = {
        "fields.vxs": session(2, [0, 8, 9, 53, 57], ["COM3", "COM10"]),
        # The same as a writer must write it: zero and reserved bytes 0.
        "fields_zeroed.vxs": session(2, [0, 8, 9, 53, 57], ["COM3", "COM10"], b"\0"),
        "early_end.vxs": session(3, [0], ["COM1", "COM2"]) + b"COM9\0",
        "short.vxs": b"   2",
        "short_columns.vxs": count(1) + count(3) + count(0),
        "too_many_rows.vxs": session(513, [0], ["COM%d" % i for i in range(1, 514)]),
        "bad_column.vxs": session(1, [0, 58], ["COM1"]),
        "negative_column.vxs": session(1, [-1], ["COM1"]),
        "too_many_columns.vxs": session(0, [0] * 59, []),
        "not_a_number.vxs": b"abcd " + count(1) + count(0),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
