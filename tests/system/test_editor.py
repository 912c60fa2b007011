"""The full-screen editor: the bytes it saves for key sequences, appending to
an existing file, its screens and its failure line."""
import re

import norvix
import test_files as files

TITLE_EN = " Editor   | [F1] Save    [F2] New     [ESC] Exit"
TITLE_ID = " Editor   | [F1] Simpan    [F2] Baru     [ESC] Keluar"


def edit(disk, name, keys, **kwargs):
    """Signs in as root, opens name in the root directory and types keys."""
    return norvix.run(norvix.login("root", files.ROOT_PW) + f"edit {name}\n" + keys, disk, **kwargs)


class Editor(files.FilesCase):
    def test_saved_bytes(self):
        cases = [
            # keys typed in the editor, the file's bytes after F1
            ("", b"\x00"),                                        # F1 at once on a new file
            ("abc  \n\n  def", b"abc\r\n  def\r\n\x00"),          # blank line dropped, trailing blanks cut
            ("abc{LEFT}{BKSP}", b"a c\r\n\x00"),                  # Backspace blanks in place
            ("abc{LEFT}{LEFT}X", b"aXc\r\n\x00"),                 # typing overwrites
            ("a{RIGHT}{RIGHT}b", b"a  b\r\n\x00"),
            ("abc{DEL}", b"ab\r\n\x00"),                          # Delete works like Backspace
            ("{BKSP}{DEL}{LEFT}x", b"x\r\n\x00"),                 # nothing to delete at position 0
            ("a{TAB}b", b"a\x00b\r\n\x00"),                       # a key without a character stores NUL
            ("a{TAB}{LEFT}{LEFT}{RIGHT}", b"a\r\n\x00"),          # Right onto a NUL blanks it
            ("ab\n{UP}cd\nef", b"ab\r\ncd\r\nef\r\n\x00"),        # Up moves the cursor, not the line
            ("{PGUP}{PGDN}{HOME}{END}q", b"q\r\n\x00"),
            ("x" * 81 + "\nend", b"x" * 80 + b"\r\nend\r\n\x00"),  # the 81st character is ignored
            ("x" * 79 + "{RIGHT}y", b"x" * 79 + b"y\r\n\x00"),     # Right stops at position 79 ...
            ("x" * 80 + "{RIGHT}{LEFT}z", b"x" * 79 + b"z\r\n\x00"),  # ... and at 80
        ]
        disk = self.disk()
        keys = ""
        for i, (typed, _) in enumerate(cases):
            keys += f"edit f{i}.txt\n{typed}{{F1}}k"
        r = norvix.run(norvix.login("root", files.ROOT_PW) + keys, disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        for i, (typed, saved) in enumerate(cases):
            with self.subTest(keys=typed):
                self.assertEqual(norvix.mtype(disk, f"\\f{i}.txt"), saved)

    def test_full_line_refuses_keys_with_one_beep_a_run(self):
        # A paste past the line's end: every refused key beeping for its
        # 200 ms kept F1 waiting behind them (half an hour for 10,000).
        paste = "y" * (1000 if norvix.on_pc() else 10000)
        cases = [
            # keys after 80 x's, beeps, the file's bytes after F1
            (paste, 1, b"x" * 80 + b"\r\n\x00"),
            ("yz{LEFT}w", 1, b"x" * 79 + b"w\r\n\x00"),
            ("yz{UP}yz{TAB}", 2, b"x" * 80 + b"\r\n\x00"),     # any other key ends a run
            ("y\nab", 1, b"x" * 80 + b"\r\nab\r\n\x00"),
        ]
        disk = self.disk()
        keys = ""
        for i, (typed, _, _) in enumerate(cases):
            keys += f"edit b{i}.txt\n" + "x" * 80 + f"{typed}{{F1}}k"
        # The deadline is for a hang only.
        r = norvix.run(norvix.login("root", files.ROOT_PW) + keys, disk, timeout=600)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual(r.beeps, sum(beeps for _, beeps, _ in cases), r)
        for i, (typed, _, saved) in enumerate(cases):
            with self.subTest(keys=typed[:20]):
                self.assertEqual(norvix.mtype(disk, f"\\b{i}.txt"), saved)

    def test_append_to_existing_file(self):
        disk = self.disk()
        norvix.mput(disk, "\\k.conf", "key>value")  # no line end at the end
        edit(disk, "k.conf", "line\n{F1}k")
        self.assertEqual(norvix.mtype(disk, "\\k.conf"), b"key>valueline\r\n\x00")
        edit(disk, "K.CONF", "more{F1}k")
        self.assertEqual(norvix.mtype(disk, "\\k.conf"), b"key>valueline\r\n\x00more\r\n\x00")
        edit(disk, "k.conf", "{F1}k")
        self.assertEqual(norvix.mtype(disk, "\\k.conf"), b"key>valueline\r\n\x00more\r\n\x00\x00")

    def test_line_follows_its_keys_where_the_screen_cannot(self):
        # Old text ending near the right edge puts the cursor and the position
        # apart; the console refuses column 80, column -1 and row 25, and the
        # line must still change exactly as the keys say.
        cases = [
            ("y" * 79, "{RIGHT}b", b"y" * 79 + b" b\r\n\x00"),       # Right from the last column
            ("y" * 78, "ab{LEFT}X", b"y" * 78 + b"aX\r\n\x00"),      # Left from column 0 after a wrap
            ("y" * 78, "ab{BKSP}{DEL}c", b"y" * 78 + b"abc\r\n\x00"),  # nothing deleted in column 0
            ("", "{DOWN}" * 30 + "\n\n\nz", b"z\r\n\x00"),           # Enter on the last row
            ("a\r\n\x00", "b", b"a\r\n\x00b\r\n\x00"),               # an earlier save's NUL stays
        ]
        disk = self.disk()
        keys = ""
        for i, (old, typed, _) in enumerate(cases):
            norvix.mput(disk, f"\\e{i}.txt", old)
            keys += f"edit e{i}.txt\n{typed}{{F1}}k"
        r = norvix.run(norvix.login("root", files.ROOT_PW) + keys, disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        for i, (old, typed, saved) in enumerate(cases):
            with self.subTest(old=old, keys=typed):
                self.assertEqual(norvix.mtype(disk, f"\\e{i}.txt"), saved)

    def test_failed_save_keeps_the_old_text(self):
        # A volume with one free cluster (the boot log takes it): the save
        # cannot fit, and the file must not be emptied on the way.
        disk = self.disk(fat=12, size_mb=4)
        norvix.mput(disk, "\\k.txt", "old text")
        info = norvix._mtools("minfo", "-i", norvix._mt(disk), "::").stdout.decode()
        cluster = int(re.search(r"cluster size: (\d+)", info).group(1)) * norvix.SECTOR
        listing = norvix._mtools("mdir", "-i", norvix._mt(disk), "::").stdout.decode()
        free = int(re.search(r"([\d ]+) bytes free", listing).group(1).replace(" ", ""))
        norvix.mput(disk, "\\fill.bin", b"z" * (free - cluster))
        r = edit(disk, "k.txt", ("y" * 70 + "\n") * (cluster // 70 + 2) + "{F1}")
        self.assertEqual(r.screen[0], " Editor : File Saved")
        self.assertTrue(r.screen[2].startswith("-system: unknwon error: "), r)
        self.assertEqual(norvix.mtype(disk, "\\k.txt"), b"old text")

    def test_quit_without_saving(self):
        disk = self.disk()
        norvix.mput(disk, "\\old.txt", "old")
        for name, keys in (("new.txt", "abc\ndef{ESC}"), ("new2.txt", "abc{F2}"), ("old.txt", "abc\n{ESC}"),
                           ("old.txt", "abc{F2}")):
            with self.subTest(name=name, keys=keys):
                r = edit(disk, name, keys)
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                self.assertEqual(r.screen[0], "root@norvix:\\#")  # the prompt on a cleared screen
        self.assertIsNone(norvix.mtype(disk, "\\new.txt"))
        self.assertIsNone(norvix.mtype(disk, "\\new2.txt"))
        self.assertEqual(norvix.mtype(disk, "\\old.txt"), b"old")

    def test_name_is_cut_by_count(self):
        disk = self.disk()
        norvix.run(norvix.login("root", files.ROOT_PW) + "editor x\nhi{F1}k", disk)
        self.assertEqual(norvix.mtype(disk, "\\r x"), b"hi\r\n\x00")

    def test_screens(self):
        disk = self.disk()
        norvix.mput(disk, "\\a.txt", "a")
        # Down stops at row 23 in a new file and at row 24 in an existing one.
        r = edit(disk, "n.txt", "{DOWN}" * 30 + "z")
        self.assertEqual(r.screen[0], TITLE_EN)
        self.assertEqual(r.screen[23], "z")
        r = edit(disk, "a.txt", "{DOWN}" * 30 + "z")
        self.assertEqual(r.screen[1], "a")
        self.assertEqual(r.screen[24], " z")
        r = edit(disk, "n.txt", "{UP}z")  # Up never reaches the title bar's row
        self.assertEqual(r.screen[:3], [TITLE_EN, "z", ""])
        # An earlier save's NUL takes a cell: typing goes on in column 1.
        norvix.mput(disk, "\\saved.txt", b"ab\r\n\x00")
        r = edit(disk, "saved.txt", "c")
        self.assertEqual(r.screen[1:4], ["ab", " c", ""])
        # The save screen, waiting for its key.
        r = edit(disk, "n.txt", "hi{F1}", colors=True)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual(r.screen[:8], [
            " Editor : File Saved", "", "File saved successfully.", "File name      : n.txt",
            "Location       : 0:\\", "", "", "PRESS ANY KEY TO CLOSE EDITOR"])
        self.assertEqual(set(r.colors[7][:29]), {(10, 0)})

    def test_indonesian(self):
        disk = self.disk(language=1)
        r = edit(disk, "n.txt", "x")
        self.assertEqual(r.screen[0], TITLE_ID)
        r = edit(disk, "n.txt", "{F1}")
        self.assertEqual(r.screen[:8], [
            " Editor : File Saved", "", "File berhasil disimpan.", "Nama file      : n.txt",
            "Lokasi         : 0:\\", "", "", "TEKAN APA SAJA UNTUK KELUAR DARI EDITOR"])

    def test_usage_and_failure(self):
        disk = self.disk()
        norvix.mmd(disk, "\\dir")
        _, outs = files.session(disk, ["edit", "edit   "])
        for command, rows in outs:
            with self.subTest(command=command):
                self.assertEqual(rows, [
                    "-system: incomplete command", "", "", "USAGE:", "    edit [filename]", "", "WHERE:",
                    "    filename       file name to edit", "", "EXAMPLES:",
                    "    # edit network.conf  ... edit file"])
        # Saving over a directory's name fails: the error line stands on the
        # editor's screen, which is not cleared, and the prompt follows.
        r = edit(disk, "dir", "abc{F1}")
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        at = r.find("-system: unknwon error: ")
        self.assertGreaterEqual(at, 0, r)
        self.assertTrue(r.rows[at].startswith("-system: unknwon error: "))
        self.assertEqual(r.rows[at + 1:at + 3], ["", ""])
        self.assertTrue(r.rows[at + 3].startswith("root@norvix:\\#"), r)
        self.assertEqual(norvix.mdir_names(disk, "\\dir"), [])


if __name__ == "__main__":
    norvix.require_tools("mkfs.fat", "fsck.fat", "mcopy", "mtype")
    norvix.main()
