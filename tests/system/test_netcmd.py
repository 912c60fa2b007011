"""Network commands on a machine without a network card: the custom DNS
table (messages and the exact bytes on the disk), ip show and the dhcp
commands against the network file, and ping's parsing, time-outs and name
path. Nothing here can send a packet: the machine has no card."""
import os
import unittest

import norvix

PROMPT = "john@norvix:\\usr\\john\\$ "
DNS_FILE = "\\NorvixOS\\conf\\dns_config.conf"
NET_FILE = "\\NorvixOS\\conf\\network.conf"
END = "zzend"  # matches no command: marks the end of the last command's output


def session(disk, commands, **kwargs):
    """Signs in as john, types the commands and returns (result, outputs):
    outputs[i] is the list of rows command i printed."""
    keys = norvix.login("john", "secret") + "".join(c + "\n" for c in commands) + END + "\n"
    r = norvix.run(keys, disk, **kwargs)
    marks = []
    pos = 0
    for c in commands + [END]:
        target = (PROMPT + c).rstrip()
        for i in range(pos, len(r.rows)):
            if r.rows[i] == target:
                marks.append(i)
                pos = i + 1
                break
        else:
            raise AssertionError(f"command {c!r} not found in transcript:\n{r!r}")
    outputs = [r.rows[marks[k] + 1:marks[k + 1]] for k in range(len(commands))]
    return r, outputs


def error(text, extra=0):
    """An error line: the text and its empty line, and any further empty lines."""
    return [text, ""] + [""] * extra


def plain(text):
    return [text, ""]


usage = norvix.usage


DNS_ADD_USAGE_EN = usage([("USAGE:", ["dns add [ipv4]"]),
                          ("WHERE:", ["ipv4              ipv4 nameserver"]),
                          ("EXAMPLES:", ["# dns add 8.8.8.8 ... add dns entry"])])
DNS_REMOVE_USAGE_ID = usage([("PENGGUNAAN:", ["dns remove [id] [ipv4]"]),
                             ("DIMANA:", ["id                id dns pada tabel",
                                          "ipv4              ipv4 nameserver"]),
                             ("CONTOH:", ["# dns remove 0        ... hapus dns dengan id",
                                          "# dns remove 8.8.8.8  ... hapus dns dengan ip"])])
DHCP_USAGE_EN = usage([("USAGE:", ["dhcp [renew] [release]"]),
                       ("WHERE:", ["renew           renew dhcp lease", "release         release dhcp lease"]),
                       ("EXAMPLES:", ["# dhcp renew    ... renew dhcp lease",
                                      "# dhcp release  ... release dhcp lease"])])
PING_USAGE_EN = usage([("USAGE:", ["ping [destination]"]),
                       ("WHERE:", ["destination      ip address or dns"]),
                       ("EXAMPLES:", ["# ping 192.168.1.1     ... send icmp to ip destination",
                                      "# ping example.com     ... send icmp to dns destination"])])
PING_USAGE_ID = usage([("PENGGUNAAN:", ["ping [tujuan]"]),
                       ("DIMANA:", ["tujuan" + " " * 20 + "alamat ip atau domain"]),
                       ("CONTOH:", ["# ping 192.168.1.1     ... kirim icmp ke tujuan ip",
                                    "# ping example.com     ... kirim icmp ke tujuan dns"])])

INCOMPLETE_EN = error("-system: incomplete command")
INCOMPLETE_ID = error("-system: perintah tidak lengkap")


class NetcmdCase(norvix.DiskTestCase):
    def run_commands(self, commands, **disk_kwargs):
        disk = self.disk(**disk_kwargs)
        r, outputs = session(disk, commands)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        return disk, r, outputs

    def assertOutputs(self, commands, outputs, expected):
        for command, got, want in zip(commands, outputs, expected):
            self.assertEqual(got, want, f"output of {command!r}")

    def assertFile(self, disk, path, data):
        self.assertEqual(norvix.mtype(disk, path), data)


