"""The first-run check and the installation wizard, from a blank FAT disk to
a signed-in prompt: every screen's keys and checks, the files the finish
writes (read back with mtools, password hashes recomputed with Python's own
PBKDF2), the restart, Esc on the welcome screen, and the version file that
decides whether the wizard runs.

Each scenario types its keys and lets them run out; every disk is checked
with fsck.fat afterwards.
"""
import hashlib
import os
import re
import shutil
import unittest

import norvix

SYSTEM_CONF = "\\NorvixOS\\conf\\system.conf"
NETWORK_CONF = "\\NorvixOS\\conf\\network.conf"
DNS_CONF = "\\NorvixOS\\conf\\dns_config.conf"
VERSION = "\\NorvixOS\\version.bin"
USERS = "\\NorvixOS\\conf\\users"

# Records the system makes carry the current iteration count.
HASH = re.compile(r"pbkdf2-sha256\$%d\$[0-9a-f]{32}\$[0-9a-f]{64}" % norvix.PASSWORD_ROUNDS)

PROGRESS = [  # bar cells, percent text, label
    (2, " 2%", " Copying isolinux.bin..."), (3, " 4%", " Copying isolinux.bin..."),
    (4, " 5%", " Copying ldlinux.c32..."), (5, " 7%", " Copying libcom32.c32..."),
    (7, " 12%", " Copying mboot.c32..."), (7, " 13%", " Copying NorvixOS.bin..."),
    (9, " 17%", " Copying NorvixOS.bin..."), (12, " 26%", " Copying NorvixOS.bin..."),
    (14, " 34%", " Copying NorvixOS.bin..."), (17, " 40%", " Copying syslinux.cfg..."),
    (18, " 42%", " Installing base system..."), (19, " 43%", " Installing base system..."),
    (22, " 58%", " Installing base system..."), (26, " 65%", " Installing base system..."),
    (30, " 79%", " Installing base system..."), (34, " 86%", " Installing base system..."),
    (37, " 97%", " Installing base system..."), (38, " 98%", " Installing base system..."),
    (39, " 99%", " Installing base system..."), (40, " 100%", " Installing bootloader..."),
    (40, " 100%", " Completed. Restarting..."),
]


# Each wizard screen from its title bar row on, as the transcript keeps it
# (trailing blanks dropped); None stands for the free-worded contact line.
SCREENS = {
    " WELCOME TO NORVIXOS 1.6": [
        "", " Welcome to NorvixOS!", " Thank you for your interest in trying out NorvixOS!",
        " We happy to hear your feedback that can improve NorvixOS", None, "",
        " This screen will help you to install NorvixOS. So follow", " the instructions on screen.", "",
        " Press any key to continue", " Press 'Esc' to exit setup"],
    " SELECT LANGUAGE": [
        "", " Select the language to be used in NorvixOS (language will", " change after installation is complete)",
        "", " Select language:", "", " English", " Indonesia", "", "", "",
        " Use 'up/down arrow' to select language", " Enter to continue."],
    " CONFIGURE DHCP CLIENT": [
        "", " DHCP client service allows system to obtain network",
        " configuration parameters automatically, including IP",
        " address, subnet mask, default gateway, dns, etc.", "",
        " This makes it easier for you to be able to communicate",
        " directly with the network without having to configure", " the IP Address.", "",
        " Do you want to enable it?", "", " Yes", " No", "", "", "",
        " Use 'up/down arrow' to navigate", " Enter to continue."],
    " CONFIGURE THE NETWORK": [
        "", " Please enter the hostname for this system.", "",
        " The hostname is a single word that identifies your system to the network.",
        " If you don't know what yout hostname should be, consult your network",
        " administrator. If you are setting up your own home network, you can make",
        " something up here.", "", ""],
    " SET UP ROOT PASSWORD": [
        "", " You need to set a password for 'root', the system administrative account.",
        " A malicious or unqualified user with root access can have disastrous results,",
        " so you should take care to dictionaries, or a word that could be easily", " associated with you.", "",
        " A good password will contain a mixture of letters, numbers and punctuation",
        " and should be changed at regular intervals.", "",
        " Note that you will not be able to see the password as you type it.", "", "",
        " Root password:", " Re-type password:"],
    " SET UP USER AND PASSWORD": [
        "", " A user account will be created for you to use instead of the root account for",
        " non-administrative activities.", "",
        " Please enter the real name of this user. This information will be used for",
        " instance as any program which displays or uses the user's real name.", "", ""],
    " FINALIZING USER SETUP": [
        "", " User accounts will be created using the information you have provided", " as follows:", ""],
    "  INSTALLING NORVIXOS": [
        "", " Please wait while we installing NorvixOS on your system.", " DO NOT TURN OFF YOUR COMPUTER!", "",
        " Install progress:"],
}


