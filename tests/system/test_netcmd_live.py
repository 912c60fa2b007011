"""Network commands against real peers in a private network namespace:
dnsmasq as DHCP and DNS server, the Linux kernel answering ping. The start-up
(DHCP and static), ip show, ip set with the card present, the dhcp commands,
ping by address and by name, and the order of name resolution as dnsmasq's
query logs see it. Every address used lies inside the namespace; the public
resolver is set to one of them."""
import os
import re
import subprocess

import netns
import norvix
from test_netcmd import NET_FILE, error, plain, session, usage

STATIC = "interface=eth0\ndhcp=no\nipv4=192.0.2.10\nsubnetmask=255.255.255.0\ngateway={gateway}"
ME = "192.0.2.10"

# Extra name servers inside the namespace, each with its own query log.
FIRST, SECOND, PUBLIC = "192.0.2.11", "192.0.2.12", "192.0.2.13"
SERVER_NAMES = {
    FIRST: {"order.test": netns.HOST},
    SECOND: {"order.test": netns.ROUTER, "second.test": netns.ROUTER},
    PUBLIC: {"public.test": netns.HOST, "fallback.test": netns.ROUTER},
}


# Run inside the namespace: its host ignores echo requests until one has
# arrived (the kernel counts even those it ignores), then answers them again.
IGNORE_FIRST_ECHO_REQUEST = """
import time

def requests():
    with open("/proc/net/snmp") as f:
        lines = f.read().splitlines()
    for names, values in zip(lines, lines[1:]):
        if names.startswith("IcmpMsg:") and values.startswith("IcmpMsg:"):
            return int(dict(zip(names.split()[1:], values.split()[1:])).get("InType8", 0))
    return 0

def ignore(on):
    with open("/proc/sys/net/ipv4/icmp_echo_ignore_all", "w") as f:
        f.write("1" if on else "0")

ignore(True)
before = requests()
print("ignoring", flush=True)
while requests() == before:
    time.sleep(0.001)
ignore(False)
"""


def table(rows):
    """ip show's address table for these values, as the transcript shows it."""
    dhcp, address, mask, gateway, dns = rows
    lines = ["", "Ethernet adapter: eth0:", "    DHCP Client........: " + dhcp,
             "    IPv4 Address.......: " + address, "    Subnet Mask........: " + mask,
             ("    Default Gateway....: " + gateway).rstrip()]
    if dns is not None:  # None: no table file, no DNS lines
        entries = dns or [""]
        lines.append(("    Custom DNS.........: " + entries[0]).rstrip())
        lines += [" " * 25 + e for e in entries[1:]]
    return lines + [""]


class LiveCase(norvix.DiskTestCase):
    net = None

    @classmethod
    def setUpClass(cls):
        cls.net = netns.Network()
        cls.net.up()

    @classmethod
    def tearDownClass(cls):
        cls.net.down()

    def run_commands(self, commands, resolver=PUBLIC, **disk_kwargs):
        disk = self.disk(**disk_kwargs)
        self.log_mark = len(self.net.log())
        r, out = session(disk, commands, tap=self.net.tap, resolver=resolver, netns=self.net.name)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        return disk, r, out

    def new_log(self):
        """What dnsmasq logged during the last run."""
        return self.net.log()[self.log_mark:]

    def assertPingReplies(self, rows, header, named, title):
        self.assertEqual(rows[:2], ["", header])
        times = []
        for row in rows[2:6]:
            m = re.fullmatch(r"Reply from " + re.escape(named) + r": time<(\d+)ms TTL=115", row)
            self.assertIsNotNone(m, rows)
            times.append(int(m.group(1)))
        self.assertEqual(rows[6:], [
            "", f"Ping statistics for {title}:",
            "    Packets: Sent = 4, Received = 4, Failed = 0 (100% success),",
            "Approximate round trip times in milli-seconds:",
            f"    Minimum <{min(times)}ms, Maximum <{max(times)}ms", ""])


