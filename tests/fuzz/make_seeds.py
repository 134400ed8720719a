#!/usr/bin/env python3
"""Builds the seed corpora of the fuzz harnesses from the repository's fixtures and
from small archives made by Debian's tools, the way the tests make theirs.

Run once when a harness or a reader is added; the seeds are kept in the repository
(corpus/<harness>/seed-*) beside every input that ever failed (regressions/).
Files larger than MAX_SEED are left out: big seeds make every fuzzing step slow.
"""
import os, shutil, struct, subprocess, sys, tempfile, zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIX = os.path.join(ROOT, "tests", "fixtures")
CORPUS = os.path.join(HERE, "corpus")
MAX_SEED = 64 * 1024

# Positions in the multi-format harness's extension list (append-only there too).
MULTI = ["ace", "arc", "arj", "zoo", "sq", "sqz", "z", "gz", "bz2", "xz", "zst", "ice", "pi9",
         "hyp", "ha", "j", "lzh", "zip", "rar", "7z", "tar", "tgz", "tbz", "tar.z", "txz", "tzst",
         "uc2", "cab", "lzx", "lnx", "t64", "d64", "adf", "hdf", "img", "dms", "atr"]
LIBARCHIVE = ["7z", "rar", "zip", "tar", "tgz", "tbz", "tar.z", "txz", "tzst", "lzh", "cab", "gz", "bz2", "xz", "zst"]


