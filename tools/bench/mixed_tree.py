"""The benchmarks' seeded text, and the mixed tree most of them pack: 8 MB text files (70% of the
size), 8 MB random files (20%), and SMALL small text files in 40 folders. Seeded, so every run
packs the same text; the other benchmarks import the words from here (bench_python in common.sh).
Usage: mixed_tree.py ROOT MB SMALL"""
import os, random, sys


def vocabulary(own=b"zip "):
    """The words the text is made of, `own` (a benchmark's format) among them."""
    return [b"archive ", b"entry ", b"\xec\x95\x95\xec\xb6\x95 ", b"folder ", b"data\n", own, b"0123456789 "]


WORDS = vocabulary()


def words(rng, count, vocabulary=WORDS):
    """`count` words drawn one after another."""
    return b"".join(rng.choice(vocabulary) for _ in range(count))


def text(rng, n, vocabulary=WORDS):
    """n bytes of words: as many drawn as it takes to reach n, the last one cut."""
    out = bytearray()
    while len(out) < n:
        out += rng.choice(vocabulary)
    return bytes(out[:n])


def mixed_tree(root, mb, small):
    rng = random.Random(7)
    chunk = 8 << 20
    os.makedirs(f"{root}/big", exist_ok=True)
    for i in range(max(1, mb * 7 // 10 // 8)):
        with open(f"{root}/big/text{i}.txt", "wb") as f:
            f.write(text(rng, chunk))
    for i in range(max(1, mb * 2 // 10 // 8)):
        with open(f"{root}/big/noise{i}.bin", "wb") as f:
            f.write(os.urandom(chunk))
    for i in range(small):
        d = f"{root}/small/d{i % 40}"
        os.makedirs(d, exist_ok=True)
        with open(f"{d}/f{i}.txt", "wb") as f:
            f.write(text(rng, rng.randint(0, 20000)))


if __name__ == "__main__":
    mixed_tree(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
