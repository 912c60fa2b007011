"""The login and the account commands on installed disks: which names and
passwords open which account, the home paths, adduser's checks and files,
rmuser, passwd for root and for accounts, their rights and dialogues, and
the stored password records (recomputed with Python's own PBKDF2).

Every scenario types its keys and lets them run out; every disk is checked
with fsck.fat afterwards. No typed password may show in the transcript.
"""
import hashlib
import os
import re
import unittest

import norvix

HOST = "norvix"
SYSTEM_CONF = "\\NorvixOS\\conf\\system.conf"
USERS = "\\NorvixOS\\conf\\users"
# Records the system makes carry the current iteration count.
HASH = re.compile(r"pbkdf2-sha256\$%d\$[0-9a-f]{32}\$[0-9a-f]{64}" % norvix.PASSWORD_ROUNDS)

PERMISSION = "-system: you don't have permission to execute this command"
VERSION_LINE = "NorvixOS 1.6 Build 156 (2021-03-23)"


def python_hash(password, iterations=1000, salt=b"0123456789abcdef"):
    """A stored record made by Python's PBKDF2, not by the system."""
    digest = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, iterations)
    return f"pbkdf2-sha256${iterations}${salt.hex()}${digest.hex()}"


def hash_matches(record, password):
    scheme, iterations, salt, digest = record.split("$")
    computed = hashlib.pbkdf2_hmac("sha256", password.encode("latin-1"), bytes.fromhex(salt), int(iterations))
    return scheme == "pbkdf2-sha256" and computed.hex() == digest


def records(data):
    return [tuple(line.split(">", 1)) for line in data.decode("latin-1").split("\n")]


def prompt(user, path):
    shown = path.replace("0:", "")
    return f"{user}@{HOST}:{shown}" + ("# " if user == "root" else "$ ")


def outputs(result, prompts):
    """Splits the transcript at each row that begins with one of the prompts:
    [(command typed, rows printed until the next prompt)]."""
    found = []
    for row in result.rows:
        p = next((p for p in prompts if row.startswith(p)), None)
        if p is not None:
            found.append((row[len(p):], []))
        elif found:
            found[-1][1].append(row)
    return found


usage = norvix.usage


PASSWD_USAGE_EN = usage([("USAGE:", ["passwd [user]"]), ("WHERE:", ["user           username"]),
                         ("EXAMPLES:", ["# passwd john  ... change password", "# passwd root  ... change password"])])
RMUSER_USAGE_ID = usage([("PENGGUNAAN:", ["rmuser [user]"]), ("DIMANA:", ["user           username"]),
                         ("CONTOH:", ["# rmuser john  ... hapus user"])])