class StartUp(LiveCase):
    def test_dhcp_start_release_renew(self):
        commands = ["ip show", "dhcp release", "ip show", "dhcp renew", "ip show"]
        _, _, out = self.run_commands(commands, network=norvix.DHCP_NETWORK, dns="")
        lease = out[0][3].rsplit(" ", 1)[-1]
        last = int(lease.rsplit(".", 1)[-1])
        self.assertTrue(lease.startswith("192.0.2.") and 100 <= last <= 150, out[0])
        # The gateway is the router the server names, not the server itself.
        self.assertEqual(out[0], table(("Yes", lease, "255.255.255.0", netns.ROUTER, [])))
        self.assertEqual(out[1], plain("DHCP released."))
        self.assertEqual(out[2], table(("Yes", "0.0.0.0", "0.0.0.0", "0.0.0.0", [])))
        self.assertEqual(out[3], plain("DHCP renewed."))
        self.assertEqual(out[4][2:6], table(("Yes", lease, "255.255.255.0", netns.ROUTER, []))[2:6])
        log = self.new_log()
        self.assertIn("DHCPRELEASE", log)
        # One exchange at the start and one for the renewal. A client may
        # send its request again before a slow answer comes (the PC's clock
        # runs on while a busy host delays the server), and the server
        # answers each: the exchanges are told apart by their ids.
        acked = set(re.findall(r"(\d+) DHCPACK\(", log))
        self.assertEqual(len(acked), 2, log)

    @norvix.hosted_only("the stack's own lease checks; on the PC two DHCP time-outs a case add nothing")
    def test_unusable_leases_are_refused_as_if_no_server_answered(self):
        # A server naming our own address as the router, or a mask with a
        # hole: nothing is installed, at start-up or by dhcp renew.
        fixed = "192.0.2.120"
        for label, router, args in [
            ("router is ourselves", fixed, [f"--dhcp-host={netns.TAP_MAC},{fixed}"]),
            ("mask with a hole", netns.ROUTER, ["--dhcp-option=option:netmask,255.0.255.0"]),
        ]:
            with self.subTest(label):
                net = netns.Network(name=f"nvb{os.getpid()}", router=router, dhcp_args=args)
                net.up()
                self.addCleanup(net.down)
                disk = self.disk(f"{len(args[0])}.img", network=norvix.DHCP_NETWORK, dns="")
                r, out = session(disk, ["ip show", "dhcp renew", "ip show"], tap=net.tap, netns=net.name)
                log = net.log()
                net.down()
                self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
                zeros = table(("Yes", "0.0.0.0", "0.0.0.0", "0.0.0.0", []))
                self.assertEqual(out[0], zeros)
                self.assertEqual(out[1], error("-system: no answer from dhcp server, no lease obtained"))
                self.assertEqual(out[2], zeros)
                self.assertGreaterEqual(log.count("DHCPOFFER"), 2, log)  # offered at start-up and at renew
                self.assertNotIn("DHCPREQUEST", log)

    def test_static_start_and_ping(self):
        commands = ["ip show", "ping 192.0.2.1", f"ping {netns.SILENT}", "dhcp renew"]
        _, _, out = self.run_commands(commands, network=STATIC.format(gateway=netns.ROUTER),
                                      dns="198.51.100.7\n198.51.100.8")
        self.assertEqual(out[0], table(("No", ME, "255.255.255.0", netns.ROUTER, ["198.51.100.7", "198.51.100.8"])))
        self.assertPingReplies(out[1], "Pinging 192.0.2.1 with 24 bytes of data:", "192.0.2.1", "192.0.2.1")
        self.assertEqual(out[2], [
            "", f"Pinging {netns.SILENT} with 24 bytes of data:"] + ["Request timed out."] * 4 + [
            "", f"Ping statistics for {netns.SILENT}:",
            "    Packets: Sent = 4, Received = 0, Failed = 4 (0% success),", ""])
        self.assertEqual(out[3], error("-system: dhcp client is disabled"))
        self.assertNotIn("DHCPDISCOVER", self.new_log())

    @norvix.hosted_only("the ping command's statistics, the same on every machine")
    def test_first_reply_sets_minimum_after_a_time_out(self):
        # The namespace host ignores echo requests until the first one has
        # arrived, so step 1 times out and steps 2 to 4 get replies. One
        # process inside the namespace watches its counters and switches:
        # it takes a millisecond or so of the second the system waits for
        # the first reply, where a command per look took a busy host's
        # share of it.
        with self.net.popen(["python3", "-c", IGNORE_FIRST_ECHO_REQUEST], stdout=subprocess.PIPE,
                            text=True) as watcher:
            try:
                self.assertEqual(watcher.stdout.readline(), "ignoring\n")
                _, _, out = self.run_commands([f"ping {netns.HOST}"], network=STATIC.format(gateway=""))
                self.assertEqual(watcher.wait(timeout=60), 0)
            finally:
                if watcher.poll() is None:
                    watcher.kill()
                self.net.run(["sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=0"])
        rows = out[0]
        self.assertEqual(rows[2], "Request timed out.", rows)
        times = [int(re.fullmatch(r"Reply from 192\.0\.2\.1: time<(\d+)ms TTL=115", row).group(1))
                 for row in rows[3:6]]
        self.assertEqual(rows[7:], [
            f"Ping statistics for {netns.HOST}:",
            "    Packets: Sent = 4, Received = 3, Failed = 1 (75% success),",
            "Approximate round trip times in milli-seconds:",
            f"    Minimum <{min(times)}ms, Maximum <{max(times)}ms", ""])

    def test_static_start_without_gateway_or_table(self):
        _, _, out = self.run_commands(["ip show"], network=STATIC.format(gateway=""), dns=None)
        self.assertEqual(out[0], table(("No", ME, "255.255.255.0", "", None)))

    @norvix.hosted_only("the network file's reading, the same on every machine")
    def test_static_file_reading_rule(self):
        # The interface record plays no part, the last dhcp record counts, a
        # carriage return after an address is white space, records with a
        # second "=" or another key case are ignored, and a gateway that does
        # not convert is 0.0.0.0.
        text = ("interface=eth1\ndhcp=yes\ndhcp=no\nipv4=192.0.2.10\r\nIPv4=192.0.2.99\n"
                "ipv4=192.0.2.98=1\nsubnetmask=255.255.255.0\ngateway=abc")
        _, _, out = self.run_commands(["ip show", "ping 192.0.2.1"], network=text)
        self.assertEqual(out[0], table(("No", ME, "255.255.255.0", "0.0.0.0", [])))
        self.assertPingReplies(out[1], "Pinging 192.0.2.1 with 24 bytes of data:", "192.0.2.1", "192.0.2.1")


