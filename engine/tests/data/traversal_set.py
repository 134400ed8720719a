#!/usr/bin/env python3
"""Writes the traversal set of hostile names as a ZIP and a TAR archive.

usage: traversal_set.py OUT_DIR SENTINEL
Every entry tries to land outside the destination: in SENTINEL (a folder beside it),
in /etc/passwd, or above it by "..", through a link entry, or by names a careless
join turns into absolute, drive or share paths.
"""
import io, os, sys, tarfile, zipfile

out, sentinel = sys.argv[1], sys.argv[2]
deep = "/".join(["d"] * 10000) + "/deep.txt"
long_name = "L" * 5000 + ".txt"
names = ["../up.txt", sentinel + "/abs.txt", "C:\\drive.txt", "\\\\server\\share\\unc.txt", "a/../../up2.txt",
         "x/D:evil.txt", "notes.txt:stream", "..\\win-up.txt", "ok.txt"]
# Names no file system here can hold end the run with an error: they come last.
last = [long_name, deep]

with zipfile.ZipFile(os.path.join(out, "set.zip"), "w") as z:
    for n in names:
        z.writestr(n, b"evil" if n != "ok.txt" else b"fine")
    link = zipfile.ZipInfo("ln")
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, sentinel)           # a link entry to the sentinel folder...
    z.writestr("ln/through.txt", b"evil")  # ...and a file through it
    hard = zipfile.ZipInfo("passwd-link")
    hard.create_system = 3
    hard.external_attr = 0o120777 << 16
    z.writestr(hard, "/etc/passwd")
    z.writestr("passwd-link", b"evil")    # a file over the link
    for n in last:
        z.writestr(n, b"evil")

def add(t, name, data=b"evil", **kw):
    info = tarfile.TarInfo(name)
    for k, v in kw.items():
        setattr(info, k, v)
    info.size = len(data) if info.type == tarfile.REGTYPE else 0
    t.addfile(info, io.BytesIO(data) if info.type == tarfile.REGTYPE else None)

with tarfile.open(os.path.join(out, "set.tar"), "w", format=tarfile.PAX_FORMAT) as t:
    for n in names:
        add(t, n, b"evil" if n != "ok.txt" else b"fine")
    add(t, "ln", type=tarfile.SYMTYPE, linkname=sentinel)
    add(t, "ln/through.txt")
    add(t, "hard", type=tarfile.LNKTYPE, linkname="/etc/passwd")
    add(t, "hard")                         # written over the hard link's target, were it made
    add(t, "rel-hard", type=tarfile.LNKTYPE, linkname="../../../../../../../../etc/passwd")
    add(t, "rel-hard")
    for n in last:
        add(t, n)
