"""The file commands on a real disk image: boot log, unsupported file system,
vol, ls, cd and its limits, mkdir, mkfile, rmdir, rmfile and cp.

Every scenario signs in, types its commands and lets the keys run out; the
disk is then read back with mtools and checked with fsck.fat.
"""
import os

import norvix

HOST = "norvix"
ROOT_PW = "toor"
JOHN = ("john", "secret")


def prompt_outputs(result, user):
    """The rows printed after each prompt of user, in order (the rows before
    the first prompt dropped, trailing empty rows removed)."""
    prefix = f"{user}@{HOST}:"
    sign = "# " if user == "root" else "$ "
    found = []
    for row in result.rows:
        rest = row[len(prefix):]
        # The waiting prompt has lost its trailing blank with the row's end.
        if row.startswith(prefix) and (sign in rest or rest.endswith(sign[0])):
            found.append([])
        elif found:
            found[-1].append(row)
    for rows in found:
        while rows and rows[-1] == "":
            rows.pop()
    return found


def session(disk, commands, user="root", password=ROOT_PW, **kwargs):
    """Signs in, types the commands; returns (result, [(command, rows)]), the
    rows being what each command printed before the next prompt."""
    keys = norvix.login(user, password) + "".join(c + "\n" for c in commands)
    r = norvix.run(keys, disk, **kwargs)
    found = prompt_outputs(r, user)
    if len(found) != len(commands) + 1:
        raise AssertionError(f"expected {len(commands) + 1} prompts, saw {len(found)}\n{r!r}")
    return r, list(zip(commands, found))


def rows_match(actual, expected):
    """Rows equal, an expected row ending in "*" matching by its beginning."""
    if len(actual) != len(expected):
        return False
    return all(a.startswith(e[:-1]) if e.endswith("*") else a == e for a, e in zip(actual, expected))


class FilesCase(norvix.DiskTestCase):
    def tearDown(self):
        for name in os.listdir(self.tmp):
            if name.endswith(".img"):
                self.assertClean(os.path.join(self.tmp, name))
        super().tearDown()

    def output_of(self, outs, command, index=0):
        matches = [rows for cmd, rows in outs if cmd == command]
        self.assertGreater(len(matches), index, f"no output for {command!r}")
        return matches[index]


class BootLog(FilesCase):
    def test_rewritten_over_older_longer_content(self):
        disk = self.disk()
        norvix.mput(disk, "\\boot.log", "an older boot log that is much longer\r\n" * 20)
        r = norvix.run(norvix.login("root", ROOT_PW), disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual(norvix.mtype(disk, "\\boot.log"), b"Booted successful.")

    def test_first_partition_not_fat(self):
        screen = [
            " FILE SYSTEM IS NOT SUPPORTED",
            "",
            " Sorry, your file system is not supported to NorvixOS 1.6.",
            " NorvixOS supports three different file systems which are FAT12,",
            " FAT16, and FAT32.",
            "",
            " Until now, we can't convert the file system automatically, so you need",
            " to convert the file system to FAT32 manually with other software",
            " before running NorvixOS.",
            "",
            " If you using virtualization like VMWare or Virtualbox, you can use hardisk",
        ]
        disk = norvix.disk_with_partitions(os.path.join(self.tmp, "linux.raw"), [(0x83, 8), ("fat32", 40)])
        empty = os.path.join(self.tmp, "empty.raw")
        with open(empty, "wb") as f:
            f.truncate(16 * 1024 * 1024)
        for image in (disk, empty):
            with self.subTest(image=os.path.basename(image)):
                r = norvix.run("x", image)
                self.assertEqual(r.status, norvix.POWERED_OFF, r)
                at = r.find(screen[0])
                self.assertGreaterEqual(at, 0, r)
                # No FAT volume was refused: no reason line above the screen.
                self.assertNotIn("not mounted", r.rows[at - 1])
                self.assertEqual(r.rows[at:at + len(screen)], screen)
                self.assertTrue(r.rows[at + len(screen)].startswith(" "))
                self.assertEqual(r.rows[at + len(screen) + 1:at + len(screen) + 3],
                                 ["", " Press any key to exit setup"])
        # The FAT partition behind the other one is volume 1: no boot log there.
        second = f"{disk}@@{(norvix.PARTITION_START + 8 * 2048) * norvix.SECTOR}"
        self.assertNotEqual(norvix._mtools("mtype", "-i", second, "::/boot.log", check=False).returncode, 0)

    def test_start_up_goes_on_when_power_off_is_ignored(self):
        disk = norvix.disk_with_partitions(os.path.join(self.tmp, "linux.raw"), [(0x83, 8)])
        r = norvix.run("x", disk, ignore_poweroff=True)
        self.assertGreaterEqual(r.find(" Press any key to exit setup"), 0, r)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED_AFTER_IGNORED_POWEROFF, r)


