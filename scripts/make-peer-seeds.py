#!/usr/bin/env python3
"""Adds the archives made by peer tools to the reader fuzz target's seeds.

usage: make-peer-seeds.py OUTDIR

OUTDIR/reader/ gets archives made by Python's zipfile and, when it is
installed, by Info-ZIP's zip, beside the crafted seeds that the C++ program
fuzz/make_seeds.cpp writes there first (it empties the folder; this script
only adds files).
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile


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


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = os.path.join(sys.argv[1], "reader")
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tool_dir:
        reader = reader_seeds(tool_dir)
    for name, data in reader.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print("%d reader seeds from peer tools in %s" % (len(reader), out))


if __name__ == "__main__":
    main()
