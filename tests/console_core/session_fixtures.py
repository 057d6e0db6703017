#!/usr/bin/env python3
"""Session files for the console core tests, built from the file layout alone (struct module),
independently of the C++ code that reads them.

  session_fixtures.py write OUTDIR     writes the fixtures and, for each, NAME.expect.tsv holding
                                       the fields a reader must find (record, field, value)
  session_fixtures.py verify FILE TSV  checks a session file written by the console against a
                                       TSV of expected fields; exit status 0 when all match
"""
import os
import struct
import sys

RECORD = 712
LEGACY = 456

# (field, offset, size or struct code) of the 712-byte record.
TEXTS = [("Name", 0, 128), ("ModelCode", 128, 32), ("IpAddress", 164, 20), ("SubnetMask", 184, 20),
         ("DefaultGateway", 204, 20), ("MacAddress", 224, 20), ("SoftwareVersion", 244, 64),
         ("SerialNumber", 308, 20), ("ParentName", 552, 128)]
INTS = [("IpMode", 160), ("Status", 544), ("BootTimeout", 548), ("Kind", 680), ("NetworkTopology", 684),
        ("DetectionType", 688), ("TreeExpanded", 692), ("WatchForLogging", 696), ("CapabilityFlags", 700)]

LEGACY_TEXTS = [("Name", 0, 128), ("ModelCode", 128, 20), ("IpAddress", 152, 20), ("SubnetMask", 172, 20),
                ("DefaultGateway", 192, 20), ("MacAddress", 212, 20), ("SoftwareVersion", 232, 64),
                ("ParentName", 300, 128)]
LEGACY_INTS = [("IpMode", 148), ("Status", 296), ("FolderFlag", 428), ("DetectionType", 432),
               ("WatchForLogging", 440)]


def put_text(buf, offset, size, text, terminate=True):
    raw = text.encode("latin-1")
    assert len(raw) <= (size - 1 if terminate else size)
    buf[offset:offset + len(raw)] = raw


def record(fields, junk_reserved=False, full_width=()):
    buf = bytearray(RECORD)
    for name, off, size in TEXTS:
        put_text(buf, off, size, fields.get(name, ""), terminate=name not in full_width)
    for name, off in INTS:
        struct.pack_into("<i", buf, off, fields.get(name, 0))
    if junk_reserved:
        buf[328:544] = bytes((i * 7 + 1) & 0xFF for i in range(216))
        buf[704:712] = b"RESERVED"
    return bytes(buf)


def legacy_record(fields):
    buf = bytearray(LEGACY)
    for name, off, size in LEGACY_TEXTS:
        put_text(buf, off, size, fields.get(name, ""))
    for name, off in LEGACY_INTS:
        struct.pack_into("<i", buf, off, fields.get(name, 0))
    buf[436:440] = b"\x11\x22\x33\x44"  # not read
    buf[444] = fields.get("CapabilityFlags", 0)
    buf[445:456] = b"not read..."
    return bytes(buf)


def session(records, count=None):
    body = b"".join(records)
    return body + struct.pack("<i", len(records) if count is None else count)


def write_expect(path, rows):
    with open(path, "w", encoding="latin-1") as f:
        for i, row in enumerate(rows):
            for key in sorted(row):
                f.write("%d\t%s\t%s\n" % (i, key, row[key]))


CLEAN = [
    {"Name": "Plant", "ParentName": "ROOT", "Kind": 3, "DetectionType": 1, "BootTimeout": 255, "TreeExpanded": 1},
    {"Name": "Press line 4", "ModelCode": "KS-2100", "IpMode": 2, "IpAddress": "192.0.2.40",
     "SubnetMask": "255.255.255.0", "DefaultGateway": "192.0.2.1", "MacAddress": "00:0A:BC:12:34:56",
     "SoftwareVersion": "Calvorin 9.01 (build 77)", "SerialNumber": "0001-012345", "Status": 13,
     "BootTimeout": 20, "ParentName": "Plant", "Kind": 2, "NetworkTopology": 0, "DetectionType": 0,
     "TreeExpanded": 0, "WatchForLogging": 1, "CapabilityFlags": 0x0C},
    {"Name": "Scale", "ModelCode": "OTHER_HW", "MacAddress": "", "Status": 0, "BootTimeout": 255,
     "ParentName": "Press line 4", "Kind": 9, "DetectionType": 1},
    {"Name": "Core switch", "ModelCode": "BF-8G", "IpMode": 1, "IpAddress": "192.0.2.2", "Status": 1,
     "BootTimeout": 255, "ParentName": "ROOT", "Kind": 4, "NetworkTopology": 8, "DetectionType": 1,
     "CapabilityFlags": 0},
    {"Name": "Master A", "ModelCode": "JX-4", "IpAddress": "192.0.2.80", "Status": 8, "BootTimeout": 255,
     "ParentName": "Core switch", "Kind": 8, "DetectionType": 0, "CapabilityFlags": 0x41},
]


def clean_expect():
    rows = []
    for f in CLEAN:
        row = {name: f.get(name, "") for name, _, _ in TEXTS}
        row.update({name: f.get(name, 0) for name, _ in INTS})
        rows.append(row)
    return rows


