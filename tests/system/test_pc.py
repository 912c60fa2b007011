"""The PC machine's own scenarios: the boot image, the keyboard's scan
codes and lock keys, the processors it runs on, processor faults, the memory
it reports, a refused rounds= setting, IDE disks wherever they sit (by DMA, and by PIO on a controller
without DMA) and no disk at all, a disk beyond LBA28's reach, a q35 machine's
AHCI disk, one disk used by both machines in turn, and a big directory on a PC
with little memory. The kernel runs under QEMU."""
import os
import random
import re
import shutil
import struct
import subprocess

import norvix
import pc
from test_setup import wizard

LOGIN = norvix.login("john", "secret")
PROMPT = "john@norvix:\\usr\\john\\$"


def setUpModule():
    norvix.require_tools("qemu-system-i386", "mkfs.fat", "mtype", "fsck.fat", "sfdisk")


def typed_line(result, prefix):
    """The text typed after prefix on the final screen, rows joined (a long
    line wraps at 80 columns)."""
    joined = "".join(row.ljust(80) for row in result.screen)
    start = joined.find(prefix)
    return joined[start + len(prefix):].rstrip(" ") if start >= 0 else None


class Keyboard(norvix.DiskTestCase):
    def test_every_character_typed_as_scan_codes(self):
        printable = "".join(chr(c) for c in range(0x21, 0x7F))
        r = norvix.run_pc(printable.replace("{", "{{") + " end", self.disk())
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual(typed_line(r, "Username: "), printable + " end")

    def test_line_editing_and_keys_without_characters(self):
        # Backspace, the arrows, and keys that carry no character (Tab, F1,
        # Insert, Home, Esc) enter nothing into a line.
        r = norvix.run_pc("{{a{BKSP}b{LEFT}{TAB}{F1}{F12}{INS}{HOME}{END}{PGUP}{PGDN}{ESC}{DEL}{{{RIGHT}x", self.disk())
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual(typed_line(r, "Username: "), "{{bx")

    def test_caps_lock_shift_and_the_keypad(self):
        keys = [["caps_lock"], ["a"], ["shift", "b"], ["kp_1"], ["num_lock"], ["kp_2"], ["kp_add"],
                ["kp_subtract"], ["kp_multiply"], ["kp_divide"], ["kp_decimal"], ["num_lock"],
                ["kp_4"], ["c"], ["caps_lock"], ["d"], ["kp_enter"]]
        r = norvix.run_pc(keys, self.disk())
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        # Num Lock off: keypad 1 is End and keypad 4 the Left arrow, which
        # puts what follows before the last character typed.
        self.assertIn("Username: Ab2+-*/Cd.", r.rows, r)
        self.assertIn("Password:", r.screen, r)  # keypad Enter ended the line

    def test_lock_keys_start_as_the_firmware_left_them_with_their_lights(self):
        # The firmware left Num, Caps and Scroll Lock on: keypad digits and
        # capitals from the first key; each lock key then switches its own
        # light, and Num Lock off makes keypad 4 the Left arrow.
        leds = os.path.join(self.tmp, "leds.log")
        keys = [["kp_1"], ["kp_2"], ["a"], ["caps_lock"], ["b"], ["scroll_lock"], ["num_lock"], ["kp_4"], ["x"]]
        r = norvix.run_pc(keys, self.disk(), keyboard_flags=0x70,
                          extra_qemu=["-trace", "ps2_set_ledstate", "-D", leds])
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual(typed_line(r, "Username: "), "12Axb")
        with open(leds) as f:
            states = [int(m) for m in re.findall(r" ledstate (\d+)$", f.read(), re.M)]
        # Scroll Lock 1, Num Lock 2, Caps Lock 4; the firmware's own settings
        # come first.
        self.assertEqual(states[-4:], [7, 3, 2, 0], states)