class DnsTable(NetcmdCase):
    def test_add_and_show(self):
        commands = ["dns show", "dns add 008.8.8.8", "dns add 1.1.1.1", "dns add 8.8.8.8.1",
                    "dns add x", "dns addx", "dns add 0.0.0.0", "dns add", "dns add ", "DNS SHOW", "dns sh"]
        listing = ["", "ID      Custom DNS", "==================", "0       8.8.8.8", "1       1.1.1.1", ""]
        disk, r, out = self.run_commands(commands, dns="")
        self.assertOutputs(commands, out, [
            ["", "ID      Custom DNS", "==================", "There is no custom DNS here", ""],
            plain("DNS added."),
            plain("DNS added."),
            plain("Duplicated DNS item."),
            error("-system: invalid nameserver"),
            error("-system: invalid nameserver"),
            error("-system: invalid nameserver"),
            INCOMPLETE_EN + DNS_ADD_USAGE_EN,
            INCOMPLETE_EN + DNS_ADD_USAGE_EN,
            listing,
            listing,
        ])
        # What is stored is the address's own text form, joined by LF only.
        self.assertFile(disk, DNS_FILE, b"8.8.8.8\n1.1.1.1")
        self.assertEqual(r.beeps, 5)
        self.assertClean(disk)

    def test_listing_keeps_one_column_and_stops_at_a_thousand(self):
        table = "\n".join(f"10.0.{i // 256}.{i % 256}" for i in range(1002))
        commands = ["dns show"]
        _, _, out = self.run_commands(commands, dns=table)
        rows = out[0]
        self.assertEqual(rows[3:5], ["0       10.0.0.0", "1       10.0.0.1"])
        self.assertEqual(rows[12:14], ["9       10.0.0.9", "10      10.0.0.10"])
        self.assertEqual(rows[102:104], ["99      10.0.0.99", "100     10.0.0.100"])
        # Ids from 1000 on are not listed.
        self.assertEqual(rows[1002:], ["999     10.0.3.231", ""])

    def test_remove_by_id_and_by_address(self):
        commands = ["dns remove 5", "dns remove -1", "dns remove abc", "dns remove 1.1.1.1",
                    "dns remove 0", "dns remove 1.1.1.1"]
        disk, _, out = self.run_commands(commands, dns="8.8.8.8\n1.1.1.1\n9.9.9.9\n1.1.1.1")
        self.assertOutputs(commands, out, [
            error("-system: there is no dns with id 5", extra=1),
            error("-system: there is no dns with id -1", extra=1),
            error("-system: invalid dns id"),
            plain("DNS removed."),   # both copies go
            plain("DNS removed."),   # id 0 is 8.8.8.8
            error("-system: there is no dns with ip 1.1.1.1"),
        ])
        self.assertFile(disk, DNS_FILE, b"9.9.9.9")

    def test_entries_match_whole(self):
        # 8.8.8.8 is a different server from 18.8.8.8: it can be added and
        # removed while the longer entry stays.
        commands = ["dns add 8.8.8.8", "dns remove 8.8.8.8", "dns remove 8.8.8.8", "dns remove 8.8.8.1"]
        disk, _, out = self.run_commands(commands, dns="18.8.8.8")
        self.assertOutputs(commands, out, [
            plain("DNS added."),
            plain("DNS removed."),
            error("-system: there is no dns with ip 8.8.8.8"),
            error("-system: there is no dns with ip 8.8.8.1"),
        ])
        self.assertFile(disk, DNS_FILE, b"18.8.8.8")

    def test_removing_the_only_entry_then_clear(self):
        commands = ["dns remove 0", "dns show", "dns add 1.1.1.1", "dns clear"]
        disk, _, out = self.run_commands(commands, dns="8.8.8.8")
        self.assertEqual(out[0], plain("DNS removed."))
        self.assertEqual(out[1][3], "There is no custom DNS here")
        self.assertEqual(out[3], plain("DNS item cleared."))
        self.assertFile(disk, DNS_FILE, b"")

    def test_missing_table(self):
        commands = ["dns show", "dns add 1.1.1.1", "dns remove 0", "dns remove 8.8.8.8", "ping somehost",
                    "ip show", "dns clear", "dns show"]
        disk, _, out = self.run_commands(commands, dns=None)
        unreadable = error("-system: unable to read dns configuration.")
        self.assertOutputs(commands, out[:6], [
            unreadable,
            unreadable,
            error("-system: invalid dns id"),
            unreadable,
            INCOMPLETE_EN,
            # ip show without a card stops at the live configuration anyway
            ["", "Ethernet adapter: eth0:", "    DHCP Client........: No"]
            + error("-system: unable to find network card."),
        ])
        self.assertEqual(out[6], plain("DNS item cleared."))
        self.assertEqual(out[7][3], "There is no custom DNS here")
        self.assertFile(disk, DNS_FILE, b"")

    def test_indonesian(self):
        commands = ["dns show", "dns remove", "dns add 1.1.1.1", "dns add 1.1.1.1", "dns remove 3",
                    "dns remove 9.9.9.9", "dns remove x", "dns show", "dns clear", "ping x.y"]
        disk, _, out = self.run_commands(commands, dns="", language=1)
        self.assertOutputs(commands, out[:9], [
            ["", "ID      DNS Kustom", "==================", "Tidak ada DNS kustom disini", ""],
            INCOMPLETE_ID + DNS_REMOVE_USAGE_ID,
            plain("DNS ditambahkan."),
            plain("Item DNS duplikasi."),
            error("-system: tidak ada dns dengan id 3", extra=1),
            error("-system: tidak ada dns dengan ip 9.9.9.9"),
            error("-system: id dns tidak valid"),
            ["", "ID      DNS Kustom", "==================", "0       1.1.1.1", ""],
            plain("Item DNS dibersihkan."),
        ])
        self.assertEqual(out[9], plain("Tidak dapat menemukan host x.y. Periksa dan coba lagi"))
        self.assertFile(disk, DNS_FILE, b"")

    def test_unreadable_in_indonesian(self):
        commands = ["dns show", "ping x", "ping 1.2.x.4"]
        _, _, out = self.run_commands(commands, dns=None, language=1)
        self.assertEqual(out[0], error("-system: tidak dapat membaca konfigurasi dns."))
        # ping's catch-all line stays English, also when a four-part
        # destination falls from the address path to the name path.
        self.assertOutputs(commands[1:], out[1:], [INCOMPLETE_EN, INCOMPLETE_EN])