def write_all(out):
    os.makedirs(out, exist_ok=True)

    def put(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    put("clean.lhsx", session([record(f) for f in CLEAN]))
    write_expect(os.path.join(out, "clean.expect.tsv"), clean_expect())

    # Edge records: leading blanks on names, texts filling their whole field, bytes above 255 in
    # the byte fields, junk in the reserved areas.
    edge = [
        record({"Name": "   Blank lead", "ParentName": "  ROOT", "Kind": 3, "BootTimeout": 0x1234,
                "CapabilityFlags": 0x1FF, "DetectionType": 1}, junk_reserved=True),
        record({"Name": "N" * 128, "ModelCode": "M" * 32, "SoftwareVersion": "V" * 64, "IpAddress": "1" * 20,
                "ParentName": "P" * 128, "Kind": 1, "Status": 1},
               full_width=("Name", "ModelCode", "SoftwareVersion", "IpAddress", "ParentName")),
    ]
    put("edge.lhsx", session(edge))
    write_expect(os.path.join(out, "edge.expect.tsv"), [
        {"Name": "Blank lead", "ParentName": "ROOT", "BootTimeout": 0x34, "CapabilityFlags": 0xFF, "Kind": 3},
        {"Name": "N" * 128, "ModelCode": "M" * 32, "SoftwareVersion": "V" * 64, "IpAddress": "1" * 20,
         "ParentName": "P" * 128, "Kind": 1, "Status": 1},
    ])

    put("empty.lhsx", struct.pack("<i", 0))
    one = record(CLEAN[0])
    put("one_byte_more.lhsx", session([one]) + b"\0")
    put("count_too_high.lhsx", session([one], count=2))
    put("count_negative.lhsx", session([one], count=-1))
    put("count_above_512.lhsx", session([], count=513))
    put("three_bytes.lhsx", b"\0\0\0")

    legacy = [
        legacy_record({"Name": " Old folder", "ModelCode": "KX-ANY", "ParentName": "ROOT", "FolderFlag": 1,
                       "DetectionType": 1}),
        legacy_record({"Name": "Second line", "ModelCode": "KX-300", "IpMode": 2, "IpAddress": "198.51.100.7",
                       "SubnetMask": "255.255.0.0", "DefaultGateway": "198.51.100.1",
                       "MacAddress": "00:0A:BC:00:00:07", "SoftwareVersion": "Sarovane 3.2", "Status": 1,
                       "ParentName": "Old folder", "DetectionType": 0, "WatchForLogging": 1,
                       "CapabilityFlags": 0x08}),
        legacy_record({"Name": "First line", "ModelCode": "KS-100", "Status": 0, "ParentName": "Old folder",
                       "DetectionType": 1}),
    ]
    put("classic.lhs", session(legacy))
    write_expect(os.path.join(out, "classic.expect.tsv"), [
        {"Name": "Old folder", "ModelCode": "KX-ANY", "Kind": 3, "ParentName": "ROOT", "BootTimeout": 255,
         "SerialNumber": "", "DetectionType": 1},
        {"Name": "Second line", "ModelCode": "KX-300", "IpMode": 2, "IpAddress": "198.51.100.7",
         "SubnetMask": "255.255.0.0", "DefaultGateway": "198.51.100.1", "MacAddress": "00:0A:BC:00:00:07",
         "SoftwareVersion": "Sarovane 3.2", "Status": 1, "ParentName": "Old folder", "DetectionType": 0,
         "WatchForLogging": 1, "CapabilityFlags": 8, "Kind": 2, "BootTimeout": 255, "SerialNumber": "",
         "NetworkTopology": 0, "TreeExpanded": 0},
        {"Name": "First line", "Kind": 1, "Status": 0, "BootTimeout": 255, "DetectionType": 1},
    ])
    put("classic_bad_size.lhs", session(legacy)[:-5] + struct.pack("<i", 3))


def read_records(path):
    data = open(path, "rb").read()
    if len(data) < 4:
        raise SystemExit("%s: shorter than a count" % path)
    (count,) = struct.unpack_from("<i", data, len(data) - 4)
    if len(data) != count * RECORD + 4:
        raise SystemExit("%s: %d bytes do not hold %d records and a count" % (path, len(data), count))
    rows = []
    for i in range(count):
        rec = data[i * RECORD:(i + 1) * RECORD]
        row = {}
        for name, off, size in TEXTS:
            field = rec[off:off + size]
            if 0 not in field:
                raise SystemExit("record %d: %s has no terminating zero" % (i, name))
            text = field[:field.index(0)]
            if any(field[len(text):]):
                raise SystemExit("record %d: %s is not zero after its text" % (i, name))
            row[name] = text.decode("latin-1")
        for name, off in INTS:
            row[name] = str(struct.unpack_from("<i", rec, off)[0])
        if any(rec[328:544]) or any(rec[704:712]):
            raise SystemExit("record %d: reserved bytes are not zero" % i)
        rows.append(row)
    return rows


def verify(path, tsv):
    rows = read_records(path)
    bad = 0
    count = 0
    for line in open(tsv, encoding="latin-1"):
        index, name, value = line.rstrip("\n").split("\t", 2)
        count += 1
        if index == "count":
            if len(rows) != int(value):
                print("record count %d, expected %s" % (len(rows), value))
                bad += 1
            continue
        got = rows[int(index)].get(name) if int(index) < len(rows) else None
        if got != value:
            print("record %s field %s: %r, expected %r" % (index, name, got, value))
            bad += 1
    print("%d fields checked, %d wrong" % (count, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        write_all(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "verify":
        sys.exit(verify(sys.argv[2], sys.argv[3]))
    else:
        sys.exit(__doc__)