class Processor(norvix.DiskTestCase):
    NEEDS = "NorvixOS needs an i686 processor: a Pentium Pro, a Pentium II or newer."

    def test_older_processor_is_told_what_it_needs_and_an_i686_runs(self):
        disk = self.disk()
        cases = [(["-cpu", "pentium"], "This processor lacks CMOV."),
                 (["-cpu", "486"], "This processor lacks a time-stamp counter, CMPXCHG8B and CMOV."),
                 (["-machine", "isapc"], "This processor lacks a time-stamp counter, CMPXCHG8B and CMOV."),
                 (["-cpu", "pentium2"], None)]  # the oldest it runs on: no SSE either
        for qemu, lacks in cases:
            with self.subTest(qemu=qemu):
                r = norvix.run_pc("", disk, extra_qemu=qemu, colors=True)
                if lacks is None:
                    self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                    self.assertIn("Username:", [row.strip() for row in r.screen], r)
                    continue
                self.assertEqual(r.status, norvix.HALTED, r)
                self.assertEqual([row.strip() for row in r.screen[1:4]],
                                 [self.NEEDS, lacks, "The machine has been halted."], r)
                self.assertEqual(r.screen[4:], [""] * 21)
                # The system's default white on black, as every screen of its own.
                self.assertEqual({cell for row in r.colors for cell in row}, {(15, 0)})
                # Stopped before the machine was set up at all.
                self.assertNotIn("boot", r.events)
                self.assertEqual(r.events[-1], "halt")

    def test_code_that_runs_before_the_check_is_386_code(self):
        # The entry and the check are the only code a processor older than
        # the i686 runs: nothing newer than the 386 (but CPUID, once its flag
        # says it is there), and no way out of the range but the call that
        # starts the machine after the check.
        norvix.require_tools("objdump", "nm")
        elf = pc.kernel()
        symbols = {}
        for line in subprocess.run(["nm", elf], check=True, capture_output=True, text=True).stdout.splitlines():
            fields = line.split()
            if len(fields) == 3:
                symbols[fields[2]] = int(fields[0], 16)
        start, end = symbols["__boot_text_start"], symbols["__boot_text_end"]
        self.assertLess(start, end)
        listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", f"--start-address={start:#x}",
                                  f"--stop-address={end:#x}", elf], check=True, capture_output=True, text=True).stdout
        allowed = re.compile(r"^(mov[bwl]?|movz[bw]l|movs[bw]l|push[lfw]?|pop[lfw]?|add[bwl]?|adc[bwl]?|sub[bwl]?|"
                             r"sbb[bwl]?|xor[bwl]?|or[bwl]?|and[bwl]?|cmp[bwl]?|test[bwl]?|inc[bwl]?|dec[bwl]?|neg|"
                             r"not|lea|j[a-z]+|call|ret|leave|cli|sti|hlt|cld|rep|stos|in|out|cpuid|sh[lr][bwl]?|"
                             r"sar[bwl]?|xchg|nop|set[a-z]+|imul|cltd|cwtl)$")
        outside, unknown, calls = [], set(), []
        for line in listing.splitlines():
            m = re.match(r"^\s*([0-9a-f]+):\t(\S+)\s*(.*)$", line)
            if not m:
                continue
            mnemonic, operands = m.group(2), m.group(3)
            if not allowed.match(mnemonic):
                unknown.add(mnemonic)
            if mnemonic == "call" or mnemonic.startswith("j"):
                target = re.match(r"^([0-9a-f]+) <(.*)>", operands)
                if not target:
                    outside.append(line)  # through a register: cannot be checked
                    continue
                if mnemonic == "call":
                    calls.append(target.group(2))
                if not start <= int(target.group(1), 16) < end and target.group(2) != "StartMachine":
                    outside.append(line)
        self.assertEqual(unknown, set())
        self.assertEqual(outside, [])
        self.assertEqual(calls[:1], ["CheckProcessor"])
        self.assertEqual(calls.count("StartMachine"), 1)


