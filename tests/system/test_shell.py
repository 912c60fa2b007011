"""The shell headless: start-up and sign-in, the prompt, the command table,
the system configuration file, the language setting and the small commands
and information screens."""
import os
import unittest

import norvix

ROOT_PROMPT = "root@norvix:\\# "
INCOMPLETE_EN = "-system: incomplete command"
INCOMPLETE_ID = "-system: perintah tidak lengkap"
CONF = "\\NorvixOS\\conf\\system.conf"
ROOT = norvix.ROOT_RECORD  # root's current record for "toor"
NOTHING = []  # a line that reaches no command prints no row at all

HELP_LIST = [
    "about                                   ip show",
    "adduser                                 language [name]",
    "cd [directory]                          ls",
    "clear                                   mkdir [dir]",
    "cp [file]>[dest]                        mkfile [file]",
    "dhcp release                            passwd [user]",
    "dhcp renew                              path",
    "dns add [ipv4]                          ping [ipv4][domain]",
    "dns clear                               restart",
    "dns remove [id][ipv4]                   rmdir [-r][dir]",
    "dns show                                rmfile [file]",
    'echo "[string]"                         rmuser [user]',
    "edit [file]                             shutdown",
    "exit                                    sysinfo",
    "help                                    vol",
    "ip set [int][ipv4][subnet][gateway]",
]
HELP_EN = ["", "All commands:"] + HELP_LIST + [
    "", "For more information, you can type the command without using arguments", ""]
HELP_ID = ["", "Seluruh perintah:"] + HELP_LIST + [
    "", "Untuk informasi lebih lanjut, Anda dapat mengetikkan perintah diatas", "tanpa menggunakan argumen", ""]

LANGUAGE_USAGE_EN = [
    "USAGE:", "    language [name]", "",
    "WHERE:", "    name            language name", "",
    "LANGUAGE:", "    id              Indonesia", "    en              English", "",
    "EXAMPLES:", "    # language id   ... change to Indonesia language", "",
]
LANGUAGE_USAGE_ID = [
    "PENGGUNAAN:", "    language [nama]", "",
    "DIMANA:", "    nama            nama bahasa", "",
    "BAHASA:", "    id              Indonesia", "    en              Inggris", "",
    "CONTOH:", "    # language id   ... ubah ke Bahasa Indonesia", "",
]
ECHO_USAGE_EN = [
    "USAGE:", '    echo "[string]"', "",
    "WHERE:", "    string           text to display", "",
    "EXAMPLES:", '    # echo "hello" ... display hello on screen', "",
]
ECHO_USAGE_ID = [
    "PENGGUNAAN:", '    echo "[string]"', "",
    "DIMANA:", "    string           teks untuk ditampilkan", "",
    "CONTOH:", '    # echo "hello" ... menampilkan hello di layar', "",
]

WELCOME_HEAD = ["NorvixOS 1.6", "", "NorvixOS 1.6 Build 156 (2021-03-23)"]
HINT_EN = "Type 'help' to show all commands"
HINT_ID = "Ketik 'help' untuk menampilkan seluruh perintah"

GREEN, RED, YELLOW, BLACK, WHITE, GRAY = 10, 12, 14, 0, 15, 7


def outputs(r, lines, prompt=ROOT_PROMPT):
    """The rows each typed line printed: those between the prompt row that
    shows the line and the next prompt row. Lines are found in order."""
    result = []
    at = 0
    for line in lines:
        row = (prompt + line).rstrip()
        while at < len(r.rows) and r.rows[at] != row:
            at += 1
        if at == len(r.rows):
            raise AssertionError(f"no prompt row for {line!r} in\n{r.text}")
        end = at + 1
        while end < len(r.rows) and not r.rows[end].startswith(prompt.rstrip()):
            end += 1
        result.append(r.rows[at + 1:end])
        at = end
    return result


def conf_text(hostname="norvix", root=norvix.ROOT_RECORD, language="0"):
    return f"hostname>{hostname}\nrootpassword>{root}\nlanguage>{language}"


