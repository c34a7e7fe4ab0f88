#!/usr/bin/env python3
"""Builds the 7z fixtures of the archive tests at build time.

    SevenZipFixtures.py <7zz> <output folder>

The Wine sandbox cannot run the host's archiver, so every archive the tests
open is made here: an input tree (kept beside the archives so the tests can
compare extracted bytes with the originals) packed several ways, plus two
hostile archives whose item names leave the destination. Contents and times
are fixed, so a rebuild makes the same inputs.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

PASSWORD = "kv secret 7z"
# Whole seconds: the archive keeps 100 ns ticks, the host file system may not.
BASE_TIME = 1300000000


def tree_files(rng):
    text = "".join(f"line {i}: component archives keep boot files\n" for i in range(1500)).encode()
    # Bytes an x86 branch filter rewrites: call opcodes with relative targets.
    exe = bytearray(b"MZ\x90\x00" + b"\x00" * 60)
    for i in range(4000):
        exe += b"\xe8" + struct.pack("<i", i * 37 - 5000) + b"\x90\x90\x55\x8b\xec"
    return {
        "readme.txt": text,
        "empty.bin": b"",
        "tool.exe": bytes(exe),
        "random.bin": rng.randbytes(300 * 1024),
        "MYSET": b"[Menu]\r\nTimeout=5\r\n",
        "Res.7z": rng.randbytes(2048),
        "Back.jpg": rng.randbytes(4096),
        "MENU.LST": b"root menu\r\n",
        "中文目录/说明文件.txt": "组件压缩包的中文说明。\r\n".encode("utf-8") * 20,
        "VODU/VODU/Desk.jpg": rng.randbytes(5000),
        "VODU/VODU/GRUB/MENU.LST": b"title boot\r\nchainloader /x\r\n" * 10,
        "VODU/VODU/GRUB/MESSAGE": rng.randbytes(700),
        "VODU/VODU/IMGS/one.img": rng.randbytes(1500),
        "VODU/VODU/IMGS/two.img": rng.randbytes(1700),
        "VODU/VODU/IMGS/三号.img": rng.randbytes(900),
        "deep/a/b/c/d/MENU.LST": b"deep menu\r\n",
    }


EMPTY_FOLDERS = ["empty-folder", "deep/a/empty"]


def make_tree(root, rng):
    os.makedirs(root)
    stamp = BASE_TIME
    for rel, data in sorted(tree_files(rng).items()):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        stamp += 61
        os.utime(path, (stamp, stamp))
    for rel in EMPTY_FOLDERS:
        os.makedirs(os.path.join(root, rel), exist_ok=True)


def pack(sevenzip, cwd, archive, names, switches):
    if os.path.exists(archive):
        os.remove(archive)
    cmd = [sevenzip, "a", "-t7z", "-bd", "-bb0", "-y", *switches, archive, "--", *names]
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def rename_item(archive, old, new):
    """Replaces one stored name in an archive whose header is neither packed
    nor encrypted, and fixes the two header checksums."""
    old_b, new_b = old.encode("utf-16-le"), new.encode("utf-16-le")
    assert len(old_b) == len(new_b)
    with open(archive, "rb") as f:
        data = bytearray(f.read())
    next_offset, next_size = struct.unpack_from("<QQ", data, 12)
    start = 32 + next_offset
    header = data[start:start + next_size]
    at = header.find(old_b)
    if at < 0:
        sys.exit(f"{archive}: stored name {old!r} not found")
    header[at:at + len(old_b)] = new_b
    data[start:start + next_size] = header
    struct.pack_into("<I", data, 28, zlib.crc32(header) & 0xFFFFFFFF)
    struct.pack_into("<I", data, 8, zlib.crc32(bytes(data[12:32])) & 0xFFFFFFFF)
    with open(archive, "wb") as f:
        f.write(data)


def make_hostile(sevenzip, work, out, archive_name, folder, hostile_name):
    src = os.path.join(work, archive_name + ".in")
    os.makedirs(os.path.join(src, folder))
    with open(os.path.join(src, "good.txt"), "wb") as f:
        f.write(b"harmless\r\n")
    with open(os.path.join(src, folder, "x"), "wb") as f:
        f.write(b"must never be written\r\n")
    target = os.path.join(out, archive_name)
    pack(sevenzip, src, target, ["good.txt", folder + "/x"], ["-m0=copy", "-mhc=off", "-mhe=off"])
    rename_item(target, folder + "/x", hostile_name)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sevenzip, out = sys.argv[1], sys.argv[2]
    work = out + ".work"
    for d in (out, work):
        shutil.rmtree(d, ignore_errors=True)
    os.makedirs(out)
    os.makedirs(work)

    tree = os.path.join(out, "tree")
    make_tree(tree, random.Random(7))
    names = sorted(os.listdir(tree))
    lzma2 = ["-m0=lzma2", "-mx=5"]
    variants = {
        "lzma2-solid.7z": lzma2 + ["-ms=on"],
        "lzma2-nonsolid.7z": lzma2 + ["-ms=off"],
        "aes-headers.7z": lzma2 + ["-ms=on", "-mhe=on", "-p" + PASSWORD],
        "aes-data.7z": lzma2 + ["-ms=off", "-mhe=off", "-p" + PASSWORD],
        "bcj.7z": lzma2 + ["-mf=BCJ", "-ms=on"],
    }
    for archive, switches in variants.items():
        pack(sevenzip, tree, os.path.join(out, archive), names, switches)

    # "/" is the separator inside a 7z archive; a stored "\\" is part of a
    # name, which the library shows as another character.
    make_hostile(sevenzip, work, out, "parent.7z", "pp", "../x")
    make_hostile(sevenzip, work, out, "drive.7z", "CQ", "C:/x")

    shutil.rmtree(work)
    with open(os.path.join(out, "password.txt"), "w", encoding="utf-8") as f:
        f.write(PASSWORD)


if __name__ == "__main__":
    main()