class Faults(norvix.DiskTestCase):
    def test_processor_faults_stop_the_machine_with_a_report(self):
        disk = self.disk()
        cases = [("page", "CPU exception 14: Page fault", "while accessing address 0x00000000"),
                 ("divide", "CPU exception 0: Divide error", None),
                 ("opcode", "CPU exception 6: Invalid opcode", None),
                 ("protection", "CPU exception 13: General protection fault", None),
                 ("stack", "CPU exception 8: Double fault", None)]
        for kind, title, detail in cases:
            with self.subTest(fault=kind):
                r = norvix.run_pc("", disk, append=f"fault={kind}", colors=True)
                self.assertEqual(r.status, norvix.HALTED, r)
                self.assertEqual(r.screen[1].strip(), title, r)
                self.assertRegex(r.screen[2].strip(), r"^at address 0x[0-9A-F]{8}")
                if detail:
                    self.assertEqual(r.screen[3].strip(), detail)
                self.assertIn("The machine has been halted.", [row.strip() for row in r.screen])
                self.assertEqual(set(r.colors[0]), {(15, 4)})  # white on red

    def test_escaping_exception_halts_with_its_two_lines(self):
        disk = self.disk()
        norvix._mtools("mdel", "-i", norvix._mt(disk), "::/NorvixOS/conf/system.conf")
        r = norvix.run_pc(LOGIN, disk)
        self.assertEqual(r.status, norvix.HALTED, r)
        i = r.screen.index("Exception occurred while running kernel:")
        self.assertTrue(r.screen[i + 1].startswith("Exception: "), r)


class Memory(norvix.DiskTestCase):
    def test_total_ram_counts_the_memory_on_both_sides_of_the_pci_hole(self):
        # With this much memory part of it sits above 4 GiB; what counts is
        # how much there is, not where it ends.
        disk = self.disk()
        for interface, ram in (("ide", 4096), ("ahci", 3072), ("ide", 3584)):
            with self.subTest(interface=interface, ram=ram):
                r = norvix.run_pc(LOGIN + "sysinfo\n", disk, ram=ram, disk_interface=interface)
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                self.assertIn(f"   Total RAM  : {ram}MB", r.rows, r)
                self.assertTrue(any(e.startswith(f"progress NorvixOS for the PC: {ram} MB of memory,")
                                    for e in r.events), r.events)


    def test_the_least_memory_it_asks_for_is_the_least_it_runs_in(self):
        # One megabyte short, the machine stops with the panic screen that
        # names what it needs; with that much, it signs in and counts it.
        disk = self.disk()
        needs = "Too little memory: NorvixOS needs at least 11 MB."
        for ram in (10, 11):
            with self.subTest(ram=ram):
                r = norvix.run_pc(LOGIN + "sysinfo\n", disk, ram=ram, colors=True)
                if ram == 10:
                    self.assertEqual(r.status, norvix.HALTED, r)
                    self.assertEqual([row.strip() for row in r.screen[1:3]],
                                     [needs, "The machine has been halted."], r)
                    self.assertEqual(r.colors[1][1], (15, 4))  # white on red
                    self.assertIn("panic " + needs, r.events)
                else:
                    self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                    self.assertIn("   Total RAM  : 11MB", r.rows, r)


class Clock(norvix.DiskTestCase):
    def banner_pause(self, disk, second):
        """Starts the PC with its clock at second and judges the banner's
        pause by that start's own events; returns the second it began in.

        The kernel says on its event port each second the clock turns to
        while the pause rests, and at which of the machine's milliseconds
        ("second S MS"). The pause ends as the clock turns to the fourth
        second after the one it began in, or at the minute when that comes
        first, and the milliseconds count a thousand from turn to turn."""
        r = norvix.run_pc("", disk, rtc_second=second)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        ready = next(i for i, e in enumerate(r.events) if e.startswith("ready "))
        turns = [tuple(int(n) for n in e.split()[1:]) for e in r.events[:ready] if e.startswith("second ")]
        self.assertTrue(turns, r.events)
        began = (turns[0][0] - 1) % 60
        self.assertEqual([s for s, _ in turns], [s % 60 for s in range(began + 1, min(began + 4, 60) + 1)],
                         r.events)
        for (_, before), (_, after) in zip(turns, turns[1:]):
            self.assertAlmostEqual(after - before, 1000, delta=2, msg=r.events)
        return began

    def test_banner_pause_ends_at_the_clocks_turn_as_the_milliseconds_count_it(self):
        # The banner's 4-second pause rests between readings of the real-time
        # clock; the machine's milliseconds keep counting while it rests.
        # Each start is judged on its own: how long a start takes before the
        # pause depends on the host (while the emulated PC waits for its
        # disk, its clock races on), so no two are compared. Started at
        # second 0 the pause runs its four seconds. Then each start is set so
        # that, at the last start's pace, the pause begins at second 58; two
        # that begin past 56 must end at the minute, sooner than four
        # seconds. A start too slow or too fast for that is judged all the
        # same, and the next one aimed anew.
        disk = self.disk()
        second = 0
        began = self.banner_pause(disk, second)
        crossed = []
        for _ in range(12):  # a bound on the aiming, not a timing check
            second = (second + 58 - began) % 60
            began = self.banner_pause(disk, second)
            if began > 56:
                crossed.append(began)
                if len(crossed) == 2:
                    break
        self.assertEqual(len(crossed), 2, "no start began its pause late enough in a minute")