class ShellCase(norvix.DiskTestCase):
    def session(self, lines, user="root", password="toor", conf=None, disk=None, **kw):
        """Signs in on a fresh installed disk (or the given one), types the lines."""
        if disk is None:
            disk = self.disk()
        if conf is not None:
            norvix.mput(disk, CONF, conf)
        keys = norvix.login(user, password) + "".join(l + "\n" for l in lines)
        r = norvix.run(keys, disk, **kw)
        return r, disk

    def assertOutputs(self, r, cases, prompt=ROOT_PROMPT):
        got = outputs(r, [line for line, _ in cases], prompt)
        for (line, want), rows in zip(cases, got):
            with self.subTest(line=line):
                if callable(want):
                    self.assertTrue(want(rows), rows)
                else:
                    self.assertEqual(rows, want)


class StartUpAndPrompt(ShellCase):
    def test_welcome_prompt_and_path_of_root(self):
        r, _ = self.session(["path"], colors=True)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        start = r.rows.index(WELCOME_HEAD[0])
        self.assertEqual(r.rows[start:start + 3], WELCOME_HEAD)
        self.assertEqual(r.rows[start + 4:start + 8], ["", HINT_EN, "", ROOT_PROMPT + "path"])
        self.assertEqual(outputs(r, ["path"]), [["0:\\", ""]])
        # The whole prompt is green, its closing sign and blank included; the
        # typed text is in the default colours.
        row = r.screen.index(ROOT_PROMPT + "path")
        colours = r.colors[row]
        self.assertEqual({fg for fg, _ in colours[:len(ROOT_PROMPT)]}, {GREEN})
        self.assertEqual(colours[len(ROOT_PROMPT)], (WHITE, BLACK))

    def test_boot_banner_rows(self):
        # The banner screen as the login clears it away: rows 1 to 7 empty,
        # the logo's blank cells on rows 8 to 12, rows 13 to 15 empty, the
        # three banner lines, then nothing.
        r, _ = self.session([])
        at = r.rows.index("                 TALMERIN OPERATING SYSTEM")
        self.assertEqual(r.rows[at - 15:at], [""] * 15)
        self.assertRegex(r.rows[at + 1], r"^ {8}\S")
        self.assertRegex(r.rows[at + 2], r"^ {28}\S")
        self.assertEqual(r.rows[at + 3:at + 10], [""] * 7)

    def test_prompt_of_named_accounts(self):
        users = {"john": ("John Doe", "secret"), "Root": ("Not Root", "pw")}
        for user, password, prompt, path in [
            ("john", "secret", "john@norvix:\\usr\\john\\$ ", "0:\\usr\\john\\"),
            ("Root", "pw", "Root@norvix:\\usr\\Root\\$ ", "0:\\usr\\Root\\"),
        ]:
            with self.subTest(user=user):
                disk = self.disk(name=f"{user}.img", users=users)
                r, _ = self.session(["path"], user=user, password=password, disk=disk)
                self.assertEqual(outputs(r, ["path"], prompt), [[path, ""]], r)

    def test_host_name_record_rules(self):
        # Last record wins; a record with ">" in its value, or another key
        # spelling, is no record, so no host name is shown after power-on.
        for conf, prompt in [
            ("rootpassword>toor\nlanguage>0", "root@:\\# "),
            ("hostname>a>b\nrootpassword>toor\nlanguage>0", "root@:\\# "),
            ("Hostname>x\n hostname>y\nrootpassword>toor\nlanguage>0", "root@:\\# "),
            ("hostname>first\nrootpassword>toor\nlanguage>0\nhostname>second", "root@second:\\# "),
            ("hostname>\nrootpassword>toor\nlanguage>0\n", "root@:\\# "),
        ]:
            with self.subTest(conf=conf):
                r, _ = self.session(["path"], conf=conf)
                self.assertEqual(outputs(r, ["path"], prompt), [["0:\\", ""]], r)

    def test_banner_pause_ends_at_the_turn_of_a_minute(self):
        # A pause that would cross the minute must end at second 0 instead of
        # waiting for a second the clock never shows.
        disk = self.disk()
        for second in (0, 55, 56, 58, 59):
            with self.subTest(second=second):
                r = norvix.run(norvix.login("root", "toor") + "path\n", disk, rtc_second=second, timeout=60)
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                self.assertEqual(outputs(r, ["path"]), [["0:\\", ""]])
                self.assertEqual(sum("TALMERIN OPERATING SYSTEM" in row for row in r.rows), 1)

    def test_logout_signs_in_anew_without_the_banner(self):
        disk = self.disk(users={"john": ("John Doe", "secret")})
        lines = ["exit", "john", "secret", "path", "LOGOUT", "root", "toor", "path"]
        r, _ = self.session(lines, disk=disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual(sum("TALMERIN OPERATING SYSTEM" in row for row in r.rows), 1)
        # after each sign-in: the welcome screen and the new user's home
        self.assertEqual(outputs(r, ["path"], "john@norvix:\\usr\\john\\$ "), [["0:\\usr\\john\\", ""]])
        after = outputs(r, ["LOGOUT"], "john@norvix:\\usr\\john\\$ ")[0]
        self.assertIn(HINT_EN, after)
        self.assertEqual(outputs(r, ["path"])[-1], ["0:\\", ""])

    def test_language_is_read_after_each_login(self):
        # The first login after power-on is English whatever the setting; the
        # login after a logout follows the setting read at the previous
        # sign-in, and the welcome screen the one read just now.
        r, _ = self.session(["language en", "logout", "root", "toor", "path"], conf=conf_text(language="1"))
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        passwords = [row for row in r.rows if row.startswith(("Password:", "Kata sandi:"))]
        self.assertEqual([p.split(":")[0] for p in passwords], ["Password", "Kata sandi"])
        hints = [row for row in r.rows if row in (HINT_EN, HINT_ID)]
        self.assertEqual(hints, [HINT_ID, HINT_EN])


class CommandTable(ShellCase):
    def test_prefix_and_equality_rules(self):
        some = lambda rows: len(rows) > 0
        help_en = lambda rows: rows == HELP_EN
        cases = [
            # equality: trimmed, letters A to Z lower-cased, nothing else on the line
            ("help", help_en), ("HELP", help_en), ("  Help  ", help_en), ("help me", NOTHING),
            ("SysInfo", lambda rows: "Software Info" in rows), ("sysinfo x", NOTHING),
            ("path ", ["0:\\", ""]), ("pathx", NOTHING), (" LS ", some), ("clearx", NOTHING),
            ("adduser x", NOTHING),
            # an inner blank counts: two blanks match nothing
            ("ip  show", NOTHING), ("dhcp  release", NOTHING), ("dns  show", NOTHING),
            # prefix: as typed, letter case counting, a leading blank defeats it,
            # and a longer word that begins with the command word matches
            (' echo "x"', NOTHING), ('Echo "x"', NOTHING), ('echoes "hi"', ["hi", ""]),
            (" cd \\", NOTHING), ("CD \\", NOTHING), ("cdrom", some), ("pingpong", some),
            ("languages", ["-system: language not found", ""]),
            # the five words that carry a trailing blank
            ("mkdir", NOTHING), ("mkfile", NOTHING), ("rmdir", NOTHING), ("rmfile", NOTHING), ("cp", NOTHING),
            ("mkdir ", lambda rows: rows[:2] == ["-system: incomplete command", ""]),
            # nothing at all
            ("", NOTHING), ("    ", NOTHING), ("hello", NOTHING),
        ]
        r, _ = self.session([line for line, _ in cases])
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertOutputs(r, cases)


class SystemConfiguration(ShellCase):
    def test_language_record_rules(self):
        # Only exactly "0" is English; the last record decides; a file without
        # a language record leaves the power-on setting (English).
        for language_part, hint in [
            ("language>0", HINT_EN),
            ("language>1", HINT_ID),
            ("language>2", HINT_ID),
            ("language>", HINT_ID),
            ("language>00", HINT_ID),
            ("language>0\r", HINT_ID),
            ("language>0 ", HINT_ID),
            ("language>1\nlanguage>0", HINT_EN),
            ("language>0\nlanguage>1", HINT_ID),
            ("language>0\n", HINT_EN),
            ("Language>1", HINT_EN),
            (" language>1", HINT_EN),
            ("language>1>", HINT_EN),
        ]:
            with self.subTest(record=language_part):
                conf = f"hostname>norvix\nrootpassword>{ROOT}\n" + language_part
                r, _ = self.session(["path"], conf=conf)
                self.assertIn(HINT_EN if hint == HINT_EN else HINT_ID, r.rows, r)
                self.assertNotIn(HINT_ID if hint == HINT_EN else HINT_EN, r.rows)

    def test_language_rewrite_carries_host_and_password_only(self):
        for before, password, line, after in [
            # other keys and earlier duplicate records are dropped
            (f"hostname>old\nfoo>bar\nrootpassword>{ROOT}\nlanguage>1\nhostname>new", "toor",
             "language en", f"hostname>new\nrootpassword>{ROOT}\nlanguage>0"),
            (f"hostname>norvix\nrootpassword>{ROOT}\nlanguage>0\nlanguage>1\njunk", "toor",
             "language id", f"hostname>norvix\nrootpassword>{ROOT}\nlanguage>1"),
            # a missing host name is carried over as the empty text
            (f"rootpassword>{ROOT}\nlanguage>1", "toor", "language en", f"hostname>\nrootpassword>{ROOT}\nlanguage>0"),
            # any one character may stand between the word and the name
            (f"hostname>norvix\nrootpassword>{ROOT}\nlanguage>1", "toor", "language:en",
             f"hostname>norvix\nrootpassword>{ROOT}\nlanguage>0"),
        ]:
            with self.subTest(line=line, before=before):
                r, disk = self.session([line], conf=before, password=password)
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                self.assertEqual(norvix.mtype(disk, CONF), after.encode())


class LanguageCommand(ShellCase):
    def test_bare_command_prints_setting_error_and_usage(self):
        for language, lines, digit, error, usage in [
            ("0", ["language", "language   "], "0", INCOMPLETE_EN, LANGUAGE_USAGE_EN),
            ("1", ["language"], "1", INCOMPLETE_ID, LANGUAGE_USAGE_ID),
        ]:
            with self.subTest(language=language):
                r, disk = self.session(lines, conf=conf_text(language=language))
                for rows in outputs(r, lines):
                    self.assertEqual(rows, [digit, error, ""] + usage)
                self.assertEqual(r.beeps, len(lines))
                self.assertEqual(norvix.mtype(disk, CONF), conf_text(language=language).encode())

    def test_change_is_confirmed_in_the_old_language_and_applies_at_next_sign_in(self):
        lines = ["language id", "help", "logout", "root", "toor", "help"]
        r, disk = self.session(lines, colors=True)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        out = outputs(r, ["language id", "help", "logout", "help"])
        self.assertEqual(out[0], ["Language changed to Indonesia (restart to take effect)", ""])
        self.assertEqual(out[1], HELP_EN)  # still English until the next sign-in
        self.assertIn(HINT_ID, out[2])
        self.assertEqual(out[3], HELP_ID)
        self.assertEqual(norvix.mtype(disk, CONF), conf_text(language="1").encode())

        # Indonesian now: the confirmation of going back is Indonesian, green.
        r, disk = self.session(["language en"], disk=disk, colors=True)
        self.assertEqual(outputs(r, ["language en"]),
                         [["Bahasa diubah ke Inggris (mulai ulang untuk menerapkan)", ""]])
        row = r.screen.index("Bahasa diubah ke Inggris (mulai ulang untuk menerapkan)")
        self.assertEqual(r.colors[row][0], (GREEN, BLACK))
        self.assertEqual(norvix.mtype(disk, CONF), conf_text(language="0").encode())

    def test_unknown_names_change_nothing(self):
        lines = ["language id ", "language ID", "language  id", "languages", "language fr"]
        r, disk = self.session(lines)
        for rows in outputs(r, lines):
            self.assertEqual(rows, ["-system: language not found", ""])
        self.assertEqual(r.beeps, len(lines))
        self.assertEqual(norvix.mtype(disk, CONF), conf_text().encode())
        r, disk = self.session(["language xx"], conf=conf_text(language="1"))
        self.assertEqual(outputs(r, ["language xx"]), [["-system: bahasa tidak ditemukan", ""]])


class SmallCommands(ShellCase):
    def test_echo_quote_splitting(self):
        error = [INCOMPLETE_EN, ""]
        cases = [
            ('echo "hello"', ["hello", ""]),
            ('echo say "hi" now', ["hi", ""]),
            ('echo ""', ["", ""]),
            ('echo "  a  b"', ["  a  b", ""]),
            ('echo hello', error),
            ('echo "one', error),
            ('echo "a"b"', error),
            ('echo"hi"', error),  # the fifth character, dropped, is the first quote
            ('echo:"hi"', ["hi", ""]),
            ('echoes "hi"', ["hi", ""]),
            ("echo", [INCOMPLETE_EN, "", ""] + ECHO_USAGE_EN),
            ("echo   ", [INCOMPLETE_EN, "", ""] + ECHO_USAGE_EN),
        ]
        r, _ = self.session([line for line, _ in cases])
        self.assertOutputs(r, cases)
        self.assertEqual(r.beeps, 6)

    def test_echo_in_indonesian(self):
        cases = [("echo", [INCOMPLETE_ID, "", ""] + ECHO_USAGE_ID), ("echo x", [INCOMPLETE_ID, ""])]
        r, _ = self.session([line for line, _ in cases], conf=conf_text(language="1"))
        self.assertOutputs(r, cases)

    def test_clear_leaves_the_prompt_on_the_first_row(self):
        for word in ("CLR", "  Clear ", "clear"):
            with self.subTest(word=word):
                r, _ = self.session(["help", word])
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                self.assertEqual(r.screen[0], ROOT_PROMPT.rstrip())
                self.assertEqual(r.screen[1:], [""] * 24)

    def test_refused_shutdown_and_restart(self):
        cases = []
        for question, word in [("Are you sure want to shutdown? (Y/N): ", "shutdown"),
                               ("Are you sure want to restart? (Y/N): ", "reboot")]:
            for answer in ("n", "no", "tidak", "", "yess"):
                cases.append((word, answer, [(question + answer).rstrip(), ""]))
        lines = [l for word, answer, _ in cases for l in (word, answer)]
        r, _ = self.session(lines)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        got = outputs(r, [word for word, _, _ in cases])
        for (word, answer, want), rows in zip(cases, got):
            with self.subTest(word=word, answer=answer):
                self.assertEqual(rows, want)

    def test_questions_in_indonesian(self):
        cases = [("shutdown", ["Anda yakin ingin shutdown? (Y/N): n", ""]),
                 ("restart", ["Anda yakin ingin memulai ulang? (Y/N): n", ""])]
        r, _ = self.session(["shutdown", "n", "restart", "n"], conf=conf_text(language="1"))
        self.assertEqual(outputs(r, ["shutdown", "restart"]), [want for _, want in cases])

    def test_confirmed_shutdown(self):
        for answer in ("Y", " yes ", "Ya", "YA"):
            with self.subTest(answer=answer):
                r, _ = self.session(["shutdown", answer])
                self.assertEqual(r.status, norvix.POWERED_OFF, r)

    def test_shutdown_ignored_by_the_machine(self):
        r, _ = self.session(["shutdown", "y"], ignore_poweroff=True)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED_AFTER_IGNORED_POWEROFF, r)
        # the platform cleared the screen; one empty line, then the prompt
        self.assertEqual(r.screen[0], "")
        self.assertEqual(r.screen[1], ROOT_PROMPT.rstrip())

    def test_confirmed_restart_starts_from_the_top(self):
        r, _ = self.session(["restart", "ya", "root", "toor", "path"])
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual(sum("TALMERIN OPERATING SYSTEM" in row for row in r.rows), 2)
        self.assertIn("Are you sure want to restart? (Y/N): ya", r.rows)
        self.assertEqual(outputs(r, ["path"])[-1], ["0:\\", ""])