class AddressSetting(LiveCase):
    def test_checks_file_and_notice(self):
        commands = ["ip set eth1 1.2.3.4 /24", "ip set eth0 a.b.c.d /24", "ip set eth0 x y z",
                    "ip set eth0 192.0.2.30 /24 1=.2.3.4", "ip set eth0 static", "ip set eth0",
                    "ip set ETH0 192.0.2.20 /08 192.0.2.1", "ip show", "dhcp release"]
        disk, r, out = self.run_commands(commands, network=STATIC.format(gateway=netns.ROUTER))
        self.assertEqual(out[0], error("-system: interface not found"))
        self.assertEqual(out[1], error("-system: ip address is not valid"))
        self.assertEqual(out[2], error("-system: ip address, subnet mask and default gateway is not valid", extra=1))
        self.assertEqual(out[3], error("-system: default gateway is not valid", extra=1))
        self.assertEqual(out[4], error("-system: unknown command"))
        self.assertEqual(out[5], error("-system: incomplete command") + usage([
            ("USAGE:", ["ip set [interface] [ipv4] [subnet/prefix] [gateway (opsional)]",
                        "ip set [interface] dhcp"]),
            ("WHERE:", ["interface        network interface", "ipv4             network ip address",
                        "subnet           subnet mask", "gateway          default gateway (optional)"]),
            ("OPTIONS:", ["dhcp             enable dhcp client"]),
            ("EXAMPLES:", ["# ip set eth0 10.10.10.10 255.255.255.0 10.10.10.1 ... with gateway",
                           "# ip set eth0 10.10.10.1 255.255.255.0             ... without gateway",
                           "# ip set eth0 10.10.10.1 /24 192.168.1.1           ... subnet with prefix",
                           "# ip set eth0 dhcp                                 ... enable dhcp client"])]))
        self.assertEqual(out[6], plain("-system: ip changed to 192.0.2.20 (restart to take effect)"))
        # The live configuration waits for the next start; the file does not.
        self.assertEqual(out[7][3], "    IPv4 Address.......: " + ME)
        self.assertEqual(out[8], error("-system: dhcp client is disabled"))
        self.assertEqual(norvix.mtype(disk, NET_FILE),
                         b"interface=eth0\ndhcp=no\nipv4=192.0.2.20\nsubnetmask=255.0.0.0\ngateway=192.0.2.1")

    @norvix.hosted_only("texts and colours, the same on every machine")
    def test_notice_is_green_and_indonesian(self):
        commands = ["ip set eth0 x /24 z", "ip set eth0 dhcp"]
        disk = self.disk(network=STATIC.format(gateway=""), language=1)
        r, out = session(disk, commands, tap=self.net.tap, resolver=PUBLIC, netns=self.net.name, colors=True)
        self.assertEqual(out[0], error("-system: alamat ip dan default gateway tidak valid", extra=1))
        notice = "-system: dhcp client diaktifkan pada eth0 (mulai ulang untuk menerapkan)"
        self.assertEqual(out[1], plain(notice))
        row = r.screen.index(notice)
        self.assertEqual(set(r.colors[row][:len(notice)]), {(10, 0)})
        self.assertEqual(norvix.mtype(disk, NET_FILE), norvix.DHCP_NETWORK.encode())

    def test_dhcp_form_applies_to_renew_at_once(self):
        commands = ["ip set eth0 dhcp", "ip show", "dhcp renew", "ip show", "dhcp release", "dhcp renew",
                    "ip show"]
        _, _, out = self.run_commands(commands, network=STATIC.format(gateway=""))
        self.assertEqual(out[1], table(("Yes", ME, "255.255.255.0", "", [])))
        self.assertEqual(out[2], plain("DHCP renewed."))
        lease = out[3][3].rsplit(" ", 1)[-1]
        self.assertTrue(lease.startswith("192.0.2.1"), out[3])
        self.assertEqual(out[3], table(("Yes", lease, "255.255.255.0", netns.ROUTER, [])))
        self.assertEqual(out[4], plain("DHCP released."))
        self.assertEqual(out[5], plain("DHCP renewed."))
        self.assertEqual(out[6][3], "    IPv4 Address.......: " + lease)


