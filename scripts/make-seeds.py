#!/usr/bin/env python3
"""Writes the seed corpus of the two fuzz targets.

usage: make-seeds.py OUTDIR

OUTDIR/reader/ gets archives made by Python's zipfile, by Info-ZIP's zip when
it is installed, and small crafted ones (truncated, inconsistent, bombs);
OUTDIR/writer/ gets entry lists in the writer target's input format (see
fuzz/writer_fuzzer.cpp). Everything is made here, from nothing but these
tools, so the corpus is the same on every machine.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib


def noise(size, seed=1):
    out = bytearray(size)
    state = seed
    for i in range(size):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = state >> 24
    return bytes(out)


TEXT = b"".join(b"line %d of some text\n" % i for i in range(60))


class Unseekable(io.RawIOBase):
    """A sink zipfile cannot seek in, so that it writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def with_zipfile(entries, unseekable=False, comment=b""):
    """entries: (name, content, method[, extra])"""
    sink = Unseekable() if unseekable else io.BytesIO()
    with zipfile.ZipFile(sink, "w") as z:
        z.comment = comment
        for e in entries:
            info = zipfile.ZipInfo(e[0], date_time=(2020, 1, 2, 3, 4, 6))
            info.compress_type = e[2]
            if len(e) > 3:
                info.extra = e[3]
            z.writestr(info, e[1])
    return bytes(sink.data if unseekable else sink.getvalue())


def raw_deflate(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def crafted(entries, count=None, cd_offset=None, cd_size=None, comment=b""):
    """A plain archive laid out by hand. entries: dicts with name, data,
    method, crc, csize, usize, flags; local header equal to central record."""
    out = bytearray()
    central = bytearray()
    for e in entries:
        offset = len(out)
        fields = (e.get("flags", 0), e["method"], 0, 0, e["crc"], e["csize"], e["usize"])
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, *fields, len(e["name"]), 0)
        out += e["name"] + e["data"]
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, *fields,
                               len(e["name"]), 0, 0, 0, 0, 0, offset)
        central += e["name"]
    start = len(out)
    out += central
    n = len(entries) if count is None else count
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n,
                       len(central) if cd_size is None else cd_size,
                       start if cd_offset is None else cd_offset, len(comment))
    return bytes(out + comment)


def entry(name, content, method=8, **over):
    data = raw_deflate(content) if method == 8 else content
    e = {"name": name, "data": data, "method": method, "crc": zlib.crc32(content),
         "csize": len(data), "usize": len(content)}
    e.update(over)
    return e


def reader_seeds(tool_dir):
    seeds = {}
    D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
    seeds["py-plain"] = with_zipfile([("a.txt", TEXT, D), ("b.bin", noise(300), S),
                                      ("empty", b"", S), ("dir/", b"", S)])
    seeds["py-descriptors"] = with_zipfile([("one.txt", TEXT, D), ("two.bin", noise(100), S)],
                                           unseekable=True)
    seeds["py-extra-comment"] = with_zipfile(
        [("x.txt", b"extra field ahead\n", D, struct.pack("<HH4s", 0xCAFE, 4, b"abcd"))],
        comment=b"an archive comment")
    seeds["py-names"] = with_zipfile([("dir\\back.txt", b"backslash\n", S),
                                      ("caf\u00e9.txt", b"non-ASCII\n", D),
                                      ("Case.TXT", b"upper\n", S), ("case.txt", b"lower\n", S)])
    seeds["py-many"] = with_zipfile([("f%02d" % i, b"%d\n" % i * i, D if i % 2 else S)
                                     for i in range(40)])

    seeds["crafted-nul-name"] = crafted([entry(b"nul\0hidden", b"named with a NUL\n")])
    seeds["crafted-4gib"] = crafted([entry(b"huge", b"small really\n", usize=0xFFFFFFF0)])
    seeds["crafted-zip64-placeholder"] = crafted([entry(b"z64", b"placeholder size\n",
                                                       usize=0xFFFFFFFF)])
    seeds["crafted-bomb"] = crafted([entry(b"bomb", b"\0" * (4 << 20))])
    # Stored blocks that never say "last": the stream runs out instead of ending.
    endless = b"".join(b"\x00" + struct.pack("<HH", 5, 0xFFFA) + b"12345" for _ in range(8))
    seeds["crafted-endless-deflate"] = crafted([entry(b"endless", b"12345" * 8,
                                                      data=endless, csize=len(endless))])
    seeds["crafted-early-end"] = crafted([entry(b"short", b"abc" * 50, data=raw_deflate(b"abc"),
                                                csize=len(raw_deflate(b"abc")))])
    seeds["crafted-bad-crc"] = crafted([entry(b"crc", b"checked\n", method=0, crc=1)])
    seeds["crafted-encrypted"] = crafted([entry(b"enc", b"secret\n", method=0, flags=1)])
    seeds["crafted-bzip2"] = crafted([entry(b"bz", b"not really bzip2\n", method=12)])
    good = crafted([entry(b"first.txt", TEXT), entry(b"second", noise(64), method=0)])
    seeds["crafted-more-entries"] = crafted([entry(b"only", b"one entry\n")], count=5)
    seeds["crafted-outside"] = crafted([entry(b"out", b"offset past the end\n")],
                                       cd_offset=0x7FFFFF00)
    name_past_end = bytearray(good)
    central = good.rfind(b"PK\x01\x02")
    struct.pack_into("<H", name_past_end, central + 28, 0xFFF0)
    seeds["crafted-name-past-end"] = bytes(name_past_end)
    seeds["crafted-truncated"] = good[:-7]
    seeds["crafted-prefixed"] = b"#!/bin/sh\nexit 0\n" + good

    if shutil.which("zip"):
        def zip_tool(name, args, files, stdin=None):
            archive = os.path.join(tool_dir, name + ".zip")
            cmd = ["zip", "-q"] + args + [archive] + files
            subprocess.run(cmd, cwd=tool_dir, input=stdin, check=True)
            with open(archive, "rb") as f:
                seeds["zip-" + name] = f.read()
            os.unlink(archive)

        with open(os.path.join(tool_dir, "text.txt"), "wb") as f:
            f.write(TEXT)
        with open(os.path.join(tool_dir, "noise.bin"), "wb") as f:
            f.write(noise(200))
        os.mkdir(os.path.join(tool_dir, "sub"))
        with open(os.path.join(tool_dir, "sub", "inner.txt"), "wb") as f:
            f.write(b"inside a folder\n")
        zip_tool("extra-fields", [], ["text.txt", "noise.bin"])
        zip_tool("plain", ["-X"], ["text.txt", "noise.bin"])
        zip_tool("stored", ["-X", "-0"], ["text.txt"])
        zip_tool("zip64", ["-X", "-fz"], ["text.txt", "noise.bin"])
        zip_tool("folders", ["-r"], ["sub"])
        # Read from a pipe and written to one: zip cannot seek back, so the
        # entry gets a data descriptor.
        piped = subprocess.run("printf 'streamed through a pipe\\n' | zip -q - - | cat",
                               shell=True, cwd=tool_dir, stdout=subprocess.PIPE, check=True)
        seeds["zip-data-descriptor"] = piped.stdout
    return seeds