def long_rows(prompt, typed, hidden=False):
    """The rows of a line typed after prompt as the reader shows it: what
    fits on every row but the cursor's, then the row Enter leaves empty."""
    shown = (prompt + (" " * len(typed) if hidden else typed))[:80 * 24]
    return [shown[i:i + 80].rstrip() for i in range(0, len(shown), 80)] + [""]


class LinesTooLong(ShellCase):
    # A line may fill every screen row but the cursor's; a longer one lost
    # its end and ran cut short (mkdir made a directory of the cut name).
    FITS = 80 * 24 - len(ROOT_PROMPT)
    TOO_LONG = "-system: command line too long"

    def test_command_line_too_long_runs_nothing(self):
        echo = 'echo "' + "a" * (self.FITS - 8) + 'b"'
        mkdir = "mkdir " + "n" * (self.FITS - 5)  # one character more than fits
        r, disk = self.session([echo, mkdir, "path"])
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        printed = r.rows.index("a" * ((self.FITS - 7) % 80 - 1) + "b")
        self.assertEqual("".join(r.rows[printed - 23:printed + 1]), "a" * (self.FITS - 8) + "b")
        at = r.rows.index((ROOT_PROMPT + mkdir)[:80])
        self.assertEqual(r.rows[at:at + 27], long_rows(ROOT_PROMPT, mkdir) + [self.TOO_LONG, ""])
        self.assertEqual(r.beeps, 1)
        self.assertEqual(outputs(r, ["path"]), [["0:\\", ""]])
        self.assertEqual(norvix.mdir_names(disk), ["NorvixOS", "boot.log"])

    @norvix.hosted_only("texts, the same on every machine")
    def test_command_line_too_long_in_indonesian(self):
        r, _ = self.session(["x" * (self.FITS + 1)], conf=conf_text(language="1"))
        self.assertIn("-system: baris perintah terlalu panjang", r.rows)