def wizard(language="\n", dhcp="", hostname="norvix\n", root="s3cret-root\ns3cret-root\n",
           user="John Doe\njohn_doe\nc0rrect-h0rse\nc0rrect-h0rse\ny\n"):
    """Keys for the whole wizard: welcome, language, DHCP (with a card),
    host name, root password, user screen with its confirmation."""
    return "\n" + language + dhcp + hostname + root + user


def records(data):
    """The records of a key-and-value file as (key, value) pairs."""
    return [tuple(line.split(">", 1)) for line in data.decode("latin-1").split("\n")]


def hash_matches(record, password):
    """Recomputes a stored password record with Python's PBKDF2."""
    scheme, iterations, salt, digest = record.split("$")
    computed = hashlib.pbkdf2_hmac("sha256", password.encode("latin-1"), bytes.fromhex(salt), int(iterations))
    return scheme == "pbkdf2-sha256" and computed.hex() == digest


def errors(result):
    return [row for row in result.rows if row.startswith("-system: ")]


class SetupCase(norvix.DiskTestCase):
    def tearDown(self):
        for name in os.listdir(self.tmp):
            if name.endswith(".img"):
                self.assertClean(os.path.join(self.tmp, name))
        super().tearDown()

    def blank(self, name="norvix.img"):
        return norvix.blank_disk(os.path.join(self.tmp, name))

    def assertHashed(self, record, password):
        self.assertRegex(record, HASH)
        self.assertTrue(hash_matches(record, password), record)

    def assertSystemConf(self, disk, hostname, root_password, language):
        recs = records(norvix.mtype(disk, SYSTEM_CONF))
        self.assertEqual([k for k, _ in recs], ["hostname", "rootpassword", "language"])
        self.assertEqual(recs[0][1], hostname)
        self.assertHashed(recs[1][1], root_password)
        self.assertEqual(recs[2][1], language)

    def assertScreens(self, r, titles):
        """Each titled screen's first appearance reads as in SCREENS."""
        for title in titles:
            with self.subTest(screen=title):
                start = r.rows.index(title) + 1
                expected = SCREENS[title]
                shown = r.rows[start:start + len(expected)]
                self.assertEqual([row if want is not None else None for row, want in zip(shown, expected)],
                                 expected)

    def assertUserFile(self, disk, name, full_name, password):
        recs = records(norvix.mtype(disk, f"{USERS}\\{name}.conf"))
        self.assertEqual(recs[:2], [("username", name), ("fullname", full_name)])
        self.assertEqual([k for k, _ in recs], ["username", "fullname", "password"])
        self.assertHashed(recs[2][1], password)


