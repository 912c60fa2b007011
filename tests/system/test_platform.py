"""The hosted machine as a whole: the headless contract (transcript, colours,
beeps, exit statuses, key names, restart) and the terminal front end driven
through a real terminal under tmux."""
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import norvix

LOGIN = norvix.login("john", "secret")
PROMPT = "john@norvix:\\usr\\john\\$"


class Headless(norvix.DiskTestCase):
    @norvix.hosted_only("the headless machine's own behaviour")
    def test_exit_statuses(self):
        disk = self.disk()
        cases = [
            # keys, ignore_poweroff, status, first rows of the final screen
            (LOGIN + "shutdown\ny\n", False, norvix.POWERED_OFF, ["", ""]),
            # An ignored power-off leaves the cleared screen, one empty row, the prompt.
            (LOGIN + "shutdown\ny\n", True, norvix.KEYS_EXHAUSTED_AFTER_IGNORED_POWEROFF, ["", PROMPT]),
            (LOGIN, False, norvix.KEYS_EXHAUSTED, None),
            (LOGIN, True, norvix.KEYS_EXHAUSTED, None),
        ]
        for keys, ignore, status, top in cases:
            with self.subTest(keys=keys, ignore_poweroff=ignore):
                r = norvix.run(keys, disk, ignore_poweroff=ignore)
                self.assertEqual(r.status, status, r)
                self.assertEqual(len(r.screen), 25)
                if top is not None:
                    self.assertEqual(r.screen[:2], top, r)

    def test_escaping_exception_prints_two_lines_and_halts(self):
        # The start-up reads of the system configuration file catch nothing.
        disk = self.disk()
        norvix._mtools("mdel", "-i", norvix._mt(disk), "::/NorvixOS/conf/system.conf")
        r = norvix.run(LOGIN + "help\n", disk)
        self.assertEqual(r.status, norvix.HALTED, r)
        i = r.find("Exception occurred while running kernel:")
        self.assertGreaterEqual(i, 0, r)
        self.assertEqual(r.rows[i], "Exception occurred while running kernel:")
        self.assertTrue(r.rows[i + 1].startswith("Exception: "), r)
        self.assertGreater(len(r.rows[i + 1]), len("Exception: "), r)

    @norvix.hosted_only("the headless machine's own behaviour")
    def test_restart_starts_afresh_and_keeps_unread_keys(self):
        disk = self.disk()
        # Everything after the confirmed restart is read by the new machine.
        r = norvix.run(LOGIN + "restart\ny\n" + LOGIN + "shutdown\ny\n", disk)
        self.assertEqual(r.status, norvix.POWERED_OFF, r)
        question = r.find("Are you sure want to restart? (Y/N): y")
        self.assertGreaterEqual(question, 0, r)
        # The new machine starts from the top: file system, banner, login.
        after = r.rows[question + 1:]
        self.assertIn("Registering virtual file system...", after)
        self.assertEqual(sum(1 for row in r.rows if row == "Registering virtual file system..."), 2)
        self.assertEqual(sum(1 for row in after if row.startswith("Username: john")), 1)
        self.assertIn(PROMPT + " shutdown", after)

    def test_transcript_colours_and_beeps(self):
        disk = self.disk()
        r = norvix.run(LOGIN + "mkdir \nabout\n", disk, colors=True)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual(r.stderr.splitlines(), ["beep 800 200"])
        self.assertEqual(r.beeps, 1)
        # The error line went by in the transcript before the about screen cleared it.
        self.assertGreaterEqual(r.find("-system: incomplete command"), 0, r)
        self.assertEqual(len(r.colors), 25)
        self.assertTrue(all(len(row) == 80 for row in r.colors))
        # The title bar: black on white, which shows as grey, all 80 cells.
        self.assertEqual(r.screen[0], " ABOUT NORVIXOS")
        self.assertEqual(set(r.colors[0]), {(0, 7)})
        version = r.screen.index("NorvixOS 1.6 Build 156 (2021-03-23)")
        self.assertEqual(r.colors[version][0], (14, 0))  # yellow
        self.assertEqual(r.colors[version + 1][0], (15, 0))  # back to white on black
        # No trailing blanks in any transcript row.
        self.assertTrue(all(row == row.rstrip(" ") for row in r.rows))

    @norvix.hosted_only("the headless machine's own behaviour")
    def test_key_names(self):
        disk = self.disk()
        r = norvix.run("{{a{BKSP}b{LEFT}{TAB}{F1}{INS}{{{RIGHT}x\n", disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertIn("Username: {{bx", r.screen)
        for bad in ("{F13}", "{ESC", "{}"):
            with self.subTest(keys=bad):
                r = norvix.run("ab" + bad + "\n", disk)
                self.assertEqual(r.status, 1, r)
                self.assertIn("key", r.stderr)
                self.assertEqual(len(r.screen), 25)

    @norvix.hosted_only("the headless machine's own behaviour")
    def test_runs_are_deterministic(self):
        disk = self.disk()
        keys = LOGIN + "sysinfo\nhelp\n"
        first = norvix.run(keys, disk, colors=True, rtc_second=58)
        second = norvix.run(keys, disk, colors=True, rtc_second=58)
        self.assertEqual(first.status, norvix.KEYS_EXHAUSTED, first)
        self.assertEqual((first.rows, first.colors), (second.rows, second.colors))
        self.assertIn("   Total RAM  : 256MB", first.rows)
        r = norvix.run(LOGIN + "sysinfo\n", disk, ram=1536)
        self.assertIn("   Total RAM  : 1536MB", r.rows)

    @norvix.hosted_only("the headless machine's own behaviour")
    def test_bad_command_lines(self):
        for args in (["--rtc-second", "60"], ["--resolver", "1.2.3"], ["--frobnicate"]):
            with self.subTest(args=args):
                p = subprocess.run([norvix.binary(), "--headless", *args], input=b"",
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
                self.assertEqual(p.returncode, 1)
                self.assertTrue(p.stderr.startswith(b"norvix: "), p.stderr)
                self.assertEqual(p.stdout, b"")


@norvix.hosted_only("checks the source tree, not a machine")
class Portability(unittest.TestCase):
    """Code outside platform/hosted/ must build for the bare machine too: no
    host I/O, threads, clocks, locales or host randomness."""

    ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    HEADERS = {"iostream", "fstream", "sstream", "iomanip", "cstdio", "stdio.h", "locale", "regex",
               "filesystem", "thread", "mutex", "future", "random", "format"}
    CALLS = [r"\bgetenv\b", r"\bthread_local\b", r"\bstd::format\b",
             r"\b(steady|system|high_resolution|utc|file)_clock\b", r"(?<![\w.>:])(std::)?time\s*\(",
             r"\bsto(f|d|ld)\s*\(", r"\b(strtod|strtof|atof)\s*\("]

    @staticmethod
    def code_only(text):
        """The text without comments and string or character literals."""
        return re.sub(r'//[^\n]*|/\*.*?\*/|"(\\.|[^"\\\n])*"|\'(\\.|[^\'\\\n])*\'', " ", text, flags=re.S)

    def portable_files(self):
        for top in ("src", "platform"):
            for folder, dirs, names in os.walk(os.path.join(self.ROOT, top)):
                dirs[:] = [d for d in dirs if os.path.join(folder, d) != os.path.join(self.ROOT, "platform", "hosted")]
                for name in names:
                    if name.endswith((".cpp", ".h")):
                        yield os.path.join(folder, name)

    def test_checker_catches_forbidden_code(self):
        bad = ["#include <iostream>", "#  include <sstream>", "auto t = time(nullptr);",
               "auto t = std::chrono::steady_clock::now();",
               "auto v = std::getenv(\"X\");", "thread_local int n;", "double d = std::stod(s);",
               "auto s = std::format(\"{}\", 1);"]
        good = ["#include <string>", "#include <chrono>", "// time(nullptr) in a comment", "x.time(3);",
                "runtime(1);", "auto s = \"getenv\";", "uptime (2);"]
        for line in bad:
            self.assertTrue(self.problems(line), line)
        for line in good:
            self.assertFalse(self.problems(line), line)

    def problems(self, text):
        found = [m.group(1) for m in re.finditer(r"^\s*#\s*include\s*<([^>]+)>", text, re.M)
                 if m.group(1) in self.HEADERS]
        code = self.code_only(text)
        found += [p for p in self.CALLS if re.search(p, code)]
        return found

    def test_portable_code_uses_no_host_services(self):
        files = list(self.portable_files())
        self.assertTrue(any(f.endswith("TextScreen.cpp") for f in files))
        for path in files:
            with open(path, encoding="utf-8") as f:
                problems = self.problems(f.read())
            self.assertEqual(problems, [], os.path.relpath(path, self.ROOT))


@norvix.hosted_only("the terminal front end")
class Terminal(norvix.DiskTestCase):
    """One real terminal: tmux runs norvix and we look at its pane."""

    def setUp(self):
        super().setUp()
        norvix.require_tools("tmux")
        self.socket = os.path.join(self.tmp, "tmux.sock")

    def tearDown(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], stderr=subprocess.DEVNULL)
        super().tearDown()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], check=True, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE).stdout.decode("utf-8", "replace")

    def start(self, disk, width=100, height=30, args=()):
        """Starts norvix in a new terminal; the wrapper records the terminal's
        settings before and after, and the exit status."""
        files = {k: os.path.join(self.tmp, k) for k in ("before", "after", "status", "pid")}
        line = " ".join(shlex.quote(a) for a in [norvix.binary(), "--disk", disk, *args])
        command = (f"stty -a > {files['before']}; "
                   f"sh -c 'echo $$ > {files['pid']}; exec {line}'; "
                   f"echo $? > {files['status']}; stty -a > {files['after']}; echo WRAPPER-DONE; sleep 60")
        self.tmux("new-session", "-d", "-s", "n", "-x", str(width), "-y", str(height), command)
        return files

    def pane(self, colours=False):
        args = ["capture-pane", "-p", "-t", "n"] + (["-e"] if colours else [])
        return self.tmux(*args)

    def wait_for(self, text, colours=False):
        """The pane once it shows text (fails after a generous limit)."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            screen = self.pane(colours)
            if text in screen:
                return screen
            time.sleep(0.1)
        self.fail(f"the terminal never showed {text!r}:\n{self.pane()}")

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "n", *keys)

    def type_and_wait(self, files, text, count=None):
        """Types text (plain characters, a byte each, or a tmux key name that
        sends count bytes) and waits until the machine has read every byte of
        it from its terminal and sleeps in its poll again (fails after a
        generous limit)."""
        with open(files["pid"]) as f:
            pid = int(f.read())

        def bytes_read():
            with open(f"/proc/{pid}/io") as f:
                return int(re.search(r"^rchar: (\d+)$", f.read(), re.M).group(1))

        before = bytes_read()
        self.keys(text)
        deadline = time.monotonic() + 60
        while bytes_read() < before + (len(text) if count is None else count) or not norvix.asleep_in_poll(pid):
            if time.monotonic() > deadline:
                self.fail(f"the machine never took {text!r}:\n{self.pane()}")
            time.sleep(0.01)

    def assertRestored(self, files, status):
        self.wait_for("WRAPPER-DONE")
        with open(files["status"]) as f:
            self.assertEqual(int(f.read()), status)
        # The window's size is the user's to change, not a setting to restore.
        size = re.compile(r"rows \d+; columns \d+;")
        with open(files["before"]) as f, open(files["after"]) as g:
            self.assertEqual(size.sub("", f.read()), size.sub("", g.read()), "terminal settings not restored")
        # The alternate screen is gone: nothing of the machine's screen is left.
        self.assertNotIn("NorvixOS", self.pane())

    def test_session_colours_and_power_off(self):
        files = self.start(self.disk())
        self.wait_for("Username:")
        self.keys("john", "Enter", "secret", "Enter")
        screen = self.wait_for(PROMPT, colours=True)
        self.assertIn("\x1b[92mjohn@norvix", screen)  # the prompt in green
        self.keys("a", "b", "c", "BSpace", "Left", "X", "Enter")  # line editing over a terminal
        self.wait_for("aXb")
        self.keys("about", "Enter")
        screen = self.wait_for("Press any key to exit.", colours=True)  # the screen's last line
        self.assertIn("\x1b[30m\x1b[47m ABOUT NORVIXOS", screen)  # black on (dark) white
        # yellow (on black: the pane may or may not say so again here)
        self.assertRegex(screen, "\x1b\\[93m(\x1b\\[40m)?NorvixOS 1.6 Build 156")
        self.keys("Up")  # a key without a character ends the about screen too
        self.wait_for(PROMPT)
        self.keys("shutdown", "Enter", "y", "Enter")
        self.assertRestored(files, 0)

    def test_ctrl_c_switches_off(self):
        # Ctrl-C is the power cord: the machine stops at once, with a status
        # of its own and a line that says so.
        files = self.start(self.disk())
        self.wait_for("Username:")
        self.keys("C-c")
        self.assertRestored(files, 130)
        self.assertIn("norvix: switched off by Ctrl-C", self.pane())

    def test_killed_machine_gives_the_terminal_back(self):
        disk = self.disk()
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.socket = os.path.join(self.tmp, f"tmux-{sig.name}.sock")  # a terminal each
                files = self.start(disk)
                self.wait_for("Username:")
                with open(files["pid"]) as f:
                    os.kill(int(f.read()), sig)
                self.assertRestored(files, 128 + sig)
                self.assertIn("switched off", self.pane())
                subprocess.run(["tmux", "-S", self.socket, "kill-server"], stderr=subprocess.DEVNULL)

    def cursor(self):
        x, y = self.tmux("display-message", "-p", "-t", "n", "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def wait_for_cursor(self, position):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.cursor() == position:
                return
            time.sleep(0.1)
        self.fail(f"the cursor never reached {position}, it is at {self.cursor()}:\n{self.pane()}")

    def test_password_prompt_moves_the_cursor_and_shows_nothing(self):
        files = self.start(self.disk())
        self.wait_for("Username:")
        with open(files["pid"]) as f:
            pid = int(f.read())

        def wakeups():
            with open(f"/proc/{pid}/status") as f:
                return int(re.search(r"voluntary_ctxt_switches:\s+(\d+)", f.read()).group(1))

        # The boot banner's pause and the wait at a prompt sleep instead of
        # polling: a poll every few milliseconds would wake the process about
        # a hundred times a second.
        at_prompt = wakeups()
        self.assertLess(at_prompt, 500)
        time.sleep(1)
        self.assertLess(wakeups() - at_prompt, 10)

        self.keys("john", "Enter")
        self.wait_for("Password:")
        x, y = self.cursor()
        self.assertEqual(x, len("Password: "))
        self.keys("secreX")
        self.wait_for_cursor((x + 6, y))
        self.keys("BSpace")
        self.wait_for_cursor((x + 5, y))
        screen = self.pane()
        self.assertEqual(screen.splitlines()[y].rstrip(), "Password:")
        for typed in ("secre", "ecr", "X"):
            self.assertNotIn(typed, screen)
        self.keys("t", "Enter")
        self.wait_for(PROMPT)
        self.keys("shutdown", "Enter", "y", "Enter")
        self.assertRestored(files, 0)

    def test_escape_sequence_in_pieces_and_alt_keys_in_the_editor(self):
        # Esc closes the editor unsaved: a sequence that comes in pieces, or
        # Alt with a letter (ESC and the letter), must not read as Esc.
        # The wait for the rest of a sequence is made long enough for the
        # test's own steps on a busy host: what is tested is the pieces, not
        # how fast the test sends them.
        disk = self.disk()
        files = self.start(disk, args=["--escape-wait", "10000"])
        self.wait_for("Username:")
        self.keys("john", "Enter", "secret", "Enter")
        self.wait_for(PROMPT)
        self.keys("edit a.txt", "Enter")
        self.wait_for(" Editor   |")
        self.type_and_wait(files, "abc")
        self.type_and_wait(files, "Escape", count=1)  # read alone: the rest is not there yet
        self.keys("-l", "[D")                          # Left
        self.keys("X", "M-x", "d")                     # Alt-x types nothing, as on the PC
        self.wait_for("abXd")
        self.keys("F1")
        self.wait_for("PRESS ANY KEY")
        self.keys("k")
        self.wait_for(PROMPT)
        self.keys("edit b.txt", "Enter")
        self.wait_for(" Editor   |")
        self.keys("zz", "Escape")  # a lone Esc still closes it
        self.wait_for(PROMPT)
        self.assertNotIn("Editor", self.pane())
        self.keys("shutdown", "Enter", "y", "Enter")
        self.assertRestored(files, 0)
        self.assertEqual(norvix.mtype(disk, "\\usr\\john\\a.txt"), b"abXd\r\n\x00")
        self.assertIsNone(norvix.mtype(disk, "\\usr\\john\\b.txt"))

    def test_restart_keeps_keys_typed_ahead(self):
        files = self.start(self.disk())
        self.wait_for("Username:")
        self.keys("john", "Enter", "secret", "Enter")
        self.wait_for(PROMPT)
        # Everything after the confirmed restart is typed before the new
        # machine has started; it must read all of it.
        self.keys("restart", "Enter", "y", "Enter", "john", "Enter", "secret", "Enter",
                  "shutdown", "Enter", "y", "Enter")
        self.assertRestored(files, 0)

    def test_window_made_too_small_shows_only_a_notice(self):
        files = self.start(self.disk(), width=80, height=25)
        self.wait_for("Username:")
        self.tmux("resize-window", "-t", "n", "-x", "40", "-y", "20")
        self.wait_for("too small")
        self.type_and_wait(files, "john")  # its echo must not be drawn over the notice
        screen = self.pane()
        self.assertIn("too small: NorvixOS needs 80x25.", screen.replace("\n", ""))
        self.assertNotIn("Username", screen)
        self.tmux("resize-window", "-t", "n", "-x", "80", "-y", "25")
        self.wait_for("Username: john")
        self.keys("Enter", "secret", "Enter")
        self.wait_for(PROMPT)
        self.keys("shutdown", "Enter", "y", "Enter")
        self.assertRestored(files, 0)

    def test_short_terminal_waits_until_it_is_large_enough(self):
        # Many terminals open at 80x24: the machine shows the notice and
        # starts once the window has room; keys typed meanwhile wait.
        files = self.start(self.disk(), width=80, height=24)
        self.wait_for("too small")
        self.type_and_wait(files, "john")
        screen = self.tmux("capture-pane", "-p", "-J", "-t", "n")
        self.assertIn("too small: NorvixOS needs 80x25.", screen)
        self.assertIn("This window is 80x24; enlarge it to go on.", screen)
        self.assertNotIn("Username", screen)
        self.assertNotIn("john", screen)
        self.tmux("resize-window", "-t", "n", "-x", "80", "-y", "25")
        self.wait_for("Username: john")
        self.keys("Enter", "secret", "Enter")
        self.wait_for(PROMPT)
        self.keys("shutdown", "Enter", "y", "Enter")
        self.assertRestored(files, 0)

    def cells(self):
        """The pane as rows of (character, foreground, background) in console
        colours, as far as the pane reports cells (blanks a row ends with
        are left out)."""
        ansi = [0, 4, 2, 6, 1, 5, 3, 7]  # self-inverse: ANSI order <-> console order
        fg, bg = None, None
        rows = []
        for line in self.pane(colours=True).split("\n")[:25]:
            row, i = [], 0
            while i < len(line):
                m = re.match(r"\x1b\[([\d;]*)m", line[i:])
                if not m:
                    row.append((line[i], fg, bg))
                    i += 1
                    continue
                for p in (m.group(1) or "0").split(";"):
                    v = int(p or 0)
                    if v == 0:
                        fg, bg = None, None
                    elif 30 <= v <= 37 or 90 <= v <= 97:
                        fg = ansi[v % 10] + (8 if v >= 90 else 0)
                    elif 40 <= v <= 47:
                        bg = ansi[v % 10]
                    elif v == 39:
                        fg = None
                    elif v == 49:
                        bg = None
                i += m.end()
            rows.append(row)
        return rows

    def test_terminal_shows_what_the_screen_holds(self):
        # A scripted session driven twice: headless, whose final screen and
        # colours are the system's own screen model, and in a real terminal
        # (tmux) of exactly 80x25, whose pane must show the same text in the
        # same colours at every step: scrolling output, a red error line,
        # the editor's screens, the cleared screen.
        disk = self.disk(homes=True)
        names = [os.path.join(self.tmp, f"listed-file-{i:03d}.txt") for i in range(60)]
        for i, name in enumerate(names):
            with open(name, "wb") as f:
                f.write(b"x" * i)
        norvix._mtools("mcopy", "-i", norvix._mt(disk), *names, "::/usr/john/")
        steps = [
            # key script, the same keys for tmux
            (LOGIN, ["john", "Enter", "secret", "Enter"]),
            ("ls\n", ["ls", "Enter"]),  # scrolls the screen more than twice over
            ("cd nowhere\n", ["cd nowhere", "Enter"]),  # the error line in red
            ("edit note.txt\nhello\nworld", ["edit note.txt", "Enter", "hello", "Enter", "world"]),
            ("{F1}", ["F1"]),
            ("k", ["k"]),
            ("about\n", ["about", "Enter"]),
            ("{ENTER}clear\n", ["Enter", "clear", "Enter"]),
        ]
        pristine = os.path.join(self.tmp, "pristine.img")
        shutil.copyfile(disk, pristine)
        self.start(disk, width=80, height=25)
        self.wait_for("Username:")
        script = ""
        for keys, tmux_keys in steps:
            script += keys
            run_disk = os.path.join(self.tmp, "headless.img")
            shutil.copyfile(pristine, run_disk)
            want = norvix.run_hosted(script, run_disk, colors=True)
            self.assertEqual(want.status, norvix.KEYS_EXHAUSTED, want)
            self.keys(*tmux_keys)
            deadline = time.monotonic() + 60
            while [r.rstrip() for r in self.pane().split("\n")[:25]] != want.screen:
                if time.monotonic() > deadline:
                    self.fail(f"after {script!r} the pane shows\n{self.pane()}\ninstead of\n" + "\n".join(want.screen))
                time.sleep(0.1)
            for r, row in enumerate(self.cells()):
                for c, (ch, fg, bg) in enumerate(row):
                    wfg, wbg = want.colors[r][c]
                    where = f"after {script!r}, row {r} column {c} ({ch!r})"
                    self.assertEqual(bg, wbg, where)
                    if ch != " ":  # a blank's foreground shows nowhere
                        self.assertEqual(fg, wfg, where)

    def test_refused_without_a_terminal(self):
        p = subprocess.run([norvix.binary(), "--disk", os.path.join(self.tmp, "x.img")],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"must be a terminal", p.stderr)


if __name__ == "__main__":
    norvix.main()