class Listing(FilesCase):
    D35 = "d" * 35
    D36 = "e" * 36
    F40 = "f" * 36 + ".txt"

    def test_ls_and_vol(self):
        disk = self.disk()
        norvix.mmd(disk, "\\t")
        norvix.mput(disk, "\\t\\" + self.F40, "x" * 1536)   # a file first on disk ...
        norvix.mmd(disk, "\\t\\" + self.D35)                # ... directories after it
        norvix.mmd(disk, "\\t\\" + self.D36)
        norvix.mput(disk, "\\t\\empty.txt", b"")
        norvix.mmd(disk, "\\t\\" + self.D35 + "\\inner")
        _, outs = session(disk, ["cd t", "ls", "cd " + self.D35, "dir", "cd inner", " LS ", "ls inner", "vol",
                                 "Volumes  ", " VOLUME"])
        self.assertEqual(self.output_of(outs, "ls"), [
            "",
            "File Name                          Type     Size",
            "=" * 48,
            self.D35 + "DIR",
            "e" * 31 + "... DIR",
            "f" * 31 + "... FILE     1536kb",
            "empty.txt" + " " * 26 + "FILE     0kb",
        ])
        # "." and ".." never show, not even in a subdirectory.
        self.assertEqual(self.output_of(outs, "dir")[3:], ["inner" + " " * 30 + "DIR"])
        # An empty directory: the header and its rule alone. The words work in
        # any case and with blanks around them; a word and more is no command.
        self.assertEqual(self.output_of(outs, " LS "), ["", "File Name                          Type     Size", "=" * 48])
        self.assertEqual(self.output_of(outs, "ls inner"), [])
        for word in ("vol", "Volumes  ", " VOLUME"):
            self.assertEqual(self.output_of(outs, word), [
                "", "Volume        Type       Size", "=" * 29, "0:\\           FAT32      64MB"])

    def test_indonesian_headers_and_fat16(self):
        disk = self.disk(language=1, fat=16, size_mb=32)
        _, outs = session(disk, ["ls", "vol"])
        self.assertEqual(self.output_of(outs, "ls")[1:3], ["Nama File                          Tipe     Ukuran", "=" * 50])
        self.assertEqual(self.output_of(outs, "vol"), [
            "", "Volume        Tipe       Ukuran", "=" * 31, "0:\\           FAT32      32MB"])


def add_flat_directory(disk, name, count):
    """Writes a directory of count empty files of short names (F0000000.TXT
    on, a slot each) into the root of the disk's FAT32 volume, and marks the
    volume in use, as a power cut leaves it, so that the next start checks it
    whole."""
    entries = b"".join(b"F%07dTXT\x20" % n + bytes(20) for n in range(count))
    norvix.plant_directory(disk, name, entries, in_use=True)


