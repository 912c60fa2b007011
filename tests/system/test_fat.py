"""The FAT volume under the whole system: new disk images, and the file
commands on FAT12, FAT16 and FAT32 volumes that mkfs.fat made, checked with
fsck.fat and mtools (never with our own driver).
"""
import array
import fcntl
import os
import signal
import struct
import subprocess
import termios
import time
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


class DisagreeingBootSector(norvix.DiskTestCase):
    def test_a_volume_whose_boot_sector_disagrees_is_refused_and_left_untouched(self):
        # The reserved-sector count 8 too high: the FAT, the root and every
        # file would be looked for in the wrong places.
        norvix.require_tools("mkfs.fat", "fsck.fat", "mtype")
        disk = self.disk(fat=16, size_mb=32)
        field = norvix.PARTITION_START * norvix.SECTOR + 14
        with open(disk, "r+b") as f:
            f.seek(field)
            reserved = struct.unpack("<H", f.read(2))[0]
            f.seek(field)
            f.write(struct.pack("<H", reserved + 8))
        with open(disk, "rb") as f:
            before = f.read()
        r = norvix.run("x", disk)
        self.assertEqual(r.status, norvix.POWERED_OFF, r)
        at = r.find(" FILE SYSTEM IS NOT SUPPORTED")
        self.assertGreaterEqual(at, 2, r)
        # The reason stays on the screen above it (the line runs over two rows).
        self.assertEqual(r.rows[at - 2:at], [
            "Partition 0: type 0x0E, 32 MB, not mounted (Corrupt FAT volume: the boot sector",
            "disagrees with the disk (no FAT where the FAT must start))"], r)
        with open(disk, "rb") as f:
            self.assertTrue(f.read() == before, "nothing was written")
        with open(disk, "r+b") as f:
            f.seek(field)
            f.write(struct.pack("<H", reserved))
        self.assertClean(disk)
        self.assertEqual(norvix.mtype(disk, "\\NorvixOS\\version.bin"), b"1.6")


def fsck_complaints(disk):
    """What fsck.fat -n finds, less its banner and summary."""
    _, out = norvix.fsck(disk)
    return [line for line in out.splitlines()
            if line and not line.startswith("fsck.fat ") and " files, " not in line and
            line != "Leaving filesystem unchanged."]


def fat1_clean_flag_only(part):
    """FAT[1] of every copy holding only the clean flag, as a FUSE writer
    leaves a FAT16 volume."""
    with open(part, "r+b") as f:
        bs = f.read(512)
        reserved, copies = struct.unpack_from("<HB", bs, 14)
        fat_sectors = struct.unpack_from("<H", bs, 22)[0]
        for copy in range(copies):
            f.seek((reserved + copy * fat_sectors) * 512 + 2)
            f.write(struct.pack("<H", 0x8000))