class NetworkFile(NetcmdCase):
    def test_static_file_without_card(self):
        commands = ["ip show", "dhcp release", "dhcp renew", "dhcp", " DHCP ", "dhcp x", "ip show x"]
        _, _, out = self.run_commands(commands, dns="8.8.8.8")
        self.assertOutputs(commands, out, [
            ["", "Ethernet adapter: eth0:", "    DHCP Client........: No"]
            + error("-system: unable to find network card."),
            error("-system: dhcp client is disabled"),
            error("-system: dhcp client is disabled"),
            INCOMPLETE_EN + DHCP_USAGE_EN,
            INCOMPLETE_EN + DHCP_USAGE_EN,
            [],
            [],
        ])

    def test_dhcp_file_without_card(self):
        # No card: the release has no one to tell, and the renew gets no lease,
        # which it says rather than claiming one.
        commands = ["ip sh", "dhcp release", "dhcp renew", "Dhcp Renew"]
        for language, texts in ((0, ("Yes", "DHCP released.",
                                     "-system: no answer from dhcp server, no lease obtained",
                                     "-system: unable to find network card.")),
                                (1, ("Ya", "DHCP dilepas.",
                                     "-system: tidak ada jawaban dari server dhcp, sewa tidak didapat",
                                     "-system: tidak dapat menemukan kartu jaringan."))):
            with self.subTest(language=language):
                _, _, out = self.run_commands(commands, network=norvix.DHCP_NETWORK, language=language)
                adapter = "Ethernet adapter: eth0:" if language == 0 else "Adaptor ethernet: eth0:"
                self.assertOutputs(commands, out, [
                    ["", adapter, "    DHCP Client........: " + texts[0]] + error(texts[3]),
                    plain(texts[1]),
                    error(texts[2]),
                    error(texts[2]),
                ])

    def test_dhcp_record_reading_rule(self):
        # The last dhcp record counts and only exactly "no" turns DHCP off.
        cases = [("dhcp=yes\ndhcp=no", "No"), ("dhcp=no\ndhcp=No", "Yes"), ("dhcp=", "Yes"),
                 ("dhcp=no\r", "Yes"), ("interface=eth0", "No"), ("dhcp=no=x\ndhcp=no", "No"),
                 ("dhcp=no\ndhcp=yes=1", "No")]
        for text, flag in cases:
            with self.subTest(text=text):
                _, _, out = self.run_commands(["ip show"], network=text)
                self.assertEqual(out[0][2], "    DHCP Client........: " + flag)

    def test_missing_network_file(self):
        # The start goes on to the prompt; each reader says what is missing.
        commands = ["ip show", "dhcp release", "dhcp renew"]
        for language, line in ((0, "-system: unable to read network configuration."),
                               (1, "-system: tidak dapat membaca konfigurasi jaringan.")):
            with self.subTest(language=language):
                _, _, out = self.run_commands(commands, network=None, language=language)
                self.assertOutputs(commands, out, [error(line)] * 3)


