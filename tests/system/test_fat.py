"""The FAT volume under the whole system: new disk images, and the file
commands on FAT12, FAT16 and FAT32 volumes that mkfs.fat made, checked with
fsck.fat and mtools (never with our own driver).
"""
import os
import struct
import subprocess
import unittest

import norvix


def root_session(disk, commands):
    keys = norvix.login("root", "toor") + "".join(c + "\n" for c in commands)
    return norvix.run(keys, disk)


class NewDisk(norvix.DiskTestCase):
    def test_missing_image_becomes_a_clean_fat32_disk(self):
        norvix.require_tools("fsck.fat", "mtype", "minfo")
        disk = os.path.join(self.tmp, "new.img")
        r = norvix.run("", disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual(os.path.getsize(disk), 64 * 1024 * 1024)
        with open(disk, "rb") as f:
            mbr = f.read(512)
        self.assertEqual(mbr[510:], b"\x55\xaa")
        status, ptype, start, count = struct.unpack_from("<B3xB3xII", mbr, 446)
        self.assertEqual((ptype, start, start + count), (0x0C, 2048, 64 * 2048))
        self.assertEqual(mbr[446 + 16:510], bytes(64 - 16), "exactly one partition")
        self.assertEqual(norvix.mtype(disk, "\\boot.log"), b"Booted successful.")
        info = subprocess.run(["minfo", "-i", f"{disk}@@{2048 * 512}", "::"], env=dict(os.environ, MTOOLS_SKIP_CHECK="1"),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode()
        self.assertIn("FAT32", info)
        self.assertClean(disk)
        # The next start finds the disk as it was left: nothing is formatted again.
        norvix.mput(disk, "\\kept.txt", "still here")
        norvix.run("", disk)
        self.assertEqual(norvix.mtype(disk, "\\kept.txt"), b"still here")


class FileCommandsOnEveryFatType(norvix.DiskTestCase):
    """What the shell's file commands leave is exactly what mtools reads, and
    fsck.fat finds nothing to fix, on each FAT variant."""

    def check_type(self, fat, size_mb):
        norvix.require_tools("mkfs.fat", "fsck.fat", "mcopy", "mtype", "mdir")
        disk = self.disk(f"fat{fat}.img", fat=fat, size_mb=size_mb)
        norvix.mmd(disk, "\\From Tools")
        norvix.mmd(disk, "\\From Tools\\Deeper Level")
        big = bytes((i * 31 + i // 977) & 0xFF for i in range(300000))
        norvix.mput(disk, "\\From Tools\\Deeper Level\\Large Mixed Case.BIN", big)
        norvix.mput(disk, "\\From Tools\\short.txt", "from mtools")
        r = root_session(disk, [
            "mkdir My Long Directory Name\\Second Level\\Third",
            "mkfile My Long Directory Name\\Second Level\\Empty File.TXT",
            "cp From Tools\\Deeper Level\\Large Mixed Case.BIN>\\My Long Directory Name",
            "cd From Tools",
            "ls",
            "cd Deeper Level",
            "ls",
            "cd /",
            "mkdir Gone\\Sub",
            "mkfile Gone\\Sub\\f.txt",
            "rmdir -r Gone",
            "mkdir Old",
            "rmdir Old",
        ])
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        # Names written by mtools are listed with their letter case.
        self.assertTrue(any(row.startswith("Deeper Level") and "DIR" in row for row in r.rows), r)
        self.assertTrue(any(row.startswith("short.txt") and row.endswith("11kb") for row in r.rows), r)
        self.assertTrue(any(row.startswith("Large Mixed Case.BIN") and row.endswith("300000kb") for row in r.rows), r)
        self.assertEqual(norvix.mdir_names(disk, "\\My Long Directory Name"), ["Second Level", "Large Mixed Case.BIN"])
        self.assertEqual(norvix.mdir_names(disk, "\\My Long Directory Name\\Second Level"), ["Third", "Empty File.TXT"])
        self.assertEqual(norvix.mtype(disk, "\\My Long Directory Name\\Second Level\\Empty File.TXT"), b"")
        self.assertEqual(norvix.mtype(disk, "\\My Long Directory Name\\Large Mixed Case.BIN"), big)
        self.assertFalse(norvix.exists(disk, "\\Gone"))
        self.assertFalse(norvix.exists(disk, "\\Old"))
        self.assertEqual(norvix.mtype(disk, "\\boot.log"), b"Booted successful.")
        self.assertClean(disk)

    def test_fat12(self):
        self.check_type(12, 4)

    def test_fat16(self):
        self.check_type(16, 32)

    def test_fat32(self):
        self.check_type(32, 64)


if __name__ == "__main__":
    norvix.main()
