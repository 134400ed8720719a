"""Writes the benchmarks' mixed tree: 8 MB text files (70% of the size), 8 MB random files
(20%), and SMALL small text files in 40 folders. Seeded, so every run packs the same text.
Usage: mixed_tree.py ROOT MB SMALL"""
import os, random, sys

root, mb, small = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
words = [b"archive ", b"entry ", b"\xec\x95\x95\xec\xb6\x95 ", b"folder ", b"data\n", b"zip ", b"0123456789 "]


def text(n):
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words)
    return bytes(out[:n])


chunk = 8 << 20
os.makedirs(f"{root}/big", exist_ok=True)
for i in range(max(1, mb * 7 // 10 // 8)):
    with open(f"{root}/big/text{i}.txt", "wb") as f:
        f.write(text(chunk))
for i in range(max(1, mb * 2 // 10 // 8)):
    with open(f"{root}/big/noise{i}.bin", "wb") as f:
        f.write(os.urandom(chunk))
for i in range(small):
    d = f"{root}/small/d{i % 40}"
    os.makedirs(d, exist_ok=True)
    with open(f"{d}/f{i}.txt", "wb") as f:
        f.write(text(rng.randint(0, 20000)))