class Power(norvix.DiskTestCase):
    def test_shutdown_switches_qemu_off_and_restart_boots_again(self):
        disk = self.disk()
        r = norvix.run_pc(LOGIN + "restart\ny\n" + LOGIN + "shutdown\ny\n", disk)
        self.assertEqual(r.status, norvix.POWERED_OFF, r)  # QEMU's own exit status 0
        self.assertEqual(r.events.count("restart"), 1)
        self.assertEqual(r.events.count("poweroff"), 1)
        self.assertEqual(sum(1 for e in r.events if e.startswith("run ")), 2)
        self.assertNotIn("poweroff-ignored", r.events)
        self.assertClean(disk)


class BootSettings(norvix.DiskTestCase):
    def test_a_refused_rounds_value_says_so_and_the_systems_own_strength_stays(self):
        # The first rounds= on the line is the one taken, so each of these
        # stands before the test machines' own. A value the machine refuses
        # is named with the range it takes; sign-ins and new records then
        # cost the system's own 600,000 rounds, as the record passwd writes
        # shows (in seconds of emulated hashing, which is why only these two
        # values go that far).
        refused = "rounds={} is not a number of rounds from 1 to 10000000; ignored"
        for value, sign_in in (("0", True), ("10000001", True), ("99999999999", False), ("12x", False)):
            with self.subTest(rounds=value):
                disk = self.disk(f"rounds{len(value)}.img")
                keys = LOGIN + "passwd john\nnew\nnew\n" if sign_in else ""
                r = norvix.run_pc(keys, disk, append=f"rounds={value}")
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                self.assertIn("progress " + refused.format(value), r.events)
                if sign_in:
                    self.assertIn("Password updated succesfully.", r.rows, r)
                    record = norvix.mtype(disk, "\\NorvixOS\\conf\\users\\john.conf").decode()
                    self.assertRegex(record, r"\npassword>pbkdf2-sha256\$600000\$[0-9a-f]{32}\$[0-9a-f]{64}$")
        # A value in range is taken without a word: the record passwd
        # writes has its count.
        disk = self.disk("taken.img")
        r = norvix.run_pc(LOGIN + "passwd john\nnew\nnew\n", disk, append="rounds=1200")
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual([e for e in r.events if "rounds=" in e], [])
        self.assertIn("password>pbkdf2-sha256$1200$", norvix.mtype(disk, "\\NorvixOS\\conf\\users\\john.conf").decode())


class BootImage(norvix.DiskTestCase):
    def test_iso_boots_through_grub_to_the_login(self):
        norvix.require_tools("grub-mkrescue")
        r = norvix.run_pc(LOGIN + "path\n", self.disk(), boot_iso=True)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertIn(PROMPT + " path", r.rows)


