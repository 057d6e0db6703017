#!/usr/bin/env python3
"""Writes the hostile and unusual firmware packages the extraction tests read.

Usage: make_packages.py OUTDIR
"""
import os
import struct
import sys
import zipfile
import zlib

IMAGE = bytes((i * 7 + i // 251) & 0xFF for i in range(50000))
TEXT = b"Lanterhold firmware image\n" * 400


def info(name, date_time=(2021, 6, 15, 10, 30, 20), system=3, external=0o100644 << 16, extra=b""):
    zi = zipfile.ZipInfo(name, date_time=date_time)
    zi.create_system = system
    zi.external_attr = external
    zi.compress_type = zipfile.ZIP_DEFLATED
    zi.extra = extra
    return zi


def write(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for zi, data in entries:
            z.writestr(zi, data)


def patch(path, edit):
    data = bytearray(open(path, "rb").read())
    edit(data)
    open(path, "wb").write(bytes(data))


def nth(data, signature, index):
    pos = -1
    for _ in range(index + 1):
        pos = data.index(signature, pos + 1)
    return pos


def local_header(data, index=0):
    return nth(data, b"PK\x03\x04", index)


def central_header(data, index=0):
    return nth(data, b"PK\x01\x02", index)


def data_offset(data, index=0):
    pos = local_header(data, index)
    name_len, extra_len = struct.unpack_from("<HH", data, pos + 26)
    return pos + 30 + name_len + extra_len


def set_sizes(data, compressed=None, uncompressed=None, local=True, central=True):
    # Local header: compressed at 18, uncompressed at 22; central: at 20 and 24.
    if local:
        pos = local_header(data)
        if compressed is not None:
            struct.pack_into("<I", data, pos + 18, compressed)
        if uncompressed is not None:
            struct.pack_into("<I", data, pos + 22, uncompressed)
    if central:
        pos = central_header(data)
        if compressed is not None:
            struct.pack_into("<I", data, pos + 20, compressed)
        if uncompressed is not None:
            struct.pack_into("<I", data, pos + 24, uncompressed)


def main(out):
    os.makedirs(out, exist_ok=True)
    j = lambda name: os.path.join(out, name)

    # Names that try to leave their folder or carry a drive.
    write(j("names.vdpk"), [
        (info("../../evil.bin"), b"evil"),
        (info("C:\\images\\drive.nxbin"), b"drive"),
        (info("/abs/rooted.bin"), b"rooted"),
        (info("fw/../../../climb.bin"), b"climb"),
        (info("firmware/v2/image.nxbin"), b"nested"),
        (info("dir/sub/", external=(0o40755 << 16) | 0x10), b""),
        (info(".."), b"dots"),
    ])

    # Attributes from a DOS host and from a Unix host.
    write(j("attributes.vdpk"), [
        (info("dos-ro-archive.bin", system=0, external=0x21), b"a"),
        (info("dos-hidden-system.bin", system=0, external=0x06), b"b"),
        (info("unix-readonly.bin", system=3, external=0o100444 << 16), b"c"),
        (info("unix-writable.bin", system=3, external=0o100644 << 16), b"d"),
        (info("unix-dir/", system=3, external=0o40755 << 16), b""),
        # Folders known only by the name's closing "/", their attributes those of a file.
        (info("dos-named-dir/", system=0, external=0x20), b""),
        (info("unix-named-dir/", system=3, external=0o100644 << 16), b""),
    ])

    # Extended timestamp with only the modification time (flag bit 0).
    ut = b"UT" + struct.pack("<HBi", 5, 1, 1600000000)
    write(j("ut-mtime.vdpk"), [(info("image.bin", extra=ut), IMAGE[:1000])])

    # One byte of the deflated data flipped.
    write(j("flipped.vdpk"), [(info("image.bin"), IMAGE)])
    patch(j("flipped.vdpk"), lambda d: d.__setitem__(data_offset(d) + 200, d[data_offset(d) + 200] ^ 0x5A))

    # Declared sizes that lie, in both headers alike.
    write(j("lie-small.vdpk"), [(info("image.bin"), IMAGE)])
    patch(j("lie-small.vdpk"), lambda d: set_sizes(d, uncompressed=len(IMAGE) // 2))
    write(j("lie-big.vdpk"), [(info("image.bin"), IMAGE)])
    patch(j("lie-big.vdpk"), lambda d: set_sizes(d, uncompressed=len(IMAGE) * 3))
    # Only the local header disagrees.
    write(j("lie-local.vdpk"), [(info("image.bin"), IMAGE)])
    patch(j("lie-local.vdpk"), lambda d: set_sizes(d, uncompressed=len(IMAGE) + 1, central=False))
    # A stored item whose data runs past its declared size (compressed size tells the truth).
    stored = info("stored.bin")
    stored.compress_type = zipfile.ZIP_STORED
    write(j("lie-stored.vdpk"), [(stored, TEXT)])
    patch(j("lie-stored.vdpk"), lambda d: set_sizes(d, uncompressed=100))

    # zip64 sizes (local header and central directory) declaring 5 GiB over 1000 bytes.
    huge = info("huge.bin")
    huge.compress_type = zipfile.ZIP_STORED
    with zipfile.ZipFile(j("zip64-huge.vdpk"), "w") as z:
        with z.open(huge, "w", force_zip64=True) as f:
            f.write(IMAGE[:1000])
        z.getinfo("huge.bin").file_size = 5 << 30

    # An item with a data descriptor and an empty item beside it.
    write(j("empty.vdpk"), [(info("empty.bin"), b""), (info("text.bin"), TEXT)])

    # A compression method this layer does not read (bzip2, 12).
    write(j("method.vdpk"), [(info("image.bin"), IMAGE[:2000])])

    def set_method(d):
        struct.pack_into("<H", d, local_header(d) + 8, 12)
        struct.pack_into("<H", d, central_header(d) + 10, 12)
    patch(j("method.vdpk"), set_method)


if __name__ == "__main__":
    main(sys.argv[1])