class FreshDisk(SetupCase):
    def test_wizard_without_card_installs_restarts_and_signs_in(self):
        # The main road: a disk image that does not exist yet is made blank.
        disk = os.path.join(self.tmp, "norvix.img")
        hostnames = "\nmy host\na-b\nabcd\nmy.host.name\nnorvix\n"
        keys = wizard(hostname=hostnames) + norvix.login("john_doe", "c0rrect-h0rse") + "path\n"
        r = norvix.run(keys, disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)

        # Host name refusals, in the order typed; nothing else complained.
        self.assertEqual(errors(r), [
            "-system: please enter hostname at least 5 characters",
            "-system: space and other character not allowed.",
            "-system: space and other character not allowed.",
            "-system: please enter hostname at least 5 characters",
            "-system: space and other character not allowed.",
        ])
        self.assertEqual(r.beeps, 5)

        # No card: the scan says so and the DHCP screen is skipped.
        scan = r.find(" SCANNING NETWORK HARDWARE")
        self.assertEqual(r.rows[scan + 2:scan + 8], [
            " Please wait while we searching network adapter. It may take a while.", "",
            " Task:", " Scanning for network adapter...",
            " We did not find any network hardware.", " Skipping network setup..."])
        self.assertEqual(r.find("CONFIGURE DHCP CLIENT"), -1)
        self.assertScreens(r, [title for title in SCREENS if title != " CONFIGURE DHCP CLIENT"])

        # The 21 progress screens, in order, then the restart.
        bars = [r.rows[i + 1] for i, row in enumerate(r.rows) if row == " Install progress:"]
        labels = [r.rows[i + 2] for i, row in enumerate(r.rows) if row == " Install progress:"]
        self.assertEqual(bars, [" " + " " * n + p for n, p, _ in PROGRESS])
        self.assertEqual(labels, [label for _, _, label in PROGRESS])
        self.assertGreater(r.rows.index("Username: john_doe"), r.rows.index(" Completed. Restarting..."))

        # The files, byte for byte but for the hashes.
        self.assertEqual(norvix.mtype(disk, NETWORK_CONF), norvix.STATIC_NETWORK.encode())
        self.assertSystemConf(disk, "norvix", "s3cret-root", "0")
        self.assertUserFile(disk, "john_doe", "John Doe", "c0rrect-h0rse")
        self.assertEqual(norvix.mtype(disk, VERSION), b"1.6")
        self.assertEqual(norvix.mtype(disk, DNS_CONF), b"")
        self.assertEqual(sorted(norvix.mdir_names(disk, "\\NorvixOS\\conf")),
                         ["dns_config.conf", "network.conf", "system.conf", "users"])
        self.assertEqual(norvix.mdir_names(disk, USERS), ["john_doe.conf"])

        # The home is made at the first sign-in, not by the wizard.
        self.assertIn("0:\\usr\\john_doe\\", r.rows)
        self.assertEqual(norvix.mdir_names(disk, "\\usr"), ["john_doe"])
        for secret in ("s3cret-root", "c0rrect-h0rse"):
            self.assertNotIn(secret, r.text)

    def test_indonesian_root_and_user_screen_checks(self):
        disk = self.blank()
        root = "\n" + " \n" + "ab\nac\n" + "a>b\na>b\n" + "  \n  \n"
        user = ("a>b\n" + "\n" +                                      # full name: refused, then empty
                "root\nRoot\nrooty x\nJOHN.DOE\nrooty\n" +            # user name checks
                "a\nb\n" + "x>y\nx>y\n" + "\n\n" +                   # passwords: empty accepted
                "no\n" +                                             # start the user screen over
                "Jane\njane_doe\nFalse\nFalse\n" + " y\nmaybe\nYES\n")
        keys = (wizard(language="{DOWN}\n", root=root, user=user) +
                norvix.login("root", "  ") + "path\nlogout\n" + norvix.login("jane_doe", "False") + "path\n")
        r = norvix.run(keys, disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)

        # Four refused root passwords start the screen over without a word.
        self.assertEqual(r.rows.count(" SET UP ROOT PASSWORD"), 5)
        self.assertEqual(errors(r), [
            "-system: '>' symbol not allowed.",
            "-system: root not allowed.",
            "-system: please enter username at least 5 characters.",
            "-system: space and other character not allowed.",
            "-system: space and other character not allowed.",
            "-system: password not match.",
            "-system: '>' symbol not allowed.",
        ])
        self.assertEqual(r.rows.count(" SET UP USER AND PASSWORD"), 2)
        confirm = [i for i, row in enumerate(r.rows) if row == " FINALIZING USER SETUP"]
        self.assertEqual(len(confirm), 2)
        self.assertEqual(r.rows[confirm[0] + 5:confirm[0] + 7], [" Full name:", " Username: rooty"])
        self.assertEqual(r.rows[confirm[1] + 5:confirm[1] + 10], [
            " Full name: Jane", " Username: jane_doe", "",
            " Are you sure want to continue? (Y/N):  y", "maybe"])

        # Only the confirmed answers were written; the wizard stayed English.
        self.assertSystemConf(disk, "norvix", "  ", "1")
        self.assertUserFile(disk, "jane_doe", "Jane", "False")
        self.assertEqual(norvix.mdir_names(disk, USERS), ["jane_doe.conf"])
        # Root signs in with two blanks, jane_doe with "False"; after logout
        # the prompt follows the language read at the previous sign-in.
        self.assertIn("0:\\", r.rows)
        self.assertIn("0:\\usr\\jane_doe\\", r.rows)
        self.assertGreaterEqual(r.find("Kata sandi:"), 0)
        self.assertNotIn("False", r.text)