class InformationScreens(ShellCase):
    def test_help_in_both_languages(self):
        for language, want in (("0", HELP_EN), ("1", HELP_ID)):
            with self.subTest(language=language):
                r, _ = self.session(["help"], conf=conf_text(language=language))
                self.assertEqual(outputs(r, ["help"]), [want])

    def test_sysinfo_in_both_languages(self):
        en = ["", "Software Info", "   OS Name    : NorvixOS", "   OS Version : 1.6 Build 156",
              "   Release    : 2021-03-23", "", "Hardware Info", "   Total RAM  : 512MB", ""]
        id_ = ["", "Informasi Perangkat Lunak", "   Nama OS    : NorvixOS", "   Versi OS   : 1.6 Build 156",
               "   Rilis      : 2021-03-23", "", "Informasi Perangkat Keras", "   Total RAM  : 512MB", ""]
        for language, want in (("0", en), ("1", id_)):
            with self.subTest(language=language):
                r, _ = self.session(["sysinfo"], conf=conf_text(language=language), ram=512)
                self.assertEqual(outputs(r, ["sysinfo"]), [want])

    def test_about_screen(self):
        for language, title in (("0", "ABOUT NORVIXOS"), ("1", "TENTANG NORVIXOS")):
            with self.subTest(language=language):
                # the keys run out while the screen waits for its key
                r, _ = self.session(["about"], conf=conf_text(language=language), colors=True)
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                self.assertEqual(r.screen[0], " " + title)
                self.assertEqual(r.colors[0], [(BLACK, GRAY)] * 80)
                # the full-width bar leaves the row under it empty; then an empty line
                self.assertEqual(r.screen[1:3], ["", ""])
                self.assertEqual(r.screen[3], "NorvixOS 1.6 Build 156 (2021-03-23)")
                self.assertEqual({c for c in r.colors[3][:35]}, {(YELLOW, BLACK)})
                self.assertEqual(r.colors[4][0], (WHITE, BLACK))
                self.assertIn("Made in Indonesia", r.screen)
                warranty = ("NorvixOS comes with ABSOLUTELY NO WARRANTY." if language == "0"
                            else "NorvixOS hadir dengan TIDAK ADA JAMINAN.")
                self.assertIn(warranty, r.screen)
                # after the warranty and an empty line: the author line, its
                # label in the default colours and the name in green
                author = r.screen.index(warranty) + 2
                label = r.screen[author].index(": ") + 2
                self.assertEqual(set(r.colors[author][:label]), {(WHITE, BLACK)})
                self.assertEqual(set(r.colors[author][label:len(r.screen[author])]), {(GREEN, BLACK)})
                self.assertEqual(r.screen[author + 1], "")
                last = [row for row in r.screen if row][-1]
                self.assertEqual(last, "Press any key to exit." if language == "0" else "Tekan apa saja untuk keluar.")

    def test_about_ends_on_a_cleared_screen_whatever_the_key(self):
        for key in ("x", "{UP}", "{F1}", "\n"):
            with self.subTest(key=key):
                disk = self.disk()
                r = norvix.run(norvix.login("root", "toor") + "about\n" + key + "path\n", disk)
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                self.assertEqual(r.screen[:3], [ROOT_PROMPT + "path", "0:\\", ""])


if __name__ == "__main__":
    norvix.main()