class IdeDisk(norvix.DiskTestCase):
    def test_disk_found_wherever_it_sits_and_copied_bit_exact(self):
        # A file of 300 KB and a bit (more than two full DMA commands and a
        # part) read and written by the system's cp; mtools reads the copy.
        data = random.Random(23).randbytes(300 * 1024 + 123)
        cases = [
            ("ide-slave", (), "primary slave", "DMA"),
            ("ide-secondary", (), "secondary master", "DMA"),
            # The ISA machine's IDE controller has no bus-master engine.
            ("ide", ("-machine", "isapc", "-cpu", "pentium3"), "primary master", "PIO"),
        ]
        for interface, qemu, position, mode in cases:
            with self.subTest(position=position, mode=mode):
                disk = self.disk(f"{interface}.img", homes=True)
                norvix.mput(disk, "\\usr\\john\\big.bin", data)
                line = f"Disk: ATA {position}, {os.path.getsize(disk) >> 20} MB, LBA48, {mode}"
                r = norvix.run_pc(LOGIN + "mkdir x\ncp big.bin>x\n", disk, disk_interface=interface,
                                  extra_qemu=qemu)
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                self.assertIn("progress " + line, r.events)
                self.assertIn("-system: file copied successfully", r.rows)
                self.assertEqual(norvix.mtype(disk, "\\usr\\john\\x\\big.bin"), data)

    def test_a_failed_write_is_a_failure_by_dma_and_by_pio(self):
        # QEMU's blkdebug fails every write: the boot log cannot be written,
        # so the unsupported-file-system screen comes (a driver that took the
        # failure for success would go straight on to the login), and the
        # image is unchanged.
        rules = os.path.join(self.tmp, "blkdebug.conf")
        with open(rules, "w") as f:
            f.write('[inject-error]\nevent = "pwritev"\niotype = "write"\nerrno = "5"\n')
        for qemu, mode in (((), "DMA"), (("-machine", "isapc", "-cpu", "pentium3"), "PIO")):
            with self.subTest(mode=mode):
                disk = self.disk(f"{mode}.img")
                with open(disk, "rb") as f:
                    before = f.read()
                r = norvix.run_pc("x", disk, blkdebug=rules, extra_qemu=qemu)
                self.assertTrue(any(e.startswith("progress Disk: ATA") and e.endswith(mode) for e in r.events),
                                r.events)
                self.assertGreaterEqual(r.find(" FILE SYSTEM IS NOT SUPPORTED"), 0, r)
                with open(disk, "rb") as f:
                    self.assertEqual(f.read(), before)

    def test_no_disk_is_named_before_the_unsupported_file_system_screen(self):
        r = norvix.run_pc("x", os.path.join(self.tmp, "none.img"), disk_interface="none")
        self.assertEqual(r.status, norvix.POWERED_OFF, r)
        self.assertIn("progress Disk: none found", r.events)
        at = r.find(" FILE SYSTEM IS NOT SUPPORTED")
        self.assertGreater(at, 0, r)
        self.assertEqual(r.rows[at - 1:at + 3], [" No hard disk was found.", " FILE SYSTEM IS NOT SUPPORTED", "",
                                                 " Sorry, your file system is not supported to NorvixOS 1.6."])