def put(harness, name, data, limit=MAX_SEED):
    if len(data) > limit:
        return
    folder = os.path.join(CORPUS, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def run(*cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read(p):
    with open(p, "rb") as f:
        return f.read()


def fixtures(folder, exts):
    base = os.path.join(FIX, folder)
    for dirpath, _, files in os.walk(base):
        for name in sorted(files):
            if any(name.lower().endswith("." + e) for e in exts):
                yield name, read(os.path.join(dirpath, name))


def multi(ext, name, data):
    put("multiformat", name, bytes([MULTI.index(ext)]) + data)
    if ext in LIBARCHIVE:
        put("libarchive", name, bytes([LIBARCHIVE.index(ext)]) + data)


def zip_raw_streams(data):
    """(method, general flags, uncompressed size, raw data) of every local entry."""
    pos = 0
    while True:
        pos = data.find(b"PK\x03\x04", pos)
        if pos < 0 or pos + 30 > len(data):
            return
        _, flags, method, _, _, _, csize, usize, nlen, xlen = struct.unpack_from("<HHHHHIIIHH", data, pos + 4)
        start = pos + 30 + nlen + xlen
        yield method, flags, usize, data[start:start + csize]
        pos = start + max(csize, 1)


def hyp_hp_seeds():
    """The packed data of every HP member of the HYP fixtures, for the HP decoder's harness."""
    for name, data in fixtures("hyp", ["hyp"]):
        pos, k = 0, 0
        while pos + 22 <= len(data) and data[pos] == 0x1A:
            method, version = data[pos + 1:pos + 3], data[pos + 3]
            packed, size = struct.unpack_from("<II", data, pos + 4)
            start = pos + 22 + data[pos + 21]
            if method == b"HP":
                # piece seed, version byte, declared size (u32), then the data
                head = bytes([7, version]) + struct.pack("<I", size)
                put("hyp_hp", "%s-%d" % (name, k), head + data[start:start + packed])
            pos, k = start + packed, k + 1


def marked_inflate_seeds():
    """Raw Deflate streams with sync flushes, stored blocks and fixed blocks, for the marked
    inflater's harness (first byte: the first piece's size)."""
    text = b"".join(b"entry %d of the folder\n" % (i % 97) for i in range(3000))
    noise = bytes((i * 7919 + (i >> 3) * 31) & 0xFF for i in range(6000))
    for name, data, level in [("text", text, 6), ("noise", noise, 6), ("fixed", text[:300], 1),
                              ("stored", noise + text[:2000], 0)]:
        c = zlib.compressobj(level, zlib.DEFLATED, -15)
        out = b""
        for at in range(0, len(data), 9000):
            out += c.compress(data[at:at + 9000]) + c.flush(zlib.Z_SYNC_FLUSH)
        out += c.flush()
        put("marked_inflate", name, bytes([5]) + out)


def main():
    shutil.rmtree(CORPUS, ignore_errors=True) if "--fresh" in sys.argv else None
    with tempfile.TemporaryDirectory() as tmp:
        text = b"".join(b"line %d of a small text that repeats itself\n" % i for i in range(60))
        with open(os.path.join(tmp, "a.txt"), "wb") as f:
            f.write(text)
        os.makedirs(os.path.join(tmp, "sub"))
        with open(os.path.join(tmp, "sub", "b.bin"), "wb") as f:
            f.write(bytes(range(256)) * 4)
        os.symlink("a.txt", os.path.join(tmp, "link"))

        # ZIP: Info-ZIP and 7-Zip, every method and both encryptions we read.
        made = {
            "stored.zip": ["zip", "-q", "-0", "-r", "x.zip", "a.txt", "sub"],
            "deflate.zip": ["zip", "-q", "-r", "-y", "x.zip", "a.txt", "sub", "link"],
            "bzip2.zip": ["zip", "-q", "-Z", "bzip2", "x.zip", "a.txt"],
            "zipcrypto.zip": ["zip", "-q", "-P", "password", "x.zip", "a.txt"],
            "aes256.zip": ["7zz", "a", "-tzip", "-ppassword", "-mem=AES256", "x.zip", "a.txt"],
            "deflate64.zip": ["7zz", "a", "-tzip", "-mm=Deflate64", "x.zip", "a.txt"],
            "ppmd.zip": ["7zz", "a", "-tzip", "-mm=PPMd", "x.zip", "a.txt"],
            "lzma.zip": ["7zz", "a", "-tzip", "-mm=LZMA", "x.zip", "a.txt"],
            "xz.zip": ["7zz", "a", "-tzip", "-mm=xz", "x.zip", "a.txt"],
            "zip64.zip": ["7zz", "a", "-tzip", "-mm=Copy", "x.zip", "a.txt"],
        }
        zips = {}
        for name, cmd in made.items():
            path = os.path.join(tmp, "x.zip")
            if os.path.exists(path):
                os.remove(path)
            run(*cmd, cwd=tmp)
            zips[name] = read(path)
            put("zip", name, zips[name])
            multi("zip", name, zips[name])
        for name, data in fixtures("zip-legacy", ["zip"]):
            put("zip", name, data)
            zips[name] = data

        # The decoders' own corpora are the raw streams inside those archives.
        codec_of = {9: "deflate64", 6: "implode", 98: "ppmd", 1: "shrink", 2: "reduce", 3: "reduce", 4: "reduce", 5: "reduce"}
        for name, data in zips.items():
            for i, (method, flags, usize, raw) in enumerate(zip_raw_streams(data)):
                codec = codec_of.get(method)
                if not codec or flags & 1:
                    continue
                parameter = (method - 1) if codec == "reduce" else flags
                # piece seed, parameter, declared size (u32), then the data
                head = bytes([7, (parameter - 1) % 4 if codec == "reduce" else parameter & 0xFF]) + struct.pack("<I", usize)
                put(codec, "%s-%d" % (name, i), head + raw[:MAX_SEED])

        # Single streams.
        for tool, kind, cmd in [("lz4", 0, ["lz4", "-q", "-f", "a.txt", "s.out"]),
                                ("br", 1, ["brotli", "-f", "-o", "s.out", "a.txt"]),
                                ("lzma", 2, ["xz", "--format=lzma", "-k", "-c", "a.txt"])]:
            out = os.path.join(tmp, "s.out")
            if tool == "lzma":
                data = subprocess.run(cmd, cwd=tmp, check=True, stdout=subprocess.PIPE).stdout
            else:
                run(*cmd, cwd=tmp)
                data = read(out)
            put("single_stream", "a.txt." + tool, bytes([kind]) + data)

        # Multi-format kinds from Debian's tools.
        tools = [
            ("7z", "copy.7z", ["7zz", "a", "-t7z", "-mx=0", "o.7z", "a.txt", "sub"], "o.7z"),
            ("7z", "lzma2.7z", ["7zz", "a", "-t7z", "o.7z", "a.txt", "sub"], "o.7z"),
            ("7z", "aes.7z", ["7zz", "a", "-t7z", "-ppassword", "o.7z", "a.txt"], "o.7z"),
            ("7z", "bzip2.7z", ["7zz", "a", "-t7z", "-m0=BZip2", "o.7z", "a.txt"], "o.7z"),
            ("tar", "ustar.tar", ["bsdtar", "--format=ustar", "-cf", "o.tar", "a.txt", "sub", "link"], "o.tar"),
            ("tar", "pax.tar", ["bsdtar", "--format=pax", "-cf", "o.tar", "a.txt"], "o.tar"),
            ("tgz", "o.tgz", ["bsdtar", "-czf", "o.tgz", "a.txt", "sub"], "o.tgz"),
            ("tbz", "o.tbz", ["bsdtar", "-cjf", "o.tbz", "a.txt"], "o.tbz"),
            ("txz", "o.txz", ["bsdtar", "-cJf", "o.txz", "a.txt"], "o.txz"),
            ("tzst", "o.tzst", ["bsdtar", "--zstd", "-cf", "o.tzst", "a.txt"], "o.tzst"),
            ("tar.z", "o.tar.z", ["bsdtar", "-cZf", "o.tar.z", "a.txt"], "o.tar.z"),
            ("cab", "o.cab", ["gcab", "-c", "-z", "o.cab", "a.txt"], "o.cab"),
            ("lzh", "o.lzh", ["lha", "-aq", "o.lzh", "a.txt"], "o.lzh"),
            ("zip", "o.zip", ["bsdtar", "--format=zip", "-cf", "o.zip", "a.txt"], "o.zip"),
            ("arj", "arj-m0.arj", ["arj", "a", "-m0", "-y", "o.arj", "a.txt"], "o.arj"),
            ("arj", "arj-m1.arj", ["arj", "a", "-m1", "-y", "o.arj", "a.txt"], "o.arj"),
            ("arj", "arj-m4.arj", ["arj", "a", "-m4", "-y", "o.arj", "a.txt"], "o.arj"),
            ("arj", "arj-enc.arj", ["arj", "a", "-gpassword", "-y", "o.arj", "a.txt"], "o.arj"),
        ]
        for ext, name, cmd, out in tools:
            try:
                run(*cmd, cwd=tmp)
            except (subprocess.CalledProcessError, FileNotFoundError):
                continue
            multi(ext, name, read(os.path.join(tmp, out)))
            os.remove(os.path.join(tmp, out))
        for ext, cmd in [("gz", ["gzip", "-c"]), ("bz2", ["bzip2", "-c"]), ("xz", ["xz", "-c"]),
                         ("zst", ["zstd", "-q", "-c"]), ("z", ["compress", "-c"])]:
            try:
                data = subprocess.run(cmd + ["a.txt"], cwd=tmp, check=True, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL).stdout
            except (subprocess.CalledProcessError, FileNotFoundError):
                continue
            multi(ext, "a.txt." + ext, data)

        # ISO 9660: a small image, without the padding that would make it large.
        try:
            run("genisoimage", "-quiet", "-no-pad", "-R", "-J", "-o", "o.iso", "a.txt", "sub", cwd=tmp)
            iso = read(os.path.join(tmp, "o.iso"))
            put("iso9660", "rock-ridge-joliet.iso", iso, limit=512 * 1024)
        except (subprocess.CalledProcessError, FileNotFoundError):
            pass

    # Fixtures of the multi-format kinds, ALZ and EGG.
    for folder in ["7z", "rar", "lzh", "zoo", "c64", "atari8", "ace", "arc", "ha", "hyp", "sq", "sqz", "uc2",
                   "amiga", "atari-st"]:
        for name, data in fixtures(folder, MULTI):
            ext = next(e for e in sorted(MULTI, key=len, reverse=True) if name.lower().endswith("." + e))
            multi(ext, name, data)
    # The readers' test writers, built in the linux preset.
    writer = os.path.join(ROOT, "build", "linux", "tests", "fuzz", "qlb-fuzz-writer-seeds")
    if subprocess.run(["cmake", "--build", "--preset", "linux", "--target", "qlb-fuzz-writer-seeds"], cwd=ROOT,
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
        subprocess.run([writer, CORPUS], check=True)
    for name, data in fixtures("alz", ["alz"]):
        put("alz", name, data)
    for name, data in fixtures("egg", ["egg"]):
        put("egg", name, data)
    hyp_hp_seeds()
    marked_inflate_seeds()


if __name__ == "__main__":
    main()