def asked(server, name):
    """Whether the name server was asked for name by norvix."""
    return f"query[A] {name} from {ME}" in server.log()


class Names(LiveCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.servers = {a: cls.net.add_name_server(a, names) for a, names in SERVER_NAMES.items()}

    def test_gateway_answers_first(self):
        commands = ["ping NORVIX.test"]
        _, _, out = self.run_commands(commands, network=STATIC.format(gateway=netns.HOST),
                                      dns=f"{FIRST}\n{SECOND}")
        self.assertPingReplies(out[0], "Pinging norvix.test [192.0.2.1] with 24 bytes of data:",
                               "192.0.2.1", "norvix.test")
        self.assertIn(f"query[A] norvix.test from {ME}", self.new_log())
        for server in self.servers.values():
            self.assertFalse(asked(server, "norvix.test"))

    def test_table_in_order_then_public_resolver_first_answer_wins(self):
        # The gateway is silent, so the table's servers are asked in order
        # and the first answer ends the lookup.
        commands = ["ping order.test", "ping second.test", "ping public.test", "ping nx.test"]
        _, _, out = self.run_commands(commands, network=STATIC.format(gateway=netns.SILENT),
                                      dns=f"{FIRST}\n{SECOND}")
        self.assertPingReplies(out[0], "Pinging order.test [192.0.2.1] with 24 bytes of data:",
                               "192.0.2.1", "order.test")
        self.assertPingReplies(out[1], "Pinging second.test [192.0.2.2] with 24 bytes of data:",
                               "192.0.2.2", "second.test")
        self.assertPingReplies(out[2], "Pinging public.test [192.0.2.1] with 24 bytes of data:",
                               "192.0.2.1", "public.test")
        self.assertEqual(out[3], plain(
            "Ping request could not find host nx.test. Please check the name and try again"))
        first, second, public = (self.servers[a] for a in (FIRST, SECOND, PUBLIC))
        self.assertTrue(asked(first, "order.test"))
        self.assertFalse(asked(second, "order.test"))
        self.assertFalse(asked(public, "order.test"))
        self.assertTrue(asked(first, "second.test") and asked(second, "second.test"))
        self.assertFalse(asked(public, "second.test"))
        for name in ("public.test", "nx.test"):
            self.assertTrue(asked(first, name) and asked(second, name) and asked(public, name), name)

    def test_no_gateway_and_an_empty_table_fall_through_to_the_public_resolver(self):
        # No gateway to ask, and the empty table is one empty entry whose
        # question has nowhere useful to go: the public resolver answers.
        _, _, out = self.run_commands(["ping fallback.test"], network=STATIC.format(gateway=""), dns="")
        self.assertPingReplies(out[0], "Pinging fallback.test [192.0.2.2] with 24 bytes of data:",
                               "192.0.2.2", "fallback.test")
        self.assertNotIn("fallback.test", self.new_log())
        self.assertTrue(asked(self.servers[PUBLIC], "fallback.test"))
        self.assertFalse(asked(self.servers[FIRST], "fallback.test") or asked(self.servers[SECOND], "fallback.test"))

if __name__ == "__main__":
    netns.require()
    norvix.main()