class LargeDisk(norvix.DiskTestCase):
    def test_partition_beyond_128_gib_is_read_and_written_with_lba48(self):
        # A sparse 130 GiB disk whose FAT32 partition starts past LBA 2^28.
        start = (1 << 28) + 2048
        disk = os.path.join(self.tmp, "large.img")
        part = norvix.installed_disk(os.path.join(self.tmp, "part.img"))
        with open(part, "rb") as f:
            f.seek(norvix.PARTITION_START * norvix.SECTOR)
            volume = f.read()
        with open(disk, "wb") as f:
            f.truncate(130 * 1024 ** 3)
            norvix._write_mbr(f, [(0x0C, start, len(volume) // norvix.SECTOR)])
            f.seek(start * norvix.SECTOR)
            f.write(volume)
        os.unlink(part)
        r = norvix.run_pc(LOGIN + "mkdir far\nedit far\\note.txt\nbeyond LBA28\n{F1}k\nshutdown\ny\n", disk)
        self.assertEqual(r.status, norvix.POWERED_OFF, r)
        self.assertTrue(any("LBA48" in e for e in r.events), r.events)
        data = norvix._mtools("mtype", "-i", norvix._mt(disk, start), "::/usr/john/far/note.txt").stdout
        self.assertEqual(data, b"beyond LBA28\r\n\x00")
        self.assertTrue(norvix.fsck(disk, start)[0])


def add_big_directory(disk, name, count):
    """Writes a directory of count empty files with long names (38 characters,
    three long-name pieces each) into the root of the disk's FAT32 volume."""
    entries = bytearray()
    for n in range(count):
        short = b"F%07d" % n + b"TXT"
        checksum = 0
        for c in short:
            checksum = (((checksum & 1) << 7) + (checksum >> 1) + c) & 0xFF
        long_name = ("%05d long file name for a listing.txt" % n).encode("utf-16-le") + b"\0\0"
        long_name += b"\xff" * (3 * 26 - len(long_name))
        for piece in (3, 2, 1):
            chars = long_name[(piece - 1) * 26:piece * 26]
            slot = bytes([piece | (0x40 if piece == 3 else 0)]) + chars[0:10] + b"\x0f\x00" + bytes([checksum])
            entries += slot + chars[10:22] + b"\0\0" + chars[22:26]
        entries += short + b"\x20" + bytes(20)
    norvix.plant_directory(disk, name, entries)


class SmallMemory(norvix.DiskTestCase):
    def test_a_16_mb_pc_lists_directories_of_16000_long_names_in_turn(self):
        # What one listing takes is given back: the next one, of the other
        # directory or of the same again, is as complete as the first.
        disk = self.disk()
        for name in ("BIGDIR1", "BIGDIR2"):
            add_big_directory(disk, name, 16000)
        self.assertClean(disk)
        # Marked in use, as a power cut leaves it: the start checks it whole.
        base = norvix.PARTITION_START * norvix.SECTOR
        with open(disk, "r+b") as f:
            f.seek(base)
            bpb = f.read(512)
            reserved, fats = struct.unpack_from("<HB", bpb, 14)
            fat_sectors = struct.unpack_from("<I", bpb, 36)[0]
            for copy in range(fats):
                f.seek(base + (reserved + copy * fat_sectors) * 512 + 7)
                f.write(bytes([0x07]))
        keys = "cd BIGDIR1\nls\ncd ..\ncd BIGDIR2\nls\ncd ..\ncd BIGDIR1\nls\nmkfile after.txt\n"
        r = norvix.run_pc(norvix.login("root", "toor") + keys, disk, ram=16, timeout=900)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertFalse([row for row in r.rows if row.startswith("-system:")], r.rows[-8:])
        self.assertFalse([row for row in r.rows if "disk check" in row or "repaired" in row], r.rows[:20])
        rows = [row for row in r.rows if row[5:].startswith(" long file name")]
        self.assertEqual(len(rows), 48000, r.rows[-8:])
        for listing in range(3):
            self.assertEqual(rows[listing * 16000], "00000 long file name for a list... FILE     0kb")
            self.assertEqual(rows[listing * 16000 + 15999], "15999 long file name for a list... FILE     0kb")
        self.assertEqual(norvix.mtype(disk, "\\BIGDIR1\\after.txt"), b"")
        self.assertClean(disk)


class SataDisk(norvix.DiskTestCase):
    def test_q35_machine_installs_and_keeps_files_on_its_ahci_disk(self):
        # A q35 machine has no legacy IDE ports: its disk hangs off the ICH9
        # AHCI controller, on the third port behind the CD that GRUB boots
        # from and an empty port. Wizard, its restart, sign-in, file
        # commands, a restart, the files read back, and the volume clean
        # afterwards.
        disk = os.path.join(self.tmp, "sata.img")
        user = norvix.login("john_doe", "c0rrect-h0rse")
        keys = (wizard() + user + "mkdir docs\\deep\\er\nedit docs\\note.txt\nover AHCI\n{F1}k\n"
                "cp docs\\note.txt>docs\\deep\nmkfile gone.txt\nrmfile gone.txt\nrmdir docs\\deep\\er\n"
                "restart\ny\n" + user + "ls docs\\deep\nshutdown\ny\n")
        r = norvix.run_pc(keys, disk, disk_interface="ahci", boot_iso=True)
        self.assertEqual(r.status, norvix.POWERED_OFF, r)
        self.assertIn("progress Disk: AHCI port 2, 64 MB", r.events)
        self.assertEqual(r.events.count("restart"), 2)
        self.assertGreaterEqual(r.find("note.txt"), 0, r)
        self.assertClean(disk)
        self.assertEqual(norvix.mtype(disk, "\\usr\\john_doe\\docs\\note.txt"), b"over AHCI\r\n\x00")
        self.assertEqual(norvix.mtype(disk, "\\usr\\john_doe\\docs\\deep\\note.txt"), b"over AHCI\r\n\x00")
        self.assertEqual(norvix.mdir_names(disk, "\\usr\\john_doe\\docs\\deep"), ["note.txt"])
        self.assertIsNone(norvix.mtype(disk, "\\usr\\john_doe\\gone.txt"))


    def test_unreadable_sector_is_an_error_for_the_command_on_either_controller(self):
        # QEMU's blkdebug fails every read of one sector of a file: the copy
        # reports an error, nothing is half-written, and the machine goes on.
        for interface in ("ide", "ahci"):
            with self.subTest(interface=interface):
                disk = self.disk(f"{interface}.img", homes=True)
                content = (b"unreadable sector " * 100)[:1536]
                norvix.mput(disk, "\\usr\\john\\bad.txt", content)
                with open(disk, "rb") as f:
                    sector = f.read().index(content) // norvix.SECTOR + 1
                rules = os.path.join(self.tmp, "blkdebug.conf")
                with open(rules, "w") as f:
                    f.write(f'[inject-error]\nevent = "pwritev"\niotype = "read"\nerrno = "5"\nsector = "{sector}"\n')
                r = norvix.run_pc(LOGIN + "mkdir x\ncp bad.txt>x\nls\nshutdown\ny\n", disk,
                                  disk_interface=interface, blkdebug=rules)
                self.assertEqual(r.status, norvix.POWERED_OFF, r)
                i = r.rows.index(PROMPT + " cp bad.txt>x")
                self.assertEqual(r.rows[i + 1:i + 3], ["-system: access denied", ""])
                self.assertGreaterEqual(r.find("bad.txt                            FILE"), 0, r)
                self.assertEqual(norvix.mdir_names(disk, "\\usr\\john\\x"), [])
                self.assertClean(disk)


class UserModeNetwork(norvix.DiskTestCase):
    def test_card_on_qemus_own_network_gets_a_lease_without_root(self):
        # The run command's default network: QEMU's user mode, here with
        # restrict=on so that nothing leaves the test.
        disk = self.disk(network=norvix.DHCP_NETWORK, dns="")
        r = norvix.run_pc(LOGIN + "ip show\n", disk, nic=["-nic", "user,model=pcnet,restrict=on"])
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertIn("progress Network: eth0, AMD PCnet, MAC 52:54:00:12:34:56", r.events)
        self.assertIn("    IPv4 Address.......: 10.0.2.15", r.rows, r)
        self.assertIn("    Default Gateway....: 10.0.2.2", r.rows, r)


class SharedDisk(norvix.DiskTestCase):
    def test_one_disk_goes_between_the_machines(self):
        disk = os.path.join(self.tmp, "shared.img")
        # Installed on the PC from a blank disk...
        keys = wizard() + norvix.login("john_doe", "c0rrect-h0rse") + "edit pc.txt\nfrom the PC\n{F1}k\nshutdown\ny\n"
        r = norvix.run_pc(keys, disk)
        self.assertEqual(r.status, norvix.POWERED_OFF, r)
        self.assertClean(disk)
        self.assertEqual(norvix.mtype(disk, "\\usr\\john_doe\\pc.txt"), b"from the PC\r\n\x00")
        # ...signed in to on the hosted machine, which adds a file...
        r = norvix.run_hosted(norvix.login("john_doe", "c0rrect-h0rse") + "ls\nedit hosted.txt\nfrom Linux\n{F1}k\nshutdown\ny\n", disk)
        self.assertEqual(r.status, norvix.POWERED_OFF, r)
        self.assertGreaterEqual(r.find("pc.txt"), 0, r)
        self.assertClean(disk)
        # ...and the PC lists both.
        r = norvix.run_pc(norvix.login("john_doe", "c0rrect-h0rse") + "ls\n", disk)
        self.assertGreaterEqual(r.find("hosted.txt"), 0, r)
        self.assertGreaterEqual(r.find("pc.txt"), 0, r)


if __name__ == "__main__":
    norvix.main()
