"""The IPv4 stack against real peers: dnsmasq (DHCP, DNS) and the Linux
kernel (ARP, ping) in a private network namespace. The stack runs in-process
in net_probe over the namespace's TAP interface."""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402
from netns import HOST, ROUTER, SILENT, REMOTE, MASK, TAP_MAC  # noqa: E402

OURS = "192.0.2.10"


def probe_binary():
    path = os.environ.get("NORVIX_NET_PROBE")
    if not path and os.environ.get("NORVIX_BIN"):
        path = os.path.join(os.path.dirname(os.environ["NORVIX_BIN"]), "net_probe")
    if not path or not os.path.exists(path):
        netns.skip_or_fail("net_probe not found (set NORVIX_NET_PROBE)")
    return path


NET = None
PROBE = None


def setUpModule():
    global NET
    NET = netns.Network()
    NET.up()


def tearDownModule():
    NET.down()


class StackTest(unittest.TestCase):
    def probe(self, *steps):
        r = NET.run([PROBE, NET.tap] + [str(s) for s in steps], check=False, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.splitlines()

    def log_since(self, mark):
        return NET.log()[mark:]

    def test_dhcp_lease_then_release(self):
        mark = len(NET.log())
        lines = self.probe("dhcp", "release")
        m = re.fullmatch(r"dhcp 2 (192\.0\.2\.(\d+)) (\S+) (\S+)", lines[0])
        self.assertIsNotNone(m, lines)
        address = m.group(1)
        self.assertTrue(100 <= int(m.group(2)) <= 150, address)
        self.assertEqual(m.group(3), MASK)
        # The server names a router of its own: that is the gateway, not the
        # server's address.
        self.assertEqual(m.group(4), ROUTER)
        self.assertEqual(lines[1], "released 0.0.0.0 0.0.0.0 0.0.0.0")
        log = self.log_since(mark)
        self.assertIn(f"DHCPACK({NET.lan}) {address} {TAP_MAC}", log)
        self.assertIn(f"DHCPRELEASE({NET.lan}) {address} {TAP_MAC}", log)

    def test_dns_answers_and_silence(self):
        mark = len(NET.log())
        lines = self.probe("static", OURS, MASK, ROUTER,
                           "dns", HOST, "norvix.test",
                           "dns", ROUTER, "ALIAS.test",      # a CNAME, asked in capitals
                           "dns", HOST, "missing.test",     # dnsmasq has no answer
                           "dns", HOST, "bad..name",        # cannot be encoded: never sent
                           "dns", SILENT, "peer.test",      # nobody there (no ARP answer)
                           "dns", REMOTE, "peer.test")      # a host via the router, no DNS server
        self.assertEqual(lines[1:], [
            "dns norvix.test " + HOST,
            "dns ALIAS.test " + ROUTER,
            "dns missing.test none",
            "dns bad..name none",
            "dns peer.test none",
            "dns peer.test none",
        ])
        log = self.log_since(mark)
        self.assertIn(f"query[A] norvix.test from {OURS}", log)
        self.assertIn(f"query[A] ALIAS.test from {OURS}", log)
        self.assertNotIn("bad..name", log)

    def test_ping_replies_and_timeouts(self):
        lines = self.probe("static", OURS, MASK, ROUTER,
                           "ping", HOST, "ping", REMOTE, "ping", SILENT, "ping", OURS,
                           "static", OURS, MASK,           # no gateway: no route off the subnet
                           "ping", REMOTE, "ping", ROUTER)
        self.assertEqual(lines[1:5], [
            f"ping {HOST} reply {HOST}",
            f"ping {REMOTE} reply {REMOTE}",
            f"ping {SILENT} timeout",
            f"ping {OURS} reply {OURS}",
        ])
        self.assertEqual(lines[6:], [f"ping {REMOTE} timeout", f"ping {ROUTER} reply {ROUTER}"])

    def test_arp_both_ways_while_idle(self):
        NET.run(["ip", "neigh", "flush", "dev", NET.lan], check=False)
        p = NET.popen([PROBE, NET.tap, "static", OURS, MASK, "idle", "6000", "ping", HOST],
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            self.assertTrue(p.stdout.readline().startswith("static ok"))
            # Linux asks for us and pings us while the stack only idles.
            ping = NET.run(["ping", "-c", "2", "-i", "0.2", "-W", "2", OURS], check=False)
            self.assertEqual(ping.returncode, 0, ping.stdout + ping.stderr)
            self.assertIn(f"lladdr {TAP_MAC}", NET.neighbour(OURS))
            rest, err = p.communicate(timeout=30)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual(rest.splitlines(), ["idle", f"ping {HOST} reply {HOST}"])


class SystemTest(unittest.TestCase):
    """The real system: its card answers ARP and ping while it waits for keys."""

    def test_neighbours_are_answered_at_the_login_prompt(self):
        import tempfile
        import norvix
        norvix.require_tools("mkfs.fat", "mcopy", "mmd")
        with tempfile.TemporaryDirectory() as tmp:
            disk = norvix.installed_disk(
                os.path.join(tmp, "disk.img"),
                network=f"interface=eth0\ndhcp=no\nipv4={OURS}\nsubnetmask={MASK}\ngateway={ROUTER}")
            NET.run(["ip", "neigh", "flush", "dev", NET.lan], check=False)
            p = NET.popen([norvix.binary(), "--headless", "--disk", disk, "--tap", NET.tap],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                # No keys yet: the system sits at the login prompt. ping's own
                # deadline covers the start-up.
                ping = NET.run(["ping", "-c", "2", "-i", "0.2", "-w", "30", OURS], check=False)
                neighbour = NET.neighbour(OURS)
                out, err = p.communicate(timeout=60)  # closes stdin: the keys run out
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
        self.assertEqual(ping.returncode, 0, ping.stdout + ping.stderr)
        self.assertIn(f"lladdr {TAP_MAC}", neighbour)
        self.assertEqual(p.returncode, norvix.KEYS_EXHAUSTED, err)
        self.assertIn(b"Username:", out)


if __name__ == "__main__":
    netns.require()
    PROBE = probe_binary()
    unittest.main()