# Writer input: control byte, fault index, then entries (see the target).
def w_entry(name, size, flags=0, content=b"", extra=b""):
    size_field = size // 64 if flags & 0x20 else size
    out = bytes([flags, len(name) % 256]) + name + struct.pack("<H", size_field)
    kind = (flags >> 2) & 3
    if kind == 0:
        out += content
    elif kind in (1, 2):
        out += extra or b"\x07"
    return out


def writer_seeds():
    STORE, ADD_FILE, REPEAT, NOISE, COUNT, LONG, BIG = 1, 2, 4, 8, 12, 0x10, 0x20
    plain = (w_entry(b"a.txt", len(TEXT[:200]), content=TEXT[:200])
             + w_entry(b"b.bin", 500, STORE | NOISE)
             + w_entry(b"c.dat", 3000, ADD_FILE | COUNT))
    seeds = {
        "plain": b"\0\0" + plain,
        "names": b"\0\0" + (w_entry(b"nul\0cut", 4, content=b"nul!")
                           + w_entry(b"dir\\back", 3, STORE, b"bs\n")
                           + w_entry("caf\u00e9".encode(), 5, content=b"caf\xc3\xa9")
                           + w_entry(b"Same", 2, STORE, b"up")
                           + w_entry(b"sAME", 4, STORE, b"down")
                           + w_entry(b"", 5, content=b"empty")),
        "empty-entries": b"\0\0" + (w_entry(b"stored", 0, STORE) + w_entry(b"deflated", 0)
                                    + w_entry(b"file", 0, ADD_FILE)),
        "long-name": b"\0\0" + w_entry(b"L" * 300, 4, LONG, b"long") + w_entry(b"short", 2, 0, b"ok"),
        "big": b"\0\0" + w_entry(b"zeros", 256 * 1024, BIG | REPEAT, extra=b"\0")
                       + w_entry(b"noise", 64 * 1024, BIG | NOISE | STORE),
        "no-entries": b"\0\0",
    }
    # One host fault each: operation in bits 0-2 (0 open .. 5 close, 6 any),
    # bit 7 a short transfer.
    for control, index in ((1, 0), (2, 3), (2, 40), (3, 1), (4, 2), (5, 0), (0x82, 5),
                           (0x81, 0), (6, 25)):
        seeds["fault-%02x-%d" % (control, index)] = bytes([control, index]) + plain
    return seeds


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    for sub in ("reader", "writer"):
        shutil.rmtree(os.path.join(out, sub), ignore_errors=True)
        os.makedirs(os.path.join(out, sub))
    with tempfile.TemporaryDirectory() as tool_dir:
        reader = reader_seeds(tool_dir)
    writer = writer_seeds()
    for sub, seeds in (("reader", reader), ("writer", writer)):
        for name, data in seeds.items():
            with open(os.path.join(out, sub, name), "wb") as f:
                f.write(data)
    print("%d reader seeds, %d writer seeds in %s" % (len(reader), len(writer), out))


if __name__ == "__main__":
    main()