def tool(*args):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    return lambda part: subprocess.run([a.replace("PART", part) for a in args], check=True, env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class VolumesToolsMake(norvix.DiskTestCase):
    """Sound volumes made by other tools are taken as they are: a label
    padded with NUL bytes, logical sectors of 1024 to 4096 bytes, FAT[1]
    holding only the clean flag, a mixed-case label with its long-name piece.
    The start mounts them without a repair, the system reads and writes
    them, and fsck.fat and mtools find them as before."""

    def test_each_volume_is_taken_as_it_is(self):
        norvix.require_tools("mkfs.fat", "fsck.fat", "mcopy", "mtype", "mlabel", "mformat", "busybox")
        label_with_piece = lambda part: (tool("mkfs.fat", "-F", "12", "PART")(part),
                                         tool("mlabel", "-i", "PART", "::MyDisk")(part))
        fuse_fat16 = lambda part: (tool("mkfs.fat", "-F", "16", "PART")(part), fat1_clean_flag_only(part))
        cases = [
            # (what, size in MB, maker, the label mlabel shows afterwards)
            ("busybox mkdosfs -n USB", 64, tool("busybox", "mkdosfs", "-n", "USB", "PART"), "USB"),
            ("FAT32 of 4096-byte sectors", 300, tool("mkfs.fat", "-F", "32", "-S", "4096", "-n", "EFI", "PART"), "EFI"),
            ("FAT16 of 2048-byte sectors", 32, tool("mkfs.fat", "-F", "16", "-S", "2048", "PART"), None),
            ("mformat -M 1024", 16, tool("mformat", "-i", "PART", "-M", "1024", "-T", "16384", "-h", "4", "-s", "32",
                                         "-v", "SECTORS", "::"), "SECTORS"),
            ("FAT16 whose FAT[1] holds only the clean flag", 32, fuse_fat16, None),
            ("FAT12 with a mixed-case label", 4, label_with_piece, "MyDisk"),
        ]
        for what, size_mb, make, label in cases:
            with self.subTest(volume=what):
                disk = self.disk(what.replace(" ", "_") + ".img", size_mb=size_mb, make=make)
                norvix.mput(disk, "\\Tools Wrote This.txt", "x" * 5000)
                before = fsck_complaints(disk)
                r = root_session(disk, ["mkfile Made Here.txt", "edit notes.txt", "a note{F1}k", "ls"])
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                self.assertEqual(r.find(" FILE SYSTEM IS NOT SUPPORTED"), -1, r)
                self.assertEqual(r.find("not mounted"), -1, r)
                self.assertEqual(r.find("repaired"), -1, r)
                self.assertEqual(r.find("damage"), -1, r)
                self.assertIn("Tools Wrote This.txt" + " " * 15 + "FILE     5000kb", r.rows, r)
                self.assertEqual(norvix.mtype(disk, "\\Tools Wrote This.txt"), b"x" * 5000)
                self.assertEqual(norvix.mtype(disk, "\\Made Here.txt"), b"")
                self.assertEqual(norvix.mtype(disk, "\\notes.txt"), b"a note\r\n\x00")
                self.assertEqual(norvix.mtype(disk, "\\boot.log"), b"Booted successful.")
                self.assertEqual(fsck_complaints(disk), before)
                if label:
                    shown = norvix._mtools("mlabel", "-s", "-i", norvix._mt(disk), "::").stdout.decode()
                    self.assertTrue(shown.startswith(f" Volume label is {label}"), shown)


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


def killed_after(disk, keys):
    """Runs norvix on keys that it reads from a pipe left open, and kills it
    with SIGKILL once it has taken every key and waits for the next one: the
    last command has returned, and nothing gets a chance to flush."""
    proc = subprocess.Popen([norvix.binary(), "--headless", "--disk", disk], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        proc.stdin.write(keys.encode("latin-1"))
        proc.stdin.flush()
        waiting = 0
        for _ in range(6000):  # a bound on the polling, not a timing check
            if proc.poll() is not None:
                raise AssertionError(f"norvix ended by itself with status {proc.returncode}")
            pending = array.array("i", [0])
            fcntl.ioctl(proc.stdin.fileno(), termios.FIONREAD, pending)
            # Every key taken and asleep in the key poll, seen twice in a row.
            waiting = waiting + 1 if pending[0] == 0 and norvix.asleep_in_poll(proc.pid) else 0
            if waiting == 2:
                break
            time.sleep(0.01)
        else:
            raise AssertionError("norvix never came to wait for keys")
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
        proc.wait()
        proc.stdin.close()
    return proc.returncode


class Durability(norvix.DiskTestCase):
    """Every command has reached the image when it returns: a session that
    ends abruptly right after it (its keys run out, SIGKILL, the PC's power
    cut) loses nothing, and fsck.fat finds nothing to fix."""

    def test_nothing_is_lost_when_the_machine_dies_after_a_command(self):
        norvix.require_tools("mkfs.fat", "fsck.fat", "mcopy", "mtype", "mdir")
        if not os.path.exists("/proc/self/stat"):
            self.skipTest("needs /proc to see norvix wait for keys")
        disk = self.disk("durable.img", fat=16, size_mb=32)
        note = b"first line\r\nsecond\r\n\x00"
        steps = [
            # (command keys after the login, how the session ends, check)
            ("mkdir Kept Dir\\Deeper Level\n", "keys",
             lambda: self.assertEqual(norvix.mdir_names(disk, "\\Kept Dir"), ["Deeper Level"])),
            ("edit Notes File.txt\nfirst line\nsecond{F1}", "keys",
             lambda: self.assertEqual(norvix.mtype(disk, "\\Notes File.txt"), note)),
            ("mkfile Kept Dir\\Empty.TXT\n", "kill",
             lambda: self.assertEqual(norvix.mtype(disk, "\\Kept Dir\\Empty.TXT"), b"")),
            ("cp Notes File.txt>\\Kept Dir\\Deeper Level\n", "kill",
             lambda: self.assertEqual(norvix.mtype(disk, "\\Kept Dir\\Deeper Level\\Notes File.txt"), note)),
            ("rmfile Notes File.txt\n", "keys",
             lambda: self.assertFalse(norvix.exists(disk, "\\Notes File.txt"))),
            ("rmdir -r Kept Dir\n", "kill",
             lambda: self.assertFalse(norvix.exists(disk, "\\Kept Dir"))),
        ]
        for command, ending, check in steps:
            with self.subTest(command=command, ending=ending):
                keys = norvix.login("root", "toor") + command
                if ending == "keys" or norvix.on_pc():
                    # On the PC, keys running out cut the power at the prompt.
                    self.assertEqual(norvix.run(keys, disk).status, norvix.KEYS_EXHAUSTED)
                else:
                    self.assertEqual(killed_after(disk, keys), -signal.SIGKILL)
                # The machine marked the disk clean when it began to wait for
                # a key: fsck.fat finds nothing, and neither does the next start.
                self.assertClean(disk)
                r = norvix.run("", disk)
                self.assertEqual(r.find("repaired after an unclean stop"), -1, r)
                check()
                self.assertClean(disk)


if __name__ == "__main__":
    norvix.main()
