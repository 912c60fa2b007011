"""The disk under the whole system: one machine per image (a second norvix on
the same image refuses at once, also while the first restarts), the
start-up check that repairs a volume left unclean, with its boot line, and a
disk filled to its last cluster that still starts and saves what fits.
Images are made, damaged and checked with the standard tools and by hand,
never with our own driver.
"""
import array
import fcntl
import os
import struct
import subprocess
import termios
import time

import norvix

LOGIN = norvix.login("root", "toor")


def waiting_machine(disk, keys=""):
    """norvix on disk, fed keys from a pipe left open; returned once it has
    taken every key and sleeps waiting for the next one."""
    proc = subprocess.Popen([norvix.binary(), "--headless", "--disk", disk], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    feed(proc, keys)
    return proc


def feed(proc, keys):
    """Gives the machine more keys and waits until it has taken them all."""
    proc.stdin.write(keys.encode("latin-1"))
    proc.stdin.flush()
    waiting = 0
    for _ in range(6000):  # a bound on the polling, not a timing check
        if proc.poll() is not None:
            raise AssertionError(f"norvix ended by itself with status {proc.returncode}")
        pending = array.array("i", [0])
        fcntl.ioctl(proc.stdin.fileno(), termios.FIONREAD, pending)
        waiting = waiting + 1 if pending[0] == 0 and norvix.asleep_in_poll(proc.pid) else 0
        if waiting == 3:
            return
        time.sleep(0.01)
    proc.kill()
    raise AssertionError("norvix never came to wait for keys")


def finish(proc):
    """Ends the machine's keys; it stops between commands."""
    proc.stdin.close()
    out = proc.stdout.read()
    proc.wait()
    return proc.returncode, out.decode("latin-1")


@norvix.hosted_only("two Linux processes on one image; QEMU locks its images itself")
class OneMachinePerImage(norvix.DiskTestCase):
    def second_refuses(self, disk):
        r = norvix.run(LOGIN + "mkdir second\n", disk)
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.rows, [])
        self.assertIn(f"norvix: The disk image {disk} is in use by another machine", r.stderr)

    def test_second_machine_refuses_and_the_image_stays_clean(self):
        norvix.require_tools("mkfs.fat", "fsck.fat", "mtype", "mdir")
        if not os.path.exists("/proc/self/stat"):
            self.skipTest("needs /proc to see norvix wait for keys")
        disk = self.disk(fat=16, size_mb=32)
        first = waiting_machine(disk, LOGIN + "mkdir first\n")
        try:
            self.second_refuses(disk)
            # The first goes on; a restart lets go of the image and takes it
            # again, so the second still cannot start.
            feed(first, "restart\ny\n" + LOGIN + "mkdir after restart\n")
            self.second_refuses(disk)
        finally:
            status, out = finish(first)
        self.assertEqual(status, norvix.KEYS_EXHAUSTED, out)
        self.assertIn("Are you sure want to restart? (Y/N): y", out)
        self.assertEqual(norvix.mdir_names(disk, "\\")[-2:], ["first", "after restart"])
        self.assertFalse(norvix.exists(disk, "\\second"))
        self.assertClean(disk)
        # Once the first is gone, the image is free.
        r = norvix.run(LOGIN + "mkdir second\n", disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertTrue(norvix.exists(disk, "\\second"))
        self.assertClean(disk)


def fat_layout(disk):
    """(partition offset, FAT offsets, bits, cluster bytes, data offset) of the first partition."""
    with open(disk, "rb") as f:
        f.seek(norvix.PARTITION_START * norvix.SECTOR)
        bs = f.read(512)
    part = norvix.PARTITION_START * norvix.SECTOR
    per_cluster = bs[13]
    reserved, copies, root_entries = struct.unpack_from("<HBH", bs, 14)
    fat_sectors = struct.unpack_from("<H", bs, 22)[0] or struct.unpack_from("<I", bs, 36)[0]
    total = struct.unpack_from("<H", bs, 19)[0] or struct.unpack_from("<I", bs, 32)[0]
    root_sectors = (root_entries * 32 + 511) // 512
    data = reserved + copies * fat_sectors + root_sectors
    clusters = (total - data) // per_cluster
    bits = 12 if clusters < 4085 else 16 if clusters < 65525 else 32
    fats = [part + (reserved + i * fat_sectors) * 512 for i in range(copies)]
    return fats, bits


def set_entry(f, fat, bits, cluster, value):
    if bits == 16:
        f.seek(fat + cluster * 2)
        f.write(struct.pack("<H", value))
    elif bits == 32:
        f.seek(fat + cluster * 4)
        f.write(struct.pack("<I", value))
    else:
        off = fat + cluster + cluster // 2
        f.seek(off)
        lo, hi = f.read(2)
        if cluster & 1:
            lo = (lo & 0x0F) | ((value & 0x0F) << 4)
            hi = value >> 4
        else:
            lo = value & 0xFF
            hi = (hi & 0xF0) | ((value >> 8) & 0x0F)
        f.seek(off)
        f.write(bytes([lo, hi]))


class StartUpRepair(norvix.DiskTestCase):
    """A volume left as a crash leaves it (marked in use, clusters taken that
    no entry reaches, the FAT copies differing) is repaired by the next start
    before the system uses it, with one boot line; fsck.fat then finds
    nothing and every file is as it was."""

    def check_type(self, fat, size_mb):
        norvix.require_tools("mkfs.fat", "fsck.fat", "mcopy", "mtype", "mdir")
        disk = self.disk(f"fat{fat}.img", fat=fat, size_mb=size_mb)
        norvix.mput(disk, "\\kept.txt", "reported saved")
        fats, bits = fat_layout(disk)
        self.assertEqual(bits, fat)
        with open(disk, "r+b") as f:
            for cluster in (200, 201):       # lost in both copies
                for copy in fats:
                    set_entry(f, copy, bits, cluster, {12: 0xFFF, 16: 0xFFFF, 32: 0x0FFFFFFF}[bits])
            set_entry(f, fats[0], bits, 202, {12: 0xFFF, 16: 0xFFFF, 32: 0x0FFFFFFF}[bits])  # the first copy only
            if bits != 12:  # in use (FAT12 has no flag and is checked at every start)
                for copy in fats:
                    set_entry(f, copy, bits, 1, 0x7FFF if bits == 16 else 0x07FFFFFF)
        self.assertFalse(norvix.fsck(disk)[0])
        r = norvix.run(LOGIN + "ls\n", disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        lines = [row for row in r.rows if row.startswith("0:\\ ")]
        self.assertEqual(lines, ["0:\\ repaired after an unclean stop: 3 lost clusters freed, FAT copies made "
                                 "equal"], r)
        self.assertGreater(r.find("0:\\ repaired"), r.find("Partition 0:"))
        self.assertEqual(norvix.mtype(disk, "\\kept.txt"), b"reported saved")
        self.assertClean(disk)
        # Nothing is left to repair at the next start.
        r = norvix.run("", disk)
        self.assertEqual(r.find("repaired"), -1, r)
        self.assertClean(disk)

    def test_fat12(self):
        self.check_type(12, 4)

    def test_fat16(self):
        self.check_type(16, 32)

    def test_fat32(self):
        self.check_type(32, 64)


def volume_of(disk):
    """The first partition's numbers: FAT offsets, bits, cluster count, the
    root directory's offset (its first cluster's on FAT32), and a function
    giving a cluster's offset."""
    part = norvix.PARTITION_START * norvix.SECTOR
    with open(disk, "rb") as f:
        f.seek(part)
        bs = f.read(512)
    per_cluster = bs[13]
    reserved, copies, root_entries = struct.unpack_from("<HBH", bs, 14)
    fat_sectors = struct.unpack_from("<H", bs, 22)[0] or struct.unpack_from("<I", bs, 36)[0]
    total = struct.unpack_from("<H", bs, 19)[0] or struct.unpack_from("<I", bs, 32)[0]
    root = part + (reserved + copies * fat_sectors) * 512
    data = root + (root_entries * 32 + 511) // 512 * 512
    clusters = (total - (data - part) // 512) // per_cluster
    fats, bits = fat_layout(disk)

    def cluster_at(c):
        return data + (c - 2) * per_cluster * 512

    if bits == 32:
        root = cluster_at(struct.unpack_from("<I", bs, 44)[0])
    return fats, bits, clusters, root, cluster_at


def get_entry(f, fat, bits, cluster):
    if bits == 32:
        f.seek(fat + cluster * 4)
        return struct.unpack("<I", f.read(4))[0] & 0x0FFFFFFF
    if bits == 16:
        f.seek(fat + cluster * 2)
        return struct.unpack("<H", f.read(2))[0]
    f.seek(fat + cluster + cluster // 2)
    pair = struct.unpack("<H", f.read(2))[0]
    return pair >> 4 if cluster & 1 else pair & 0xFFF


def complaints(disk):
    """What fsck.fat -n finds, less its banner and summary and the marks of a
    volume in use (left so while damage waits for a disk check)."""
    _, out = norvix.fsck(disk)
    return [line for line in out.splitlines()
            if line and not line.startswith("fsck.fat ") and " files, " not in line and
            "irty bit" not in line and "Free cluster summary" not in line and
            line not in ("Leaving filesystem unchanged.", "  Auto-correcting.")]


class DamagedRootEntry(norvix.DiskTestCase):
    """Entries in the root pointing past the volume's last cluster, at
    cluster 1 and at a free cluster, and a file whose chain loops: damage
    inside the volume, not a boot sector that disagrees with the disk. The
    start reports it and leaves it for a disk check; the rest of the disk
    works, and fsck.fat finds only the damage that was put there."""

    def plant(self, disk):
        fats, bits, clusters, root, cluster_at = volume_of(disk)
        with open(disk, "r+b") as f:
            f.seek(root)
            slots = f.read(16 * 32)

            def entry(name):
                at = next(i * 32 for i in range(16) if slots[i * 32:i * 32 + 11] == name)
                return root + at

            def point(name, cluster):
                at = entry(name)
                f.seek(at + 20)
                f.write(struct.pack("<H", cluster >> 16 if bits == 32 else 0))
                f.seek(at + 26)
                f.write(struct.pack("<H", cluster & 0xFFFF))

            free = clusters + 1
            self.assertEqual(get_entry(f, fats[0], bits, free), 0)
            point(b"PAST       ", clusters + 2)
            point(b"ONE        ", 1)
            point(b"FREE       ", free)
            f.seek(entry(b"LOOP    TXT") + 26)
            chain = [struct.unpack("<H", f.read(2))[0]]
            while len(chain) < 3:
                chain.append(get_entry(f, fats[0], bits, chain[-1]))
            for fat in fats:
                set_entry(f, fat, bits, chain[-1], chain[0])

    def test_the_start_reports_it_and_the_rest_of_the_disk_works(self):
        norvix.require_tools("mkfs.fat", "fsck.fat", "mcopy", "mtype", "mdir")
        for fat, size_mb in ((12, 4), (16, 32), (32, 64)):
            with self.subTest(fat=fat):
                disk = self.disk(f"fat{fat}.img", fat=fat, size_mb=size_mb)
                for name in ("\\PAST", "\\ONE", "\\FREE"):
                    norvix.mmd(disk, name)
                norvix.mput(disk, "\\LOOP.TXT", "l" * (3 * norvix.cluster_bytes(disk)))
                norvix.mput(disk, "\\kept.txt", "reads back")
                self.plant(disk)
                planted = complaints(disk)
                self.assertGreaterEqual(len(planted), 4, planted)
                r = norvix.run(LOGIN + "ls\nmkfile made.txt\n", disk)
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                self.assertEqual(r.find(UNSUPPORTED), -1, r)
                self.assertEqual(r.find("not mounted"), -1, r)
                self.assertGreaterEqual(r.find("0:\\ has damage, left alone for a disk check: "), 0, r)
                self.assertEqual(r.find("repaired"), -1, r)
                self.assertIn("PAST" + " " * 31 + "DIR", r.rows, r)
                self.assertIn("kept.txt" + " " * 27 + "FILE     10kb", r.rows, r)
                self.assertIn("File created successfully", r.rows, r)
                self.assertEqual(norvix.mtype(disk, "\\kept.txt"), b"reads back")
                self.assertEqual(norvix.mtype(disk, "\\made.txt"), b"")
                self.assertEqual(norvix.mtype(disk, "\\boot.log"), b"Booted successful.")
                self.assertEqual(norvix.mtype(disk, "\\NorvixOS\\version.bin"), b"1.6")
                self.assertEqual(complaints(disk), planted)


UNSUPPORTED = " FILE SYSTEM IS NOT SUPPORTED"
NOTES = "".join(f"note number {i}\r\n" for i in range(200))  # several clusters, the last one partly used


def full_disk(case, fat, size_mb):
    """An installed disk as an earlier start left it (boot log, homes), with
    notes.txt, full.txt whose last cluster is full, and not one cluster free."""
    disk = case.disk(f"full{fat}.img", fat=fat, size_mb=size_mb, homes=True)
    norvix.mput(disk, "\\boot.log", "Booted successful.")
    norvix.mput(disk, "\\notes.txt", NOTES)
    norvix.mput(disk, "\\full.txt", "f" * (2 * norvix.cluster_bytes(disk)))
    norvix.fill_volume(disk, 0)
    return disk


@norvix.hosted_only("the table over the FAT types; the PC restarts a full disk below")
class FullDisk(norvix.DiskTestCase):
    """Not one cluster free: the start writes its boot log, `language id` is
    saved, the editor appends to a file far larger than the free space; a
    save that needs a new cluster fails and leaves the file as it was."""

    def test_full_disk_starts_and_saves_what_fits(self):
        norvix.require_tools("mkfs.fat", "fsck.fat", "mcopy", "mtype", "mdir")
        for fat, size_mb in ((12, 4), (16, 16), (32, 64)):
            with self.subTest(fat=fat):
                disk = full_disk(self, fat, size_mb)
                full = norvix.mtype(disk, "\\full.txt")
                keys = (LOGIN + "language id\n" + "edit notes.txt\nappended line{F1}k" + "edit full.txt\nx{F1}k\n" +
                        "restart\ny\n" + LOGIN + "path\n")
                r = norvix.run(keys, disk)
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                self.assertEqual(r.find(UNSUPPORTED), -1, r)
                self.assertGreaterEqual(r.find("Language changed to Indonesia (restart to take effect)"), 0, r)
                self.assertEqual(norvix.mtype(disk, "\\NorvixOS\\conf\\system.conf"),
                                 f"hostname>norvix\nrootpassword>{norvix.ROOT_RECORD}\nlanguage>1".encode())
                self.assertEqual(norvix.mtype(disk, "\\notes.txt"), NOTES.encode() + b"appended line\r\n\0")
                self.assertIn("-system: unknwon error: Not enough free space on the volume", r.rows)
                self.assertEqual(norvix.mtype(disk, "\\full.txt"), full)
                # The start after the restart reached the login and the prompt.
                restarted = r.rows[r.find("Are you sure want to restart? (Y/N): y"):]
                self.assertIn("Registering virtual file system...", restarted)
                self.assertTrue(any(row.endswith("# path") for row in restarted), r)
                self.assertEqual(norvix.mtype(disk, "\\boot.log"), b"Booted successful.")
                self.assertClean(disk)


class FullDiskRestart(norvix.DiskTestCase):
    def test_full_disk_restarts_to_the_login(self):
        # John's home exists, so the sign-in writes nothing either.
        norvix.require_tools("mkfs.fat", "fsck.fat", "mcopy", "mtype", "mdir")
        disk = full_disk(self, 32, 64)
        user = norvix.login("john", "secret")
        r = norvix.run(user + "restart\ny\n" + user + "path\n", disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual(r.find(UNSUPPORTED), -1, r)
        self.assertIn("john@norvix:\\usr\\john\\$ path", r.screen, r)
        self.assertIn("0:\\usr\\john\\", r.screen, r)
        self.assertEqual(norvix.mtype(disk, "\\boot.log"), b"Booted successful.")
        self.assertClean(disk)


if __name__ == "__main__":
    norvix.main()
