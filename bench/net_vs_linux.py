#!/usr/bin/env python3
"""Our IPv4 stack against Linux's, on the same private network
(tests/system/netns.py with a Linux client beside the TAP on one bridge;
nothing leaves the namespaces the bench makes). Each row times both sides
the same way:

- DHCP lease, DNS lookup: one client process from start to answer (net_probe
  vs busybox udhcpc, vs dig), against the same dnsmasq.
- ping as a client: K back-to-back echoes to the namespace host in one
  process (net_probe vs ping -f), timed from outside by this program's
  clock; the per-echo cost is (time of K - time of 1) / (K - 1), so process
  start and the first ARP drop out. (The probe's own figure is not used: it
  polls the card, and the kernel answers within the send itself, so it saw
  the reply already queued.)
- ping to the machine at its prompt: the hosted machine (build/norvix, in a
  pseudo-terminal, signed in, waiting at the shell prompt with the TAP as its
  card) and the Linux kernel of the namespace host, both pinged by the same
  Linux client with the same ping; ping's own round-trip times.

Reports medians (and the worst echo) and the ratio ours / Linux. Needs root.

    bench/net_vs_linux.py [--probe build/net_probe] [--norvix build/norvix] [--runs 7]
"""
import argparse
import fcntl
import os
import pty
import re
import select
import tempfile
import statistics
import struct
import subprocess
import sys
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
import common  # noqa: E402
import netns  # noqa: E402
import norvix  # noqa: E402

OURS = "192.0.2.10"
LINUX = "192.0.2.20"
MACHINE = "192.0.2.30"  # the hosted machine at its prompt
PROMPT = b"john@norvix:\\usr\\john\\$"


def wall(cmd):
    start = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    elapsed = (time.perf_counter() - start) * 1000
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed: {r.stdout}{r.stderr}")
    return elapsed, r.stdout


def per_echo(command, count):
    """Milliseconds one echo adds to a process that sends `count` of them
    back to back: (time of count - time of one) / (count - 1)."""
    return (wall(command(count))[0] - wall(command(1))[0]) / (count - 1)


def read_until(fd, marker, timeout=60):
    data = bytearray()
    deadline = time.monotonic() + timeout
    while data.find(marker) < 0:
        left = deadline - time.monotonic()
        if left <= 0:
            raise RuntimeError(f"the machine never showed {marker!r}: {bytes(data[-300:])!r}")
        if select.select([fd], [], [], left)[0]:
            try:
                chunk = os.read(fd, 1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                raise RuntimeError(f"the machine ended before {marker!r}")
            data += chunk
    return bytes(data)


def machine_at_prompt(net, binary, tmp):
    """The hosted machine signed in at its shell prompt, its card on the
    namespace's TAP; returns (pid, pseudo-terminal)."""
    disk = norvix.installed_disk(os.path.join(tmp, "disk.img"), network=(
        f"interface=eth0\ndhcp=no\nipv4={MACHINE}\nsubnetmask={netns.MASK}\ngateway={netns.ROUTER}"))
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        argv = net.exec_prefix() + [binary, "--disk", disk, "--tap", net.tap]
        try:
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    read_until(fd, b"Username:")
    os.write(fd, b"john\r")
    read_until(fd, b"Password:")
    os.write(fd, b"secret\r")
    read_until(fd, PROMPT)
    return pid, fd


def ping_times(prefix, target, count, interval):
    out = subprocess.run(prefix + ["ping", "-c", str(count), "-i", str(interval), target], capture_output=True,
                         text=True, check=True).stdout
    return [float(m) for m in re.findall(r"time=([\d.]+) ms", out)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", default=os.path.join(HERE, "..", "build", "net_probe"))
    ap.add_argument("--norvix", default=os.path.join(HERE, "..", "build", "norvix"))
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    common.require(("busybox", "dig", "ping", "dnsmasq"), root=True)
    probe = os.path.abspath(args.probe)
    machine = os.path.abspath(args.norvix)

    with netns.Network(linux_client=True) as net:
        ours = net.exec_prefix() + [probe, net.tap]
        linux = net.client_prefix()
        udhcpc = linux + ["busybox", "udhcpc", "-i", "vc0", "-n", "-q", "-f", "-s", "/bin/true"]
        # First leases cost dnsmasq's address-in-use check; warm both up.
        wall(ours + ["dhcp"])
        wall(udhcpc)
        results = []

        # A whole DHCP exchange, each as one client process from start to lease.
        our_dhcp = [wall(ours + ["dhcp"])[0] for _ in range(args.runs)]
        linux_dhcp = [wall(udhcpc)[0] for _ in range(args.runs)]
        results.append(("DHCP lease (process, ms)", our_dhcp, linux_dhcp))

        subprocess.run(linux + ["ip", "addr", "add", f"{LINUX}/24", "dev", "vc0"], check=True)
        # One lookup per process, first contact included (ARP, then the query).
        static = ["static", OURS, netns.MASK, netns.ROUTER]
        our_dns = [wall(ours + static + ["dns", netns.HOST, "norvix.test"])[0] for _ in range(args.runs)]
        dig = linux + ["dig", f"@{netns.HOST}", "norvix.test", "+short", "+tries=1", "+time=1"]
        linux_dns = [wall(dig)[0] for _ in range(args.runs)]
        results.append(("DNS lookup (process, ms)", our_dns, linux_dns))

        # Back-to-back echoes, each side one process timed from outside.
        count = 200
        ours_ping = lambda k: ours + static + ["ping", netns.HOST] * k  # noqa: E731
        linux_ping = lambda k: linux + ["ping", "-q", "-f", "-c", str(k), netns.HOST]  # noqa: E731
        our_rtt, linux_rtt = [], []
        for _ in range(args.runs):
            our_rtt.append(per_echo(ours_ping, count))
            linux_rtt.append(per_echo(linux_ping, count))
        results.append(("ping as a client (ms/echo)", our_rtt, linux_rtt))

        # The machine at its prompt against the Linux kernel, pinged alike
        # from the client (the interval is not a multiple of any poll period).
        with tempfile.TemporaryDirectory() as tmp:
            pid, fd = machine_at_prompt(net, machine, tmp)
            try:
                pings = max(args.runs, 10) * 5
                ping_times(linux, MACHINE, 2, 0.2)  # neighbours known on both sides
                ping_times(linux, netns.HOST, 2, 0.2)
                at_prompt = ping_times(linux, MACHINE, pings, 0.023)
                kernel = ping_times(linux, netns.HOST, pings, 0.023)
                if len(at_prompt) != pings or len(kernel) != pings:
                    sys.exit(f"lost pings: machine {len(at_prompt)}, Linux {len(kernel)} of {pings}")
                results.append(("ping the hosted machine at its prompt (ms)", at_prompt, kernel))
            finally:
                os.write(fd, b"shutdown\ry\r")
                time.sleep(0.5)
                try:
                    os.kill(pid, 15)
                except ProcessLookupError:
                    pass
                os.waitpid(pid, 0)

    print("each side pays: DHCP, DNS: a whole client process; ping as a client: one echo sent, answered and")
    print("received, each side waiting its own way; at the prompt: one echo from the same Linux ping, answered")
    print("by the machine waiting for a key, or by the kernel")
    print(f"{'':44}{'ours':>10}{'Linux':>10}{'ours/Linux':>12}{'worst ours':>12}{'worst Linux':>12}")
    for name, a, b in results:
        ma, mb = statistics.median(a), statistics.median(b)
        print(f"{name:44}{ma:10.3f}{mb:10.3f}{ma / mb:12.2f}{max(a):12.3f}{max(b):12.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
