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


@unittest.skipIf(os.environ.get("NORVIX_MACHINE") == "pc", "the stack in-process: the hosted build's own")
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
        # The stack idles until its standard input ends (or a deadline that
        # only a hang reaches).
        p = NET.popen([PROBE, NET.tap, "static", OURS, MASK, "idle", "300000", "ping", HOST],
                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            self.assertTrue(p.stdout.readline().startswith("static ok"))
            # Linux asks for us and pings us while the stack only idles.
            ping = NET.run(["ping", "-c", "2", "-i", "0.2", "-w", "30", OURS], check=False)
            self.assertEqual(ping.returncode, 0, ping.stdout + ping.stderr)
            self.assertIn(f"lladdr {TAP_MAC}", NET.neighbour(OURS))
            rest, err = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual(rest.splitlines(), ["idle", f"ping {HOST} reply {HOST}"])


def _udp_frames_code(payload_size):
    """Python that opens a raw socket on the namespace's side of the link as
    s and builds frame: a UDP datagram of payload_size bytes from the host to
    a port nobody listens on, addressed to the system's MAC and address."""
    return f"""
import socket, struct, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(({NET.lan!r}, 0))
src = bytes.fromhex(open("/sys/class/net/{NET.lan}/address").read().strip().replace(":", ""))
dst = bytes.fromhex({TAP_MAC.replace(":", "")!r})
payload = bytes({payload_size})
udp = struct.pack("!HHHH", 40000, 9, 8 + len(payload), 0) + payload
ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                 socket.inet_aton({HOST!r}), socket.inet_aton({OURS!r}))
words = struct.unpack("!10H", ip)
total = sum(words)
while total >> 16:
    total = (total & 0xFFFF) + (total >> 16)
ip = ip[:10] + struct.pack("!H", ~total & 0xFFFF) + ip[12:]
frame = dst + src + b"\\x08\\x00" + ip + udp
"""


def storm(count=20000):
    """Floods the system's card from the namespace: count UDP datagrams to a
    port nobody listens on, addressed to its MAC and address, as fast as the
    host can write them (a full queue is waited out, however long the host
    takes). Returns how many went out."""
    code = _udp_frames_code(1000) + f"""
sent = 0
while sent < {count}:
    try:
        s.send(frame)
        sent += 1
    except OSError:
        time.sleep(0.001)
print(sent)
"""
    r = NET.run(["python3", "-c", code], timeout=600)
    return int(r.stdout.strip())


class SteadyLoad:
    """A steady stream of 512-byte UDP datagrams to a closed port of the
    system, rate a second in small bursts on the clock's schedule, from
    start() until stop() (and never longer than seconds). stop() returns
    how many went out."""

    def __init__(self, rate=2000, seconds=120):
        self.rate, self.seconds, self.proc = rate, seconds, None

    @staticmethod
    def delivered():
        """Frames the link has handed to the system's card so far: the TAP
        interface's count on the namespace's side."""
        r = NET.run(["cat", f"/sys/class/net/{NET.tap}/statistics/tx_packets"])
        return int(r.stdout)

    def wait_delivered(self, count, deadline=120):
        """Waits until the link has handed count frames to the system, however
        slowly a busy host lets the generator send them; returns the count
        then. Fails only on a generator that died or hung."""
        end = time.monotonic() + deadline
        while (now := self.delivered()) < count:
            if self.proc.poll() is not None:
                raise AssertionError(f"the load ended after {now} of {count} frames")
            if time.monotonic() > end:
                raise AssertionError(f"the load delivered {now} of {count} frames in {deadline} s")
            time.sleep(0.05)
        return now

    def start(self):
        code = _udp_frames_code(512) + f"""
import signal, sys
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
sent, burst = 0, 8
start = due = time.monotonic()
try:
    while time.monotonic() - start < {self.seconds}:
        time.sleep(max(0.0, due - time.monotonic()))
        for _ in range(burst):
            try:
                s.send(frame)
            except OSError:
                pass
            sent += 1
        # On the clock's schedule: a burst the host held up goes at once,
        # and the next one a burst's time later; what was late is not made
        # up by a faster stream.
        due = max(due + burst / {self.rate}, time.monotonic())
finally:
    print(sent, flush=True)
"""
        self.proc = NET.popen(["python3", "-c", code], stdout=subprocess.PIPE, text=True)
        return self

    def stop(self):
        self.proc.terminate()
        out, _ = self.proc.communicate(timeout=30)
        return int(out.strip() or 0)


def ping_from_host(count=2):
    return NET.run(["ping", "-c", str(count), "-i", "0.2", "-w", "30", OURS], check=False)


def while_at_login(disk, keys, action):
    """Starts the system on the namespace's TAP, runs action() while it waits
    at its first prompt with no key typed, then types keys. Returns the result."""
    import norvix
    if norvix.on_pc():
        import pc
        done = []

        def on_event(line, qmp):
            if line == "wait" and not done:
                done.append(True)
                action()

        return norvix.run_pc(keys, disk, tap=NET.tap, netns=NET.name, on_event=on_event)
    p = NET.popen([norvix.binary(), "--headless", "--disk", disk, "--tap", NET.tap],
                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # No keys yet: the system sits at the login prompt. The action's
        # first ping has a deadline that covers the start-up.
        action()
        out, err = p.communicate(keys.encode("latin-1"), timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    return norvix.Result(p.returncode, out.decode("latin-1"), err.decode("latin-1"), False)


class SystemTest(unittest.TestCase):
    """The real system: its card answers ARP and ping while it waits for
    keys, and keeps working through a flood of frames."""

    def test_neighbours_answered_at_the_login_prompt_and_a_frame_storm_survived(self):
        import tempfile
        import norvix
        norvix.require_tools("mkfs.fat", "mcopy", "mmd")
        seen = {}

        def at_login():
            NET.run(["ip", "neigh", "flush", "dev", NET.lan], check=False)
            seen["ping"] = ping_from_host()
            seen["neighbour"] = NET.neighbour(OURS)
            seen["sent"] = storm()
            # The ring still works: through the flood, the system answers
            # the host's pings again.
            seen["after"] = ping_from_host(3)

        with tempfile.TemporaryDirectory() as tmp:
            disk = norvix.installed_disk(
                os.path.join(tmp, "disk.img"),
                network=f"interface=eth0\ndhcp=no\nipv4={OURS}\nsubnetmask={MASK}\ngateway={ROUTER}")
            r = while_at_login(disk, norvix.login("john", "secret") + f"ping {HOST}\n", at_login)
        ping = seen["ping"]
        self.assertEqual(ping.returncode, 0, ping.stdout + ping.stderr)
        self.assertIn(f"lladdr {TAP_MAC}", seen["neighbour"])
        self.assertEqual(seen["sent"], 20000)
        after = seen["after"]
        self.assertEqual(after.returncode, 0, after.stdout + after.stderr)
        # And it still takes keys: signed in, it pings the host.
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertIn("Username: john", r.rows, r)
        self.assertIn("    Packets: Sent = 4, Received = 4, Failed = 0 (100% success),", r.rows, r)

    def test_ping_from_the_prompt_gets_every_reply_under_a_steady_load(self):
        # Two thousand datagrams a second arrive for a closed port from
        # before the sign-in on: the busy sign-in must not leave the card's
        # ring full, and the frames nobody wants must not crowd out the
        # ARP answer and the echo replies of the first ping to another
        # address of that host. The keys go once the link has really
        # handed the system a thousand of them, however busy the host.
        import tempfile
        import norvix
        norvix.require_tools("mkfs.fat", "mcopy", "mmd")
        load = SteadyLoad(rate=2000)
        seen = {}

        def at_login():
            before = load.delivered()
            load.start()
            seen["flowing"] = load.wait_delivered(before + 1000) - before

        with tempfile.TemporaryDirectory() as tmp:
            disk = norvix.installed_disk(
                os.path.join(tmp, "disk.img"),
                network=f"interface=eth0\ndhcp=no\nipv4={OURS}\nsubnetmask={MASK}\ngateway={ROUTER}")
            try:
                r = while_at_login(disk, norvix.login("john", "secret") + f"ping {ROUTER}\n", at_login)
            finally:
                if load.proc:
                    load.stop()
        self.assertGreaterEqual(seen["flowing"], 1000)
        self.assertEqual(r.status, norvix.KEYS_EXHAUSTED, r)
        self.assertIn("    Packets: Sent = 4, Received = 4, Failed = 0 (100% success),", r.rows, r)

    @unittest.skipUnless(os.environ.get("NORVIX_MACHINE") == "pc", "the PC's card driver")
    def test_card_stopped_or_ring_out_of_step_is_restarted(self):
        # The card stopped behind the driver's back, or the driver a receive
        # slot ahead of the card: the next poll notices, resets the card and
        # starts it afresh, and neighbours get their answers.
        import tempfile
        import norvix
        for fault, event in (("stop", "pcnet restart stopped"), ("step", "pcnet restart receive ring out of step")):
            with self.subTest(fault=fault), tempfile.TemporaryDirectory() as tmp:
                disk = norvix.installed_disk(
                    os.path.join(tmp, "disk.img"),
                    network=f"interface=eth0\ndhcp=no\nipv4={OURS}\nsubnetmask={MASK}\ngateway=")
                seen = {}

                def on_event(line, qmp):
                    if line == "wait" and not seen:
                        seen["ping"] = ping_from_host()

                r = norvix.run_pc("", disk, tap=NET.tap, netns=NET.name, append=f"netfault={fault}",
                                  on_event=on_event)
                self.assertEqual(seen["ping"].returncode, 0, seen["ping"].stdout + str(r.events))
                self.assertEqual(r.events.count(event), 1, r.events)
                self.assertNotIn("pcnet restart failed", r.events)


if __name__ == "__main__":
    netns.require()
    if os.environ.get("NORVIX_MACHINE") != "pc":
        PROBE = probe_binary()
    unittest.main()