class HugeDirectory(FilesCase):
    def test_a_12_mb_machine_lists_60000_files_and_removes_them(self):
        # Far more than a 12 MB machine keeps of a directory between
        # operations: the start-up check walks it, ls lists every file once,
        # and rmdir -r takes it whole. The deadline only catches a hang (a
        # listing that reads the directory again for every file would take
        # hours).
        count = 60000
        disk = self.disk()
        add_flat_directory(disk, "BIG", count)
        r, outs = session(disk, ["cd big", "ls", "cd ..", "rmdir -r big", "ls"], ram=12, timeout=900)
        self.assertFalse([row for row in r.rows if "disk check" in row or "repaired" in row], r.rows[:20])
        rows = self.output_of(outs, "ls")
        self.assertEqual(rows[1:3], ["File Name                          Type     Size", "=" * 48])
        self.assertEqual(len(rows), 3 + count, rows[-3:])
        for n in (0, 1, count // 2, count - 1):
            self.assertEqual(rows[3 + n], "F%07d.TXT" % n + " " * 23 + "FILE     0kb")
        self.assertEqual(self.output_of(outs, "rmdir -r big"), ["Directory deleted successfully"])
        self.assertFalse([row for row in self.output_of(outs, "ls", 1) if row.startswith("BIG ")])
        self.assertNotIn("BIG", norvix.mdir_names(disk))


CD_USAGE = [
    "-system: incomplete command", "", "USAGE:", "    cd [directory] [..] [/]", "", "WHERE:",
    "    directory       directory name", "", "OPTIONS:", "    ..              back to top directory",
    "    /               back to user root directory", "", "EXAMPLES:",
    "    # cd home   ... enter home directory", "    # cd /      ... enter root directory",
    "    # cd..      ... back to top directory",
]
NOT_EXIST = ["-system: directory is not exist"]
DENIED = ["-system: access denied"]


class ChangeDirectory(FilesCase):
    def check_steps(self, disk, steps, user="root", password=ROOT_PW, **kwargs):
        """steps: (command, expected output rows, expected path afterwards)."""
        commands = []
        for command, _, _ in steps:
            commands += [command, "path"]
        _, outs = session(disk, commands, user, password, **kwargs)
        for i, (command, expected, path) in enumerate(steps):
            with self.subTest(step=i, command=command):
                self.assertTrue(rows_match(outs[2 * i][1], expected), outs[2 * i][1])
                self.assertEqual(outs[2 * i + 1][1], [path])

    def test_root(self):
        disk = self.disk()
        for d in ("\\a", "\\a\\b", "\\a\\b\\a", "\\NorvixOSx"):
            norvix.mmd(disk, d)
        norvix.mput(disk, "\\f.txt", "x")
        self.check_steps(disk, [
            ("cd", CD_USAGE, "0:\\"),
            ("cd   ", CD_USAGE, "0:\\"),
            ("cd..", [], "0:\\"),              # the volume root is the limit
            ("cd ..", [], "0:\\"),
            ("cd a", [], "0:\\a\\"),
            ("cd b\\a", [], "0:\\a\\b\\a\\"),  # two levels at once
            ("cd..", [], "0:\\a\\b\\"),        # only the last a goes
            ("cd...", [], "0:\\a\\"),
            ("cd .", [], "0:\\"),
            ("cd A", [], "0:\\A\\"),
            ("cd/", [], "0:\\A\\"),            # empty argument: nothing
            ("cd /", [], "0:\\"),
            ("cd a\\b", [], "0:\\a\\b\\"),
            ("cd \\", [], "0:\\"),
            ("cd / ", NOT_EXIST, "0:\\"),      # "/ " is a name, not the root
            ("cdhome", NOT_EXIST, "0:\\"),     # the argument is "ome"
            ("cd a\\..\\a", ["Exception occurred: *"] + NOT_EXIST, "0:\\"),  # ".." names nothing
            ("cd f.txt", ["-system: this is a file"], "0:\\"),
            ("cd NorvixOS", DENIED, "0:\\"),
            ("cd NorvixOS\\conf", DENIED, "0:\\"),
            ("cd NorvixOSx", [], "0:\\NorvixOSx\\"),  # a sibling, not the system directory
            ("cd ..", [], "0:\\"),
            # every spelling of the system directory is refused
            ("cd norvixos", DENIED, "0:\\"),
            ("cd NORVIXOS\\", DENIED, "0:\\"),
            ("cd NorvixOS/", DENIED, "0:\\"),
            ("cd \\\\norvixos//conf", DENIED, "0:\\"),
        ])

    def test_named_account(self):
        disk = self.disk()
        home = "0:\\usr\\john\\"
        norvix.mput(disk, "\\rootfile.txt", "x")
        self.check_steps(disk, [
            ("path", [home], home),
            ("cd..", [], home),                # the home is the limit
            ("cd...", [], home),
            ("cd /", [], home),
            ("cd/", [], home),                 # empty argument: nothing
            ("cdhome", NOT_EXIST, home),       # the argument is "ome"
            ("cd / ", NOT_EXIST, home),        # "/ " is a name, not the home
            ("cd \\", [], home),
            ("cd \\NorvixOS", NOT_EXIST, home),  # names below the home only
            ("cd rootfile.txt", NOT_EXIST, home),
            ("mkdir x\\y", ["Directory created successfully"], home),
            ("cd x\\y", [], home + "x\\y\\"),
            ("cd ..", [], home + "x\\"),
            ("cd ..", [], home),
            ("cd ..", [], home),
            ("cd x", [], home + "x\\"),
            ("cd /", [], home),
        ], user=JOHN[0], password=JOHN[1])


class SystemDirectory(FilesCase):
    check_steps = ChangeDirectory.check_steps

    def test_matched_as_a_path_not_a_prefix(self):
        # The system directory and what lies below it, in any spelling, are
        # refused; siblings that only begin with its name are ordinary
        # directories; ".." inside a name names nothing.
        disk = self.disk()
        for d in ("\\NorvixOS-old", "\\NorvixOS2"):
            norvix.mmd(disk, d)
        norvix.mput(disk, "\\f.txt", "x")
        missing = ["Exception occurred: *"]
        names = ["NorvixOS", "norvixos\\conf", "NorvixOS-old", "NorvixOS2", "\\NorvixOS\\..\\x"]
        sibling = {"NorvixOS-old", "NorvixOS2"}
        steps = []
        for n in names:
            if n in sibling:
                steps += [(f"cd {n}", [], f"0:\\{n}\\"), ("cd ..", [], "0:\\")]
            elif n.startswith("\\"):
                steps.append((f"cd {n}", missing + NOT_EXIST, "0:\\"))
            else:
                steps.append((f"cd {n}", DENIED, "0:\\"))
        for n in names:
            copied = ["-system: file copied successfully"]
            gone = ["-system: destination is not exist"]
            steps.append((f"cp f.txt>{n}", copied if n in sibling else gone if n.startswith("\\") else DENIED, "0:\\"))
        steps.append(("cp f.txt>\\NorvixOS2\\..\\NorvixOS", ["-system: destination is not exist"], "0:\\"))
        files = {"NorvixOS": "NorvixOS\\version.bin", "norvixos\\conf": "norvixos\\conf\\system.conf",
                 "NorvixOS-old": "NorvixOS-old\\f.txt", "NorvixOS2": "\\NorvixOS2\\F.TXT"}
        for n in names:
            if n in sibling:
                steps.append((f"rmfile {files[n]}", ["File deleted successfully"], "0:\\"))
            elif n.startswith("\\"):
                steps.append((f"rmfile {n}", missing + ["-system: File not exist"], "0:\\"))
            else:
                steps.append((f"rmfile {files[n]}", DENIED, "0:\\"))
        for n in names:
            if n in sibling:
                steps.append((f"rmdir {n}", ["Directory deleted successfully"], "0:\\"))
            elif n.startswith("\\"):
                steps.append((f"rmdir {n}", ["-system: directory not exist"], "0:\\"))
            else:
                steps.append((f"rmdir {n}", DENIED, "0:\\"))
        self.check_steps(disk, steps)
        self.assertEqual(sorted(norvix.mdir_names(disk, "\\")), ["NorvixOS", "boot.log", "f.txt"])
        self.assertEqual(norvix.mtype(disk, "\\NorvixOS\\version.bin"), b"1.6")
        self.assertTrue(norvix.exists(disk, "\\NorvixOS\\conf\\system.conf"))


def usage_shape(rows):
    """The section headers of a usage block."""
    return [row for row in rows if row and not row.startswith(" ") and not row.startswith("-system")]


class UsageBlocks(FilesCase):
    CASES = [
        # command, syntax line, headers (English), syntax (Indonesian), headers (Indonesian)
        ("mkdir ", "    mkdir [directory]", ["USAGE:", "WHERE:", "EXAMPLES:"],
         "    mkdir [direktori]", ["PENGGUNAAN:", "DIMANA:", "CONTOH:"]),
        ("mkfile ", "    mkfile [filename]", ["USAGE:", "WHERE:", "EXAMPLES:"],
         "    mkfile [filename]", ["PENGGUNAAN:", "DIMANA:", "CONTOH:"]),
        ("rmdir  ", "    rmdir [-r] [directory]", ["USAGE:", "WHERE:", "OPTIONS:", "EXAMPLES:"],
         "    rmdir [-r] [direktori]", ["PENGGUNAAN:", "DIMANA:", "OPSI:", "CONTOH:"]),
        ("rmfile ", "    rmfile [filename]", ["USAGE:", "WHERE:", "EXAMPLES:"],
         "    rmfile [filename]", ["PENGGUNAAN:", "DIMANA:", "CONTOH:"]),
        ("cp ", "    cp [filename]>[destination]", ["USAGE:", "WHERE:", "EXAMPLES:"],
         "    cp [filename]>[tujuan]", ["PENGGUNAAN:", "DIMANA:", "CONTOH:"]),
    ]

    def test_both_languages(self):
        for language, error in ((0, "-system: incomplete command"), (1, "-system: perintah tidak lengkap")):
            disk = self.disk(name=f"lang{language}.img", language=language)
            _, outs = session(disk, [c[0] for c in self.CASES] + ["mkdir", "cp"])
            for command, syntax_en, headers_en, syntax_id, headers_id in self.CASES:
                with self.subTest(language=language, command=command):
                    rows = self.output_of(outs, command)
                    syntax, headers = (syntax_en, headers_en) if language == 0 else (syntax_id, headers_id)
                    self.assertEqual(rows[:4], [error, "", headers[0], syntax])
                    self.assertEqual(usage_shape(rows), headers)
                    # every section closes with one empty line
                    self.assertEqual(sum(1 for row in rows if row == ""), 1 + len(headers) - 1)
            # the bare words without their blank are no command
            self.assertEqual(self.output_of(outs, "mkdir"), [])
            self.assertEqual(self.output_of(outs, "cp"), [])

    def test_exact_blocks(self):
        disk = self.disk()
        _, outs = session(disk, ["rmdir ", "cp "])
        self.assertEqual(self.output_of(outs, "rmdir "), [
            "-system: incomplete command", "", "USAGE:", "    rmdir [-r] [directory]", "", "WHERE:",
            "    directory      directory name", "", "OPTIONS:", "    -r             recursive delete", "",
            "EXAMPLES:", "    # rmdir Documents    ... delete empty directory",
            "    # rmdir -r MyFiles   ... delete directory with files",
            "    # rmdir My Documents ... directory with space"])
        self.assertEqual(self.output_of(outs, "cp "), [
            "-system: incomplete command", "", "USAGE:", "    cp [filename]>[destination]", "", "WHERE:",
            "    filename         file name", "    destination      directory path", "", "EXAMPLES:",
            "    # cp document.txt>\\home\\my  ... copy file"])


class MakeAndRemove(FilesCase):
    def test_mkdir_mkfile(self):
        disk = self.disk()
        norvix.mmd(disk, "\\w")
        norvix.mput(disk, "\\w\\kept.txt", "keep me")
        _, outs = session(disk, [
            "cd w", "mkdir a\\b\\c", "mkdir a", "mkdir kept.txt", "mkfile kept.txt", "mkfile n.txt",
            "mkfile nodir\\x.txt", "mkfile a\\b",
        ])
        ok_dir, ok_file = ["Directory created successfully"], ["File created successfully"]
        self.assertEqual(self.output_of(outs, "mkdir a\\b\\c"), ok_dir)
        self.assertEqual(self.output_of(outs, "mkdir a"), ok_dir)  # already there: no failure
        self.assertEqual(self.output_of(outs, "mkdir kept.txt"), ["-system: directory is exist"])
        self.assertEqual(self.output_of(outs, "mkfile kept.txt"), ["-system: file is exist"])
        self.assertEqual(self.output_of(outs, "mkfile n.txt"), ok_file)
        rows = self.output_of(outs, "mkfile nodir\\x.txt")
        self.assertTrue(rows[0].startswith("Exception occurred: "), rows)
        self.assertEqual(rows[1:], ok_file)
        self.assertEqual(self.output_of(outs, "mkfile a\\b"), DENIED)  # a directory's name
        self.assertEqual(norvix.mtype(disk, "\\w\\kept.txt"), b"keep me")
        self.assertEqual(norvix.mtype(disk, "\\w\\n.txt"), b"")
        self.assertEqual(norvix.mtype(disk, "\\w\\nodir\\x.txt"), b"")
        self.assertEqual(norvix.mdir_names(disk, "\\w\\a\\b"), ["c"])

    def test_rmdir(self):
        disk = self.disk()
        for d in ("\\w", "\\w\\emp", "\\w\\full", "\\w\\full\\sub", "\\w\\gone"):
            norvix.mmd(disk, d)
        norvix.mput(disk, "\\w\\emp\\f.txt", "x")
        norvix.mput(disk, "\\w\\full\\sub\\f.txt", "x")
        cases = [
            ("rmdir full", DENIED),            # not empty without -r
            ("rmdir -rtemp", ["-system: directory not exist"]),  # -rtemp is a name: emp stays
            ("rmdir -r", DENIED),
            ("rmdir -r \\", DENIED),            # the current directory itself
            ("rmdir //", DENIED),
            ("rmdir -r   ", ["-system: directory not exist"]),  # blanks are a name, not "here"
            ("rmdir nothere", ["-system: directory not exist"]),
            ("rmdir gone", ["Directory deleted successfully"]),
            ("rmdir -r full", ["Directory deleted successfully"]),
        ]
        _, outs = session(disk, ["cd w"] + [c for c, _ in cases] + ["cd \\", "rmdir -r /"])
        for command, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(self.output_of(outs, command), expected)
        self.assertEqual(self.output_of(outs, "rmdir -r /"), DENIED)  # root at 0:\ keeps the volume
        self.assertEqual(sorted(norvix.mdir_names(disk, "\\w")), ["emp"])
        self.assertEqual(norvix.mtype(disk, "\\w\\emp\\f.txt"), b"x")
        self.assertIsNotNone(norvix.mtype(disk, "\\NorvixOS\\version.bin"))

    def test_rmdir_removes_a_tree_as_deep_as_mkdir_makes(self):
        # 130 levels (once refused as corruption past 128) and 700, near the
        # longest line the console takes; the volume stays clean.
        disk = self.disk()
        commands = []
        for top, depth in (("deep", 130), ("deeper", 700)):
            commands += ["mkdir " + top + "\\d" * (depth - 1), "mkfile " + top + "\\d" * (depth - 1) + "\\leaf.txt",
                         "rmdir -r " + top]
        r, outs = session(disk, commands)
        # The last row of each (long commands wrap over several rows).
        self.assertEqual([rows[-1:] for _, rows in outs], [
            ["Directory created successfully"], ["File created successfully"], ["Directory deleted successfully"]] * 2,
            r)
        self.assertEqual(norvix.mdir_names(disk, "\\"), ["NorvixOS", "boot.log"])

    def test_rmfile(self):
        disk = self.disk()
        norvix.mmd(disk, "\\d")
        norvix.mput(disk, "\\a.txt", "x")
        _, outs = session(disk, ["rmfile a.txt", "rmfile a.txt", "rmfile d", "rmfile nodir\\a.txt"])
        self.assertEqual(self.output_of(outs, "rmfile a.txt"), ["File deleted successfully"])
        self.assertEqual(self.output_of(outs, "rmfile a.txt", 1), ["-system: File not exist"])
        self.assertEqual(self.output_of(outs, "rmfile d"), ["-system: File not exist"])
        rows = self.output_of(outs, "rmfile nodir\\a.txt")
        self.assertTrue(rows[0].startswith("Exception occurred: "), rows)
        self.assertEqual(rows[1:], ["-system: File not exist"])
        self.assertIsNone(norvix.mtype(disk, "\\a.txt"))

    def test_indonesian_messages(self):
        disk = self.disk(language=1)
        cases = [
            ("mkdir d", ["Direktori berhasil dibuat"]),
            ("mkfile d\\a.txt", ["File berhasil dibuat"]),
            ("mkfile d\\a.txt", ["-system: file sudah ada"]),
            ("mkdir d\\a.txt", ["-system: direktori sudah ada"]),
            ("cp d\\a.txt>zz", ["-system: tujuan tidak ada"]),
            ("cp zz>d", ["-system: file tidak ada"]),
            ("cp d\\a.txt>\\", ["-system: file berhasil disalin"]),
            ("rmdir d", ["-system: akses ditolak"]),
            ("rmdir zz", ["-system: direktori tidak ada"]),
            ("rmfile zz", ["-system: File tidak ada"]),
            ("rmfile a.txt", ["File berhasil dihapus"]),
            ("rmdir -r d", ["Direktori berhasil dihapus"]),
            ("cd zz", ["-system: direktori tidak ada"]),
            ("cd NorvixOS", ["-system: akses ditolak"]),
            ("cd boot.log", ["-system: ini adalah file"]),
            ("cd", ["-system: perintah tidak lengkap", "", "PENGGUNAAN:", "    cd [direktori] [..] [/]", "",
                    "DIMANA:", "    direktori       nama direktori", "", "OPSI:",
                    "    ..              kembali ke direktori sebelumnya",
                    "    /               kembali ke direktori awal", "", "CONTOH:",
                    "    # cd home   ... masuk ke direktori home", "    # cd /      ... masuk ke direktori awal",
                    "    # cd..      ... kembali ke direktori sebelumnya"]),
        ]
        _, outs = session(disk, [c for c, _ in cases])
        for (command, expected), (_, rows) in zip(cases, outs):
            with self.subTest(command=command):
                self.assertEqual(rows, expected)

    def test_system_directory_in_any_spelling(self):
        disk = self.disk()
        norvix.mmd(disk, "\\NorvixOS\\extra")
        # Everything inside is guarded too: without its configuration the
        # system would halt at every start (rmdir -r NorvixOS\\conf did that).
        cases = ["rmdir NorvixOS", "rmdir norvixos", "rmdir NORVIXOS\\", "rmdir NorvixOS/",
                 "rmdir -r norvixos", "rmdir -r NorvixOS\\conf", "rmdir -r norvixos/CONF/", "rmdir -r \\NorvixOS\\conf",
                 "rmdir -r NorvixOS\\\\conf\\users", "rmdir NorvixOS\\extra",
                 "rmfile NorvixOS\\version.bin", "rmfile norvixos\\version.bin",
                 "rmfile NORVIXOS/conf//system.conf", "rmfile \\norvixos\\conf\\users\\john.conf"]
        # rmdir tests existence first.
        others = [("rmdir NorvixOS\\nothere", ["-system: directory not exist"])]
        _, outs = session(disk, cases + [c for c, _ in others])
        for command, expected in [(c, DENIED) for c in cases] + others:
            with self.subTest(command=command):
                self.assertEqual(self.output_of(outs, command), expected)
        self.assertIn("extra", norvix.mdir_names(disk, "\\NorvixOS"))
        self.assertEqual(norvix.mtype(disk, "\\NorvixOS\\version.bin"), b"1.6")
        self.assertIsNotNone(norvix.mtype(disk, "\\NorvixOS\\conf\\system.conf"))
        self.assertIsNotNone(norvix.mtype(disk, "\\NorvixOS\\conf\\users\\john.conf"))
        # And the next start reaches the prompt.
        r, outs = session(disk, ["path"])
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual(self.output_of(outs, "path"), ["0:\\"])


class Copy(FilesCase):
    def test_root(self):
        disk = self.disk()
        for d in ("\\src", "\\dst"):
            norvix.mmd(disk, d)
        norvix.mput(disk, "\\src\\a.txt", "first")
        cases = [
            ("cp a.txt", ["-system: incomplete command"]),
            ("cp a.txt>dst>x", ["-system: incomplete command"]),
            ("cp a.txt>", DENIED),
            ("cp none.txt>nodir", ["-system: destination is not exist"]),  # destination first
            ("cp none.txt>\\dst", ["-system: file is not exist"]),
            ("cp a.txt>\\NorvixOS\\conf", DENIED),
            ("cp a.txt>\\norvixos/conf", DENIED),
            ("cp a.txt>\\dst", ["-system: file copied successfully"]),
            ("cp a.txt>\\DST\\", DENIED),                                   # no overwrite
        ]
        _, outs = session(disk, ["cd src"] + [c for c, _ in cases])
        for command, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(self.output_of(outs, command), expected)
        self.assertEqual(norvix.mtype(disk, "\\dst\\a.txt"), b"first")
        self.assertIsNone(norvix.mtype(disk, "\\NorvixOS\\conf\\a.txt"))

    def test_success_line_is_plain(self):
        disk = self.disk()
        norvix.mmd(disk, "\\dst")
        norvix.mput(disk, "\\a.txt", "data")
        r, outs = session(disk, ["cp a.txt>dst"], colors=True)
        self.assertEqual(self.output_of(outs, "cp a.txt>dst"), ["-system: file copied successfully"])
        row = r.screen.index("-system: file copied successfully")
        self.assertEqual(set(r.colors[row][:33]), {(15, 0)})
        self.assertEqual(r.beeps, 0)

    def test_account_stays_in_its_home(self):
        disk = self.disk()
        norvix.mmd(disk, "\\usr")
        norvix.mmd(disk, "\\usr\\johnny")
        cases = [
            ("mkfile a.txt", ["File created successfully"]),
            ("mkdir sub", ["Directory created successfully"]),
            ("cp a.txt>\\NorvixOS\\conf\\users", DENIED),
            ("cp a.txt>\\usr", DENIED),
            ("cp a.txt>\\usr\\johnny", DENIED),
            ("cp a.txt>\\", DENIED),
            ("cp a.txt>\\usr\\john\\sub", ["-system: file copied successfully"]),
        ]
        _, outs = session(disk, [c for c, _ in cases], user=JOHN[0], password=JOHN[1])
        for command, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(self.output_of(outs, command), expected)
        self.assertIsNone(norvix.mtype(disk, "\\NorvixOS\\conf\\users\\a.txt"))
        self.assertIsNone(norvix.mtype(disk, "\\usr\\a.txt"))
        self.assertIsNone(norvix.mtype(disk, "\\usr\\johnny\\a.txt"))
        self.assertEqual(norvix.mtype(disk, "\\usr\\john\\sub\\a.txt"), b"")


if __name__ == "__main__":
    norvix.require_tools("mkfs.fat", "fsck.fat", "mcopy", "mtype")
    norvix.main()