class AccountsCase(norvix.DiskTestCase):
    def tearDown(self):
        for name in os.listdir(self.tmp):
            if name.endswith(".img"):
                self.assertClean(os.path.join(self.tmp, name))
        super().tearDown()

    def run_keys(self, keys, disk, secrets=()):
        r = norvix.run(keys, disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        for secret in secrets:
            self.assertNotIn(secret, r.text)
        return r

    def assertHashed(self, record, password):
        self.assertRegex(record, HASH)
        self.assertTrue(hash_matches(record, password), record)


class Login(AccountsCase):
    def test_names_and_passwords_must_match_exactly(self):
        disk = self.disk(users={"john": ("John Doe", "secret")}, homes=True)
        failures = [("Root", "toor"), ("root ", "toor"), (" root", "toor"), ("root", "Toor"), ("root", "toor "),
                    ("", ""), ("john", "Secret"), ("john", " secret"), ("nobody", "")]
        keys = "".join(norvix.login(u, p) for u, p in failures) + norvix.login("JOHN", "secret") + "path\n"
        r = self.run_keys(keys, disk, secrets=["secret", "toor", "Toor"])
        # Every attempt got a fresh screen and no message at all.
        self.assertEqual(r.rows.count(VERSION_LINE), len(failures) + 2)  # + the welcome screen's line
        self.assertEqual([row for row in r.rows if row.startswith("Username:")],
                         [f"Username: {u}".rstrip() for u, _ in failures] + ["Username: JOHN"])
        self.assertEqual(r.beeps, 0)
        self.assertEqual([row for row in r.rows if row.startswith("-system")], [])
        # JOHN opens john's file; the path follows the name as typed, and the
        # existing home is found, not made again.
        self.assertIn("0:\\usr\\JOHN\\", r.rows)
        self.assertEqual(norvix.mdir_names(disk, "\\usr"), ["john"])

    def test_password_records(self):
        plain_conf = "hostname>norvix\nrootpassword>toor\nlanguage>0"
        john = "username>john\nfullname>John Doe\npassword>"
        cases = [
            # (label, system.conf, john's file, name, password, signs in)
            ("root plain", plain_conf, None, "root", "toor", True),
            ("root hashed", f"hostname>norvix\nrootpassword>{python_hash('toor')}\nlanguage>0", None,
             "root", "toor", True),
            ("root hashed, wrong", f"hostname>norvix\nrootpassword>{python_hash('toor')}\nlanguage>0", None,
             "root", "Toor", False),
            ("no rootpassword record", "hostname>norvix\nlanguage>0", None, "root", "", False),
            ("unreadable rootpassword record", "hostname>norvix\nrootpassword>a>b\nlanguage>0", None,
             "root", "", False),
            ("empty root password set", "hostname>norvix\nrootpassword>\nlanguage>0", None, "root", "", True),
            ("user hashed", plain_conf, john + python_hash("pw"), "john", "pw", True),
            ("user hashed, wrong", plain_conf, john + python_hash("pw"), "john", "pW", False),
            # Records made before the count went up keep their own count.
            ("user hashed at 80,000", plain_conf, john + python_hash("pw", 80000), "john", "pw", True),
            ("user hashed at 80,000, wrong", plain_conf, john + python_hash("pw", 80000), "john", "pv", False),
            ("user password False", plain_conf, john + "False", "john", "False", True),
            ("no password record", plain_conf, "username>john\nfullname>John Doe", "john", "", False),
            ("empty password set", plain_conf, john, "john", "", True),
            ("no such user", plain_conf, None, "nobody", "False", False),
            ("damaged hash compares as text", plain_conf, john + "pbkdf2-sha256$0$00$00", "john",
             "pbkdf2-sha256$0$00$00", True),
        ]
        for n, (label, conf, user_file, name, password, signs_in) in enumerate(cases):
            with self.subTest(label):
                disk = self.disk(f"c{n}.img")
                norvix.mput(disk, SYSTEM_CONF, conf)
                if user_file is not None:
                    norvix.mput(disk, f"{USERS}\\john.conf", user_file)
                r = self.run_keys(norvix.login(name, password) + "path\n", disk)
                home = "0:\\" if name == "root" else f"0:\\usr\\{name}\\"
                self.assertEqual(home in r.rows, signs_in, r)
                if not signs_in:
                    self.assertEqual(r.screen[0], VERSION_LINE)

    def test_language_carry_over_never_makes_a_root_password(self):
        # No root password record: root stays locked out after any account
        # rewrites the file with `language`, and the file still has none.
        disk = self.disk(hostname="myhost1", users={"johndoe": ("John Doe", "secret")})
        for conf, line, after in [
            ("hostname>myhost1\nlanguage>0", "language en", "hostname>myhost1\nlanguage>0"),
            ("hostname>myhost1\nrootpassword>a>b\nlanguage>0", "language id", "hostname>myhost1\nlanguage>1"),
        ]:
            with self.subTest(conf=conf):
                norvix.mput(disk, SYSTEM_CONF, conf)
                keys = (norvix.login("root", "") + norvix.login("johndoe", "secret") + line + "\nexit\n" +
                        norvix.login("root", ""))
                r = self.run_keys(keys, disk)
                self.assertIn("johndoe@myhost1:\\usr\\johndoe\\$ " + line, r.rows)
                self.assertFalse([row for row in r.rows if row.startswith("root@")], r)
                self.assertEqual(r.screen[0], VERSION_LINE)
                self.assertEqual(norvix.mtype(disk, SYSTEM_CONF), after.encode())
        # An existing record is carried over unchanged and still opens root.
        record = python_hash("toor")
        norvix.mput(disk, SYSTEM_CONF, f"hostname>myhost1\nrootpassword>{record}\nlanguage>1")
        r = self.run_keys(norvix.login("johndoe", "secret") + "language en\nexit\n" +
                          norvix.login("root", "toor") + "path\n", disk)
        self.assertIn("0:\\", r.rows)
        self.assertEqual(norvix.mtype(disk, SYSTEM_CONF),
                         f"hostname>myhost1\nrootpassword>{record}\nlanguage>0".encode())

    def test_missing_system_conf_halts_before_the_login(self):
        disk = self.disk()
        norvix._mtools("mdel", "-i", norvix._mt(disk), norvix._mtpath(SYSTEM_CONF))
        r = norvix.run(norvix.login("root", "toor"), disk)
        self.assertEqual(r.status, norvix.HALTED, r)
        self.assertEqual(r.find("Username:"), -1)
        self.assertGreaterEqual(r.find("Exception occurred while running kernel:"), 0, r)


class AddUser(AccountsCase):
    def test_checks_in_order_then_file_and_home(self):
        disk = self.disk(users={"johnny": ("John", "secret")})
        norvix.mmd(disk, "\\usr")
        norvix.mmd(disk, "\\usr\\jane_doe")
        norvix.mput(disk, "\\usr\\jane_doe\\old.txt", "left by an earlier account")
        names = ["jane doe", "root", "Root", "jane", "JOHNNY", "JANE.DOE", "jane_doe"]
        keys = (norvix.login("root", "toor") + "adduser\n" + "a>b\nJane Roe\n" + "".join(n + "\n" for n in names) +
                "pw-a\npw-b\n" + "x>y\nx>y\n" + "s3cret-pw\ns3cret-pw\n" +
                "logout\n" + norvix.login("jane_doe", "s3cret-pw") + "path\n")
        r = self.run_keys(keys, disk, secrets=["s3cret-pw", "pw-a", "pw-b", "x>y", "toor"])
        (command, rows), = [o for o in outputs(r, [prompt("root", "0:\\")]) if o[0] == "adduser"]
        self.assertEqual(rows, [
            "", "ADD NEW USER",
            "Full Name: a>b", "-system: '>' symbol not allowed.", "",
            "Full Name: Jane Roe",
            "Username: jane doe", "-system: space and other character not allowed.", "",
            "Username: root", "-system: root not allowed.", "",
            "Username: Root", "-system: please enter username at least 5 characters.", "",
            "Username: jane", "-system: please enter username at least 5 characters.", "",
            "Username: JOHNNY", "-system: user is exist", "",
            "Username: JANE.DOE", "-system: space and other character not allowed.", "",
            "Username: jane_doe",
            "Password:", "Re-type password:", "-system: password not match.", "",
            "Password:", "Re-type password:", "-system: '>' symbol not allowed.", "",
            "Password:", "Re-type password:", "",
            "Adding user 'jane_doe' ...",
            "Creating user directory '\\usr\\jane_doe' ...",
            "User added successfully.", "",
        ])
        recs = records(norvix.mtype(disk, f"{USERS}\\jane_doe.conf"))
        self.assertEqual(recs[:2], [("username", "jane_doe"), ("fullname", "Jane Roe")])
        self.assertEqual(recs[2][0], "password")
        self.assertHashed(recs[2][1], "s3cret-pw")
        self.assertEqual(norvix.mtype(disk, "\\usr\\jane_doe\\old.txt"), b"left by an earlier account")
        self.assertIn("0:\\usr\\jane_doe\\", r.rows)

    def test_names_too_long_for_a_file_are_refused(self):
        # A 251-character name would need a 256-character "<name>.conf": it
        # is refused in the question loop, and 250 characters still work.
        too_long, longest = "a" * 251, "b" * 250
        for language, error in [(0, "-system: username is too long (at most 250 characters)."),
                                (1, "-system: username terlalu panjang (paling banyak 250 karakter).")]:
            with self.subTest(language=language):
                disk = self.disk(f"long{language}.img", language=language)
                keys = (norvix.login("root", "toor") + "adduser\nLong Name\n" + too_long + "\n" + longest + "\n" +
                        "pw\npw\nlogout\n" + norvix.login(longest, "pw") + "path\n")
                r = self.run_keys(keys, disk)
                self.assertEqual([row for row in r.rows if row.startswith("-system")], [error])
                self.assertNotIn("Exception", r.text)
                self.assertEqual(r.rows[r.find(error) + 1:r.find(error) + 2], [""])
                self.assertEqual(sorted(norvix.mdir_names(disk, USERS)), sorted(["john.conf", longest + ".conf"]))
                self.assertEqual(norvix.mdir_names(disk, "\\usr"), [longest])
                # The long name's home, signed in (the rows wrap at 80 columns).
                self.assertIn(f"0:\\usr\\{longest}\\", "".join(r.rows))

    def test_empty_full_name_and_password_sign_in(self):
        disk = self.disk()
        keys = (norvix.login("root", "toor") + "adduser\n\nempty_pw\n\n\n" +
                "logout\n" + norvix.login("empty_pw", "") + "path\n")
        r = self.run_keys(keys, disk)
        recs = records(norvix.mtype(disk, f"{USERS}\\empty_pw.conf"))
        self.assertEqual(recs[:2], [("username", "empty_pw"), ("fullname", "")])
        self.assertHashed(recs[2][1], "")
        self.assertEqual(norvix.mdir_names(disk, "\\usr"), ["empty_pw"])
        self.assertIn("0:\\usr\\empty_pw\\", r.rows)


class LinesTooLong(AccountsCase):
    @norvix.hosted_only("thousands of keys a line; the PC reads lines as the shell's test shows")
    def test_prompts_refuse_a_line_too_long_never_take_it_cut(self):
        # A line may fill every screen row but the cursor's. A longer answer
        # lost its end: a password cut short could open an account whose
        # password is that shorter text, or be stored cut.
        fits = 80 * 24 - len("Password: ")
        stored = "p" * fits
        disk = self.disk(users={"john": ("John Doe", stored)})
        long = "L" * 2000
        keys = (norvix.login("john", stored + "p") + norvix.login("john", stored) + "path\nlogout\n" +
                norvix.login("root", "toor") + "adduser\n" + long + "\nJane Roe\n" + long + "\njane_doe\n" +
                long + "\npw\n" + long + "\npw\npw\n" +
                "passwd jane_doe\n" + long + "\nnew-pw\nnew-pw\n" +
                "shutdown\n" + "y" + " " * 2000 + "\n" +
                "logout\n" + norvix.login("jane_doe", "new-pw") + "path\n")
        r = self.run_keys(keys, disk, secrets=[long, "new-pw"])
        error = "-system: line too long"
        # The cut password did not open john's account; the one that fits did.
        self.assertEqual(r.rows.count("Username: john"), 2)
        self.assertIn("0:\\usr\\john\\", r.rows)

        def shown(prompt, hidden=False):
            text = (prompt + (" " if hidden else "L") * 2000)[:80 * 24]
            return [text[i:i + 80].rstrip() for i in range(0, len(text), 80)] + ["", error, ""]

        outs = dict((command, rows) for command, rows in outputs(r, [prompt("root", "0:\\")]))
        self.assertEqual(outs["adduser"], (
            ["", "ADD NEW USER"] + shown("Full Name: ") + ["Full Name: Jane Roe"] + shown("Username: ") +
            ["Username: jane_doe"] + shown("Password: ", True) +
            ["Password:"] + shown("Re-type password: ", True) +
            ["Password:", "Re-type password:", "", "Adding user 'jane_doe' ...",
             "Creating user directory '\\usr\\jane_doe' ...", "User added successfully.", ""]))
        self.assertEqual(outs["passwd jane_doe"], (
            [""] + shown("New password: ", True) +
            ["", "New password:", "Re-type password:", "Password updated succesfully.", ""]))
        # An answer too long to read whole is no.
        self.assertEqual(outs["shutdown"][0], "Are you sure want to shutdown? (Y/N): y")
        self.assertEqual(outs["shutdown"][-2:], ["", ""])
        recs = records(norvix.mtype(disk, f"{USERS}\\jane_doe.conf"))
        self.assertEqual(recs[:2], [("username", "jane_doe"), ("fullname", "Jane Roe")])
        self.assertHashed(recs[2][1], "new-pw")
        self.assertIn("0:\\usr\\jane_doe\\", r.rows)


class FullVolume(AccountsCase):
    def test_adduser_and_first_sign_in_report_a_full_disk(self):
        # One free cluster: the user file takes it and the home cannot be
        # made, so the file goes again; then none: the file cannot be
        # written; a new account's first sign-in cannot make its home and
        # goes back to the login. Freed space makes everything work.
        disk = self.disk(fat=16, size_mb=16, users={"johndoe": ("John Doe", "secret")})
        norvix.mput(disk, "\\boot.log", "Booted successful.")  # rewritten in place at each start
        norvix.fill_volume(disk, 1)
        adduser = "adduser\nJane Roe\njane_doe\npw\npw\n"
        keys = (norvix.login("root", "toor") + adduser + "mkdir last_cluster\n" + adduser + "logout\n" +
                norvix.login("johndoe", "secret") + norvix.login("root", "toor") +
                "rmdir last_cluster\nrmfile filler.bin\n" + adduser + "logout\n" +
                norvix.login("johndoe", "secret") + "path\n")
        r = self.run_keys(keys, disk)
        not_added = "-system: user not added, the disk is full or cannot be written."
        no_home = "-system: home directory not created, the disk is full or cannot be written."
        self.assertEqual([row for row in r.rows if row.startswith("-system")], [not_added, not_added, no_home])
        self.assertNotIn("Exception", r.text)
        added = [rows for command, rows in outputs(r, [prompt("root", "0:\\")]) if command == "adduser"]
        adding, creating = "Adding user 'jane_doe' ...", "Creating user directory '\\usr\\jane_doe' ..."
        self.assertEqual([rows[-4:] for rows in added], [
            [adding, creating, not_added, ""],
            ["", adding, not_added, ""],
            [adding, creating, "User added successfully.", ""],
        ])
        # The failed sign-in said why, then the login started over.
        at = r.find(no_home)
        self.assertEqual(r.rows[at - 1], "Password:")
        self.assertEqual(r.rows[at + 1:at + 2], [""])
        self.assertIn(VERSION_LINE, r.rows[at + 2:])
        self.assertIn("0:\\usr\\johndoe\\", r.rows)
        self.assertEqual(sorted(norvix.mdir_names(disk, USERS)), ["jane_doe.conf", "johndoe.conf"])
        self.assertEqual(sorted(norvix.mdir_names(disk, "\\usr")), ["jane_doe", "johndoe"])


class HomeInTheWay(AccountsCase):
    def test_a_file_in_place_of_the_home_is_named_as_the_cause(self):
        # alice's home and bob_smith's are files: her sign-in and his adduser
        # say so (not a full disk), in both languages, and leave things as
        # they were.
        disk = self.disk(users={"alice": ("Alice", "pw")})
        disk_alice = "\\usr\\alice"
        norvix.mmd(disk, "\\usr")
        norvix.mput(disk, disk_alice, "not a home")
        norvix.mput(disk, "\\usr\\bob_smith", "not a home either")
        adduser = "adduser\nBob Smith\nbob_smith\npw\npw\n"
        # The language changed takes effect at root's next sign-in.
        keys = (norvix.login("alice", "pw") + norvix.login("root", "toor") + adduser + "language id\nlogout\n" +
                norvix.login("root", "toor") + "logout\n" + norvix.login("alice", "pw") + norvix.login("root", "toor") +
                adduser)
        r = self.run_keys(keys, disk)
        self.assertEqual([row for row in r.rows if row.startswith("-system")], [
            "-system: home directory not created, a file of that name is in the way.",
            "-system: user not added, a file is in the way of its home directory.",
            "-system: direktori home tidak dibuat, ada file dengan nama itu di tempatnya.",
            "-system: pengguna tidak ditambahkan, ada file di tempat direktori home-nya.",
        ])
        self.assertEqual(norvix.mtype(disk, disk_alice), b"not a home")
        self.assertEqual(norvix.mtype(disk, "\\usr\\bob_smith"), b"not a home either")
        self.assertEqual(norvix.mdir_names(disk, USERS), ["alice.conf"])


class Rights(AccountsCase):
    def test_named_account(self):
        disk = self.disk(users={"john": ("John Doe", "secret"), "mary_ann": ("Mary", "pw")})
        before = {name: norvix.mtype(disk, f"{USERS}\\{name}.conf") for name in ("john", "mary_ann")}
        conf = norvix.mtype(disk, SYSTEM_CONF)
        commands = ["adduser", "rmuser", "rmuser mary_ann", "passwd root", "passwd mary_ann", "passwd",
                    "passwd john"]
        keys = (norvix.login("JOHN", "secret") + "".join(c + "\n" for c in commands) + "n3w-1\nn3w-2\n" +
                "n3w-pass\nn3w-pass\n" + "logout\n" + norvix.login("john", "n3w-pass") + "path\n")
        r = self.run_keys(keys, disk, secrets=["secret", "n3w-1", "n3w-2", "n3w-pass"])
        outs = outputs(r, [prompt("JOHN", "0:\\usr\\JOHN\\")])
        self.assertEqual([c for c, _ in outs][:len(commands)], commands)
        for command, rows in outs[:5]:
            self.assertEqual(rows, [PERMISSION, ""], command)
        self.assertEqual(outs[5][1], ["-system: incomplete command", ""] + PASSWD_USAGE_EN)
        # JOHN signed in to john's account, so passwd john is its own.
        self.assertEqual(outs[6][1], [
            "", "New password:", "Re-type password:", "-system: password not match.", "",
            "", "New password:", "Re-type password:", "Password updated succesfully.", ""])
        self.assertIn("0:\\usr\\john\\", r.rows)
        self.assertEqual(norvix.mtype(disk, f"{USERS}\\mary_ann.conf"), before["mary_ann"])
        self.assertEqual(norvix.mtype(disk, SYSTEM_CONF), conf)
        recs = records(norvix.mtype(disk, f"{USERS}\\john.conf"))
        self.assertEqual(recs[:2], [("username", "john"), ("fullname", "John Doe")])
        self.assertHashed(recs[2][1], "n3w-pass")


class RmUser(AccountsCase):
    def test_indonesian_dialogue_and_what_stays(self):
        disk = self.disk(users={"johnny": ("John", "secret")}, homes=True, language=1)
        norvix.mput(disk, "\\usr\\johnny\\keep.txt", "mine")
        conf = norvix.mtype(disk, SYSTEM_CONF)
        commands = ["rmuser", "rmuser  johnny", "rmuserjohnny", "rmuser root", "rmuser ..\\..\\system",
                    "rmuser JOHNNY", "rmuser johnny"]
        keys = (norvix.login("root", "toor") + "".join(c + "\n" for c in commands) + "logout\n" +
                norvix.login("johnny", "secret"))
        r = self.run_keys(keys, disk, secrets=["secret", "toor"])
        outs = outputs(r, [prompt("root", "0:\\")])
        self.assertEqual([c for c, _ in outs][:len(commands)], commands)
        gone = ["-system: pengguna tidak ada", ""]
        # A ".." part names nothing: the platform's file test reports the
        # missing directory on its own line, and nothing outside is touched.
        dotdot = outs[4][1]
        self.assertTrue(dotdot[0].startswith("Exception occurred: "), dotdot)
        self.assertEqual([rows for _, rows in outs[:len(commands)]], [
            ["-system: perintah tidak lengkap", ""] + RMUSER_USAGE_ID,
            gone, gone, gone, dotdot[:1] + gone, ["Pengguna dihapus.", ""], gone])
        self.assertIsNone(norvix.mtype(disk, f"{USERS}\\johnny.conf"))
        self.assertEqual(norvix.mtype(disk, SYSTEM_CONF), conf)
        self.assertEqual(norvix.mtype(disk, "\\usr\\johnny\\keep.txt"), b"mine")
        # The removed account can no longer sign in.
        self.assertNotIn("0:\\usr\\johnny\\", r.rows)
        self.assertEqual(r.screen[0], VERSION_LINE)
        self.assertEqual(r.screen[2], "Username:")
        # The first login after power-on asks in English although the disk is
        # Indonesian; after logout the language read at sign-in holds.
        self.assertEqual([row for row in r.rows if row in ("Password:", "Kata sandi:")], ["Password:", "Kata sandi:"])


class PasswdAsRoot(AccountsCase):
    def test_root_and_account_dialogues_and_carried_records(self):
        disk = self.disk(users={"johnny": ("John", "secret")})
        norvix.mput(disk, SYSTEM_CONF, "hostname>norvix\nrootpassword>toor\nextra>1")
        norvix.mput(disk, f"{USERS}\\johnny.conf",
                    "username>Johnny\nfullname>J\nother>x\npassword>secret\nfullname>John Q")
        keys = (norvix.login("root", "toor") +
                "passwd nobody_x\n" +
                "passwd root\n" + "\n" + " \n" + "ab\nac\n" + "x>y\nx>y\n" + "  \n  \n" +
                "passwd JOHNNY\n" + "ab\nac\n" + "False\nFalse\n" +
                "logout\n" + norvix.login("root", "toor") + norvix.login("root", "  ") + "path\n" +
                "logout\n" + norvix.login("johnny", "False") + "path\n")
        r = self.run_keys(keys, disk, secrets=["toor", "secret", "False", "x>y"])
        outs = outputs(r, [prompt("root", "0:\\")])
        self.assertEqual(outs[0], ("passwd nobody_x", ["-system: user is not exist", ""]))
        self.assertEqual(outs[1], ("passwd root", [
            "", "New password:",                                   # empty: silently again
            "", "New password:",                                   # one blank: silently again
            "", "New password:", "Re-type password:",              # differ: silently again
            "", "New password:", "Re-type password:", "-system: '>' symbol not allowed.", "",
            "", "New password:", "Re-type password:",
            "Password updated succesfully.", ""]))
        self.assertEqual(outs[2], ("passwd JOHNNY", [
            "", "New password:", "Re-type password:", "-system: password not match.", "",
            "", "New password:", "Re-type password:", "Password updated succesfully.", ""]))
        # A missing language record becomes "1"; other records are dropped.
        recs = records(norvix.mtype(disk, SYSTEM_CONF))
        self.assertEqual([recs[0], recs[2]], [("hostname", "norvix"), ("language", "1")])
        self.assertEqual(len(recs), 3)
        self.assertHashed(recs[1][1], "  ")
        recs = records(norvix.mtype(disk, f"{USERS}\\johnny.conf"))
        self.assertEqual(recs[:2], [("username", "Johnny"), ("fullname", "John Q")])
        self.assertEqual(len(recs), 3)
        self.assertHashed(recs[2][1], "False")
        # The old root password no longer opens root; the new ones work.
        self.assertEqual(r.rows.count("0:\\"), 1)
        self.assertIn("0:\\usr\\johnny\\", r.rows)


class PasswordsOnTheDisk(AccountsCase):
    """No password record stays on the disk in clear once replaced: the raw
    image is searched byte by byte."""

    def raw(self, disk):
        with open(disk, "rb") as f:
            return f.read()

    def test_sign_in_stores_current_records_and_old_ones_are_erased(self):
        disk = self.disk(users={"alice": ("Alice Liddell", "plain-pw-alice"), "bobby": ("Bob", "plain-pw-bobby")})
        norvix.mput(disk, SYSTEM_CONF, "hostname>norvix\nrootpassword>toor\nlanguage>0")
        alice = f"{USERS}\\alice.conf"
        # A plain record opens the account and is stored as a current one,
        # the other records as they were; the plain text is gone.
        r = self.run_keys(norvix.login("alice", "plain-pw-alice") + "path\n", disk, secrets=["plain-pw-alice"])
        self.assertIn("0:\\usr\\alice\\", r.rows)
        recs = records(norvix.mtype(disk, alice))
        self.assertEqual(recs[:2], [("username", "alice"), ("fullname", "Alice Liddell")])
        self.assertEqual(len(recs), 3)
        self.assertHashed(recs[2][1], "plain-pw-alice")
        self.assertNotIn(b"plain-pw-alice", self.raw(disk))
        first = recs[2][1]
        # passwd: the record it replaces is gone too, and the new one opens.
        r = self.run_keys(norvix.login("alice", "plain-pw-alice") + "passwd alice\n" + "n3w-pw-alice\n" * 2 +
                          "logout\n" + norvix.login("alice", "n3w-pw-alice") + "path\n", disk)
        self.assertIn("Password updated succesfully.", r.rows)
        self.assertEqual(r.rows.count("0:\\usr\\alice\\"), 1)
        recs = records(norvix.mtype(disk, alice))
        self.assertHashed(recs[2][1], "n3w-pw-alice")
        raw = self.raw(disk)
        self.assertNotIn(first.encode(), raw)
        self.assertNotIn(first.split("$")[3].encode(), raw)
        # Root's record in system.conf likewise, and a removed account's file
        # leaves nothing of its records behind.
        r = self.run_keys(norvix.login("root", "toor") + "rmuser bobby\npasswd root\n" + "n3w-root\n" * 2 +
                          "logout\n" + norvix.login("root", "n3w-root") + "path\n", disk)
        self.assertEqual(r.rows.count("0:\\"), 1)
        recs = records(norvix.mtype(disk, SYSTEM_CONF))
        self.assertEqual([recs[0], recs[2]], [("hostname", "norvix"), ("language", "0")])
        self.assertHashed(recs[1][1], "n3w-root")
        self.assertIsNone(norvix.mtype(disk, f"{USERS}\\bobby.conf"))
        raw = self.raw(disk)
        for gone in (b"rootpassword>toor", b"plain-pw-bobby", b"username>bobby"):
            self.assertNotIn(gone, raw)

    def test_records_of_as_many_rounds_or_more_stay(self):
        john = "username>john\nfullname>John Doe\npassword>"
        for rounds in (norvix.PASSWORD_ROUNDS, norvix.PASSWORD_ROUNDS + 1):
            with self.subTest(rounds=rounds):
                disk = self.disk(f"r{rounds}.img")
                text = john + python_hash("pw", rounds)
                norvix.mput(disk, f"{USERS}\\john.conf", text)
                r = self.run_keys(norvix.login("john", "pw") + "path\n", disk)
                self.assertIn("0:\\usr\\john\\", r.rows)
                self.assertEqual(norvix.mtype(disk, f"{USERS}\\john.conf"), text.encode())
        # One round fewer: stored anew with the machine's rounds.
        disk = self.disk("fewer.img")
        norvix.mput(disk, f"{USERS}\\john.conf", john + python_hash("pw", norvix.PASSWORD_ROUNDS - 1))
        self.run_keys(norvix.login("john", "pw") + "path\n", disk)
        self.assertHashed(records(norvix.mtype(disk, f"{USERS}\\john.conf"))[2][1], "pw")


if __name__ == "__main__":
    norvix.main()
