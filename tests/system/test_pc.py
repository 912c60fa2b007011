"""The PC machine's own scenarios: the boot image, the keyboard's scan
codes, processor faults, a disk beyond LBA28's reach, a q35 machine's AHCI
disk, and one disk used by both machines in turn. The kernel runs under QEMU."""
import os
import shutil
import subprocess

import norvix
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


class Clock(norvix.DiskTestCase):
    def test_banner_pause_ends_at_the_clocks_turn_as_the_milliseconds_count_it(self):
        # The banner's 4-second pause rests between readings of the real-time
        # clock; the machine's milliseconds keep counting while it rests.
        # Started at second 0 it ends at second 4; at 58 and 59 it ends at
        # the minute: two and three seconds sooner, by the machine's own
        # count of milliseconds to its login prompt ("ready MS PAUSED").
        disk = self.disk()
        ready = {}
        for second in (0, 58, 59):
            r = norvix.run_pc("", disk, rtc_second=second)
            self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
            ready[second] = int(next(e for e in r.events if e.startswith("ready ")).split()[1])
        self.assertAlmostEqual(ready[0] - ready[58], 2000, delta=15, msg=ready)
        self.assertAlmostEqual(ready[0] - ready[59], 3000, delta=15, msg=ready)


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


class BootImage(norvix.DiskTestCase):
    def test_iso_boots_through_grub_to_the_login(self):
        norvix.require_tools("grub-mkrescue")
        r = norvix.run_pc(LOGIN + "path\n", self.disk(), boot_iso=True)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertIn(PROMPT + " path", r.rows)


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