class Screens(SetupCase):
    def stop_at(self, keys):
        """Runs until the keys run out on a screen; returns the result with colours."""
        r = norvix.run(keys, self.blank(), colors=True)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        return r

    def row_of(self, r, text):
        return next(i for i, row in enumerate(r.screen) if row.startswith(text))

    def test_welcome_colours(self):
        r = self.stop_at("")
        self.assertEqual(r.screen[0], " WELCOME TO NORVIXOS 1.6")
        self.assertTrue(set(r.colors[0]) <= {(0, 7), (0, 15)}, r.colors[0])
        go = self.row_of(r, " Press any key to continue")
        esc = self.row_of(r, " Press 'Esc' to exit setup")
        self.assertEqual(esc, go + 1)
        self.assertEqual({fg for fg, _ in r.colors[go][:26]}, {10})
        self.assertEqual({fg for fg, _ in r.colors[esc][:26]}, {12})

    def test_choice_menus_toggle_on_up_and_down_only(self):
        cases = [("", 0), ("{UP}", 1), ("{DOWN}", 1), ("{UP}{DOWN}", 0), ("a{ESC}{TAB}", 0), ("{DOWN}x{ESC}", 1)]
        for keys, highlighted in cases:
            with self.subTest(keys=keys):
                r = self.stop_at("\n" + keys)
                self.assertEqual(r.screen[0], " SELECT LANGUAGE")
                rows = [self.row_of(r, " English"), self.row_of(r, " Indonesia")]
                self.assertEqual(rows[1], rows[0] + 1)
                for n, (row, text) in enumerate(zip(rows, (" English", " Indonesia"))):
                    cells = r.colors[row]
                    if n == highlighted:
                        self.assertEqual({fg for fg, _ in cells[:len(text)]}, {0})
                        self.assertTrue({bg for _, bg in cells[:len(text)]} <= {7, 15})
                    else:
                        self.assertEqual(set(cells[:len(text)]), {(15, 0)})
                    self.assertEqual(set(cells[len(text):]), {(15, 0)})

    def test_user_name_too_long_for_a_file_is_asked_again(self):
        # 251 characters cannot name "<name>.conf": refused before anything
        # is written, instead of halting the finish at every start.
        disk = self.blank()
        user = "Long Name\n" + "a" * 251 + "\njohn_doe\npw\npw\ny\n"
        r = norvix.run(wizard(user=user) + norvix.login("john_doe", "pw") + "path\n", disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual(errors(r), ["-system: username is too long (at most 250 characters)."])
        self.assertIn(" Username for the new user: john_doe", r.rows)
        self.assertIn("0:\\usr\\john_doe\\", r.rows)
        self.assertEqual(norvix.mdir_names(disk, USERS), ["john_doe.conf"])
        self.assertEqual(norvix.mtype(disk, VERSION), b"1.6")

    @norvix.hosted_only("thousands of keys a line; the PC reads lines as the shell's test shows")
    def test_answers_too_long_to_read_whole_are_refused_never_cut(self):
        # A line may fill every screen row but the cursor's; nothing longer
        # is taken cut short. The root password screen starts over without a
        # word, as for its other refusals; a confirmation asks again.
        disk = self.blank()
        long = "L" * 2000
        root = long + "\n" + "r00t-pw\nr00t-pw\n"
        user = (long + "\nJane\n" + long + "\njane_doe\n" + long + "\npw\n" + long + "\npw\npw\n" +
                "y" + " " * 2000 + "\ny\n")
        r = norvix.run(wizard(hostname=long + "\nnorvix\n", root=root, user=user) +
                       norvix.login("jane_doe", "pw") + "path\n", disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertEqual(errors(r), ["-system: line too long"] * 5)
        self.assertEqual(r.rows.count(" SET UP ROOT PASSWORD"), 2)
        self.assertEqual(r.rows.count(" FINALIZING USER SETUP"), 1)
        self.assertSystemConf(disk, "norvix", "r00t-pw", "0")
        self.assertUserFile(disk, "jane_doe", "Jane", "pw")
        self.assertIn("0:\\usr\\jane_doe\\", r.rows)

    def test_hostname_prompt_is_green_and_typed_text_white(self):
        r = self.stop_at("\n\nnorvix")
        row = self.row_of(r, " Hostname: norvix")
        self.assertEqual({fg for fg, _ in r.colors[row][:11]}, {10})
        self.assertEqual({fg for fg, _ in r.colors[row][11:17]}, {15})

    def test_prompt_colours(self):
        # The questions' prompts are green; the confirmation's is not.
        to_user = "\n\nnorvix\nr00t-pw\nr00t-pw\n"
        cases = [
            ("\n\nnorvix\n", " Root password: ", 10),
            ("\n\nnorvix\nr00t-pw\n", " Re-type password: ", 10),
            (to_user, " Full name for the new user: ", 10),
            (to_user + "Jo\n", " Username for the new user: ", 10),
            (to_user + "Jo\njohn_doe\n", " Password for the new user: ", 10),
            (to_user + "Jo\njohn_doe\npw\n", " Re-type password: ", 10),
            (to_user + "Jo\njohn_doe\npw\npw\n", " Are you sure want to continue? (Y/N): ", 15),
        ]
        for keys, text, fg in cases:
            with self.subTest(text):
                r = self.stop_at(keys)
                row = self.row_of(r, text.rstrip())
                self.assertEqual(set(r.colors[row][:len(text)]), {(fg, 0)})


class EscapeOnWelcome(SetupCase):
    def test_escape_powers_off_and_writes_nothing(self):
        disk = self.blank()
        r = norvix.run("{ESC}", disk)
        self.assertEqual(r.status, norvix.POWERED_OFF, r)
        self.assertEqual(norvix.mdir_names(disk, "\\"), ["boot.log"])

    def test_ignored_power_off_waits_for_the_next_key(self):
        r = norvix.run("{ESC}{ESC}", self.blank(), ignore_poweroff=True)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED_AFTER_IGNORED_POWEROFF, r)
        self.assertEqual(r.screen, [""] * 25)
        # Any other key after the ignored power-off goes on to the language screen.
        r = norvix.run("{ESC}x", self.blank("again.img"), ignore_poweroff=True)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED_AFTER_IGNORED_POWEROFF, r)
        self.assertEqual(r.screen[0], " SELECT LANGUAGE")