class PingWithoutCard(NetcmdCase):
    def test_word_count_and_out_of_range(self):
        commands = ["ping", "ping a b", "ping  192.0.2.1", "ping 192.0.2.1 ", "ping 1.2.3.300",
                    "ping -1.2.3.4", "PING 192.0.2.1"]
        _, r, out = self.run_commands(commands)
        self.assertOutputs(commands, out, [INCOMPLETE_EN + PING_USAGE_EN] * 4 + [[], [], []])
        self.assertEqual(r.beeps, 4)

    def test_time_outs_and_statistics(self):
        commands = ["ping 192.0.2.1", "pingx 010.000.002.001"]
        _, _, out = self.run_commands(commands)
        for command, dest, rows in zip(commands, ["192.0.2.1", "010.000.002.001"], out):
            with self.subTest(command=command):
                self.assertEqual(rows, [
                    "", f"Pinging {dest} with 24 bytes of data:",
                    "Request timed out.", "Request timed out.", "Request timed out.", "Request timed out.",
                    "", f"Ping statistics for {dest}:",
                    "    Packets: Sent = 4, Received = 0, Failed = 4 (0% success),", ""])

    def test_indonesian_usage_and_time_outs(self):
        commands = ["ping", "ping 192.0.2.1"]
        _, _, out = self.run_commands(commands, language=1)
        self.assertEqual(out[0], INCOMPLETE_ID + PING_USAGE_ID)
        self.assertEqual(out[1], [
            "", "Melakukan ping ke 192.0.2.1 dengan 24 bytes data:"] + ["Permintaan waktu habis."] * 4 + [
            "", "Statistik ping untuk 192.0.2.1:",
            "    Paket: Dikirim = 4, Diterima = 0, Gagal = 4 (0% sukses),", ""])

    def test_names_without_an_answer(self):
        # Four-part names with a word in them, other part counts, upper case
        # and the empty name all go to name resolution.
        commands = ["ping NoHost", "ping 1.2.x.4", "ping 1.2.3", "ping "]
        _, _, out = self.run_commands(commands, dns="")
        for command, name, rows in zip(commands, ["nohost", "1.2.x.4", "1.2.3", ""], out):
            with self.subTest(command=command):
                self.assertEqual(rows, plain(f"Ping request could not find host {name}. Please check the name and try again"))


if __name__ == "__main__":
    norvix.main()