class VersionFile(SetupCase):
    def test_which_states_run_the_wizard(self):
        def installed(name):
            return norvix.installed_disk(os.path.join(self.tmp, name))

        def version(text):
            def make(name):
                disk = installed(name)
                norvix.mput(disk, VERSION, text)
                return disk
            return make

        def without_version(name):
            disk = installed(name)
            norvix._mtools("mdel", "-i", norvix._mt(disk), norvix._mtpath(VERSION))
            return disk

        def lower_case_names(name):
            disk = norvix.blank_disk(os.path.join(self.tmp, name))
            for d in ("\\norvixos", "\\norvixos\\conf", "\\norvixos\\conf\\users"):
                norvix.mmd(disk, d)
            norvix.mput(disk, "\\norvixos\\conf\\system.conf", "hostname>norvix\nrootpassword>toor\nlanguage>0")
            norvix.mput(disk, "\\norvixos\\VERSION.BIN", "1.6")
            return disk

        cases = [
            ("installed", installed, False),
            ("names in other case", lower_case_names, False),
            ("line feed after 1.6", version("1.6\n"), True),
            ("older version", version("1.5"), True),
            ("empty version file", version(""), True),
            ("no version file", without_version, True),
            ("blank disk", lambda name: norvix.blank_disk(os.path.join(self.tmp, name)), True),
        ]
        for n, (label, make, runs) in enumerate(cases):
            with self.subTest(label):
                r = norvix.run("", make(f"v{n}.img"))
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                expected = " WELCOME TO NORVIXOS 1.6" if runs else "NorvixOS 1.6 Build 156 (2021-03-23)"
                self.assertEqual(r.screen[0], expected, r)

    def test_stale_version_reinstalls_and_keeps_other_accounts(self):
        disk = norvix.installed_disk(os.path.join(self.tmp, "old.img"), homes=True, language=1,
                                     users={"john": ("John Doe", "secret"), "maryann": ("Mary", "old")},
                                     dns="8.8.8.8\n1.1.1.1", network=norvix.DHCP_NETWORK)
        norvix.mput(disk, "\\usr\\john\\notes.txt", "kept")
        norvix.mput(disk, VERSION, "1.6\n")
        user = "Mary Ann\nmaryann\nn3w-pass\nn3w-pass\ny\n"
        r = norvix.run(wizard(hostname="newhost\n", user=user) + norvix.login("maryann", "n3w-pass") + "path\n",
                       disk)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertIn("0:\\usr\\maryann\\", r.rows)
        self.assertEqual(norvix.mtype(disk, VERSION), b"1.6")
        self.assertSystemConf(disk, "newhost", "s3cret-root", "0")
        self.assertUserFile(disk, "maryann", "Mary Ann", "n3w-pass")
        self.assertEqual(norvix.mtype(disk, f"{USERS}\\john.conf"), b"username>john\nfullname>John Doe\npassword>secret")
        self.assertEqual(norvix.mtype(disk, NETWORK_CONF), norvix.STATIC_NETWORK.encode())
        self.assertEqual(norvix.mtype(disk, DNS_CONF), b"")
        self.assertEqual(norvix.mtype(disk, "\\usr\\john\\notes.txt"), b"kept")

    def test_failed_finish_leaves_the_wizard_to_run_again(self):
        # The DNS table's name is taken by a directory, so its write fails:
        # the version file must not have been written before it.
        disk = norvix.installed_disk(os.path.join(self.tmp, "broken.img"), dns=None)
        norvix.mput(disk, VERSION, "1.5")
        norvix.mmd(disk, DNS_CONF)
        r = norvix.run(wizard(), disk, colors=True)
        self.assertEqual(r.status, norvix.HALTED, r)
        # It stopped on the 19th progress screen, under its label; the bar
        # is 39 white cells after a default blank, the percent in default
        # colours right after it.
        self.assertEqual(r.screen[5:9], [" Install progress:", " " + " " * 39 + " 99%",
                                         " Installing base system...",
                                         "Exception occurred while running kernel:"])
        self.assertTrue(r.screen[9].startswith("Exception: "), r.screen[9])
        bar = r.colors[6]
        self.assertEqual(bar[0], (15, 0))
        self.assertTrue({bg for _, bg in bar[1:40]} <= {7, 15}, bar[1:40])
        self.assertEqual(set(bar[40:44]), {(15, 0)})
        self.assertEqual(norvix.mtype(disk, VERSION), b"1.5")
        r = norvix.run("", disk)
        self.assertEqual(r.screen[0], " WELCOME TO NORVIXOS 1.6", r)


class WithNetworkCard(SetupCase):
    """The card is a TAP device inside a private network namespace."""

    def network(self):
        if os.geteuid() != 0 or shutil.which("dnsmasq") is None or not os.path.exists("/dev/net/tun"):
            if norvix.in_ci():
                self.fail("the network card case needs root, dnsmasq and /dev/net/tun")
            self.skipTest("the network card case needs root, dnsmasq and /dev/net/tun")
        import netns
        net = netns.Network()
        net.up()
        self.addCleanup(net.down)
        return net

    def test_dhcp_screen_yes_and_no(self):
        net = self.network()
        for dhcp, expected in (("\n", norvix.DHCP_NETWORK), ("{DOWN}\n", norvix.STATIC_NETWORK)):
            with self.subTest(dhcp=dhcp):
                disk = self.blank(f"card{len(dhcp)}.img")
                # The wizard only looks for the card: on the PC its pauses
                # need not take real time.
                r = norvix.run(wizard(dhcp=dhcp), disk, tap=net.tap, netns=net.name, realtime=False)
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                found = r.find(" Network adapter found: AMD:8192")
                self.assertGreaterEqual(found, 0, r)
                self.assertEqual(r.rows[found + 1:found + 3], [
                    " We found network hardware on this computer.", " Runnning network setup..."])
                self.assertScreens(r, [" CONFIGURE DHCP CLIENT"])
                self.assertEqual(norvix.mtype(disk, NETWORK_CONF), expected.encode())
                self.assertEqual(r.screen[0], "NorvixOS 1.6 Build 156 (2021-03-23)")


if __name__ == "__main__":
    norvix.main()
