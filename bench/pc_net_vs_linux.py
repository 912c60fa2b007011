#!/usr/bin/env python3
"""The PC guest's network against Linux's, on the same private network
(tests/system/netns.py with a Linux client beside the TAP): the PC kernel
under QEMU with its PCnet card on the TAP, Linux in the client namespace on
the same bridge, both talking to the same dnsmasq and the same kernel.
Everything is timed from frames seen on the namespace's side (a packet
socket on the TAP and on the Linux client's veth), so both are measured
the same way, in real time:

- ping from the machine: from one echo request leaving the machine to the
  next (the reply, the machine noticing it, its next request); the system's
  ping sends its next request at once, Linux's `ping -f` too.
- DNS lookup from the machine: from the query leaving the machine to its
  next frame (the echo request to the address it learnt), for the system's
  `ping norvix.test` and Linux's `ping -c1 norvix.test`.
- ping to the machine: the namespace host's ping to the PC waiting at its
  login prompt, and to the Linux client.

Reports medians and the ratio PC/Linux. Needs root, QEMU and dnsmasq.

    bench/pc_net_vs_linux.py [--kernel build-pc/norvix.elf] [--runs 5]
"""
import argparse
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
import common  # noqa: E402
import netns  # noqa: E402
import norvix  # noqa: E402
import pc  # noqa: E402

OURS = "192.0.2.10"
LINUX = "192.0.2.20"

# Runs in the namespace: one line per IPv4 frame out of a client,
# "<interface> <seconds> <kind>" with kind "echo", "dns" or "ip".
SNIFFER = r"""
import select, socket, struct, sys, time
socks = {}
for name in sys.argv[1:]:
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    s.bind((name, 0))
    socks[s] = name
print("ready", flush=True)
while True:
    for s in select.select(list(socks), [], [])[0]:
        frame, where = s.recvfrom(2048)
        now = time.perf_counter()
        if where[2] == socket.PACKET_OUTGOING or len(frame) < 34 or frame[12:14] != b"\x08\x00":
            continue  # only what the client behind this interface sent
        protocol = frame[23]
        ihl = (frame[14] & 15) * 4
        if protocol == 1 and frame[14 + ihl] == 8:
            kind = "echo"
        elif protocol == 17 and struct.unpack("!H", frame[14 + ihl + 2:14 + ihl + 4])[0] == 53:
            kind = "dns"
        else:
            kind = "ip"
        print(socks[s], "%.6f" % now, kind, flush=True)
"""


class Sniffer:
    def __init__(self, net, interfaces):
        self.proc = net.popen(["python3", "-c", SNIFFER] + interfaces, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the packet sniffer did not start")
        self.frames = []
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            name, t, kind = line.split()
            self.frames.append((name, float(t), kind))

    def mark(self):
        time.sleep(0.2)  # frames in flight reach the list
        return len(self.frames)

    def since(self, mark, interface):
        time.sleep(0.2)  # the last frames reach the list
        return [(t, kind) for name, t, kind in self.frames[mark:] if name == interface]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def echo_gaps(frames):
    """Milliseconds from each echo request to the next, within one ping
    command. Between two of the PC's commands lie the statistics and the
    typing of the next command (a key takes tens of milliseconds)."""
    echoes = [t for t, kind in frames if kind == "echo"]
    return [(b - a) * 1000 for a, b in zip(echoes, echoes[1:]) if b - a < 0.2]


def lookup_times(frames):
    """Milliseconds from each burst's first DNS query to the next frame that
    is not one."""
    times, start = [], None
    for t, kind in frames:
        if kind == "dns":
            start = start if start is not None else t
        elif start is not None:
            times.append((t - start) * 1000)
            start = None
    return times


def host_pings(net, address, count):
    out = net.run(["ping", "-c", str(count), "-i", "0.05", address], check=True).stdout
    return [float(m) for m in re.findall(r"time=([\d.]+) ms", out)]


def main():
    ap = argparse.ArgumentParser()
    common.add_kernel_option(ap)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    common.use_kernel(args.kernel)
    common.require(("qemu-system-i386", "ping", "dnsmasq", "mkfs.fat", "mcopy"), root=True)
    results = {}
    with netns.Network(linux_client=True) as net, tempfile.TemporaryDirectory() as tmp:
        client = net.client_prefix()
        subprocess.run(client + ["ip", "addr", "add", f"{LINUX}/24", "dev", "vc0"], check=True)
        subprocess.run(client + ["ip", "route", "add", "default", "via", netns.HOST], check=True)
        # The Linux client's resolver: the namespace host, as the PC's
        # gateway is (`ip netns exec` takes /etc/netns/<name>/resolv.conf).
        etc = f"/etc/netns/{net.client_name}"
        os.makedirs(etc, exist_ok=True)
        with open(os.path.join(etc, "resolv.conf"), "w") as f:
            f.write(f"nameserver {netns.HOST}\noptions attempts:1\n")
        sniffer = Sniffer(net, [net.tap, "vs0"])
        try:
            disk = norvix.installed_disk(
                os.path.join(tmp, "disk.img"), dns="",
                network=f"interface=eth0\ndhcp=no\nipv4={OURS}\nsubnetmask={netns.MASK}\ngateway={netns.HOST}")
            to_pc = []

            def at_login(line, qmp):
                if line == "wait" and not to_pc:
                    to_pc.extend(host_pings(net, OURS, 10 * args.runs + 1)[1:])

            commands = [f"ping {netns.HOST}"] * args.runs + ["ping norvix.test"] * args.runs
            mark = sniffer.mark()
            status, _, _, screen, _ = pc.run(norvix.login("john", "secret") + "".join(c + "\n" for c in commands),
                                             disk, tap=net.tap, netns=net.name, on_event=at_login, timeout=600)
            if status != pc.KEYS_EXHAUSTED:
                sys.exit("the PC stopped early:\n" + "\n".join(screen))
            ours = sniffer.since(mark, net.tap)

            to_linux = host_pings(net, LINUX, 10 * args.runs + 1)[1:]
            # Each Linux command on its own: a new process starts within
            # milliseconds, which must not count as a round trip.
            linux_gaps, linux_lookups = [], []
            for _ in range(args.runs):
                mark = sniffer.mark()
                subprocess.run(client + ["ping", "-f", "-c", "4", netns.HOST], check=True, capture_output=True)
                linux_gaps += echo_gaps(sniffer.since(mark, "vs0"))
            for _ in range(args.runs):
                mark = sniffer.mark()
                subprocess.run(client + ["ping", "-c", "1", "norvix.test"], check=True, capture_output=True)
                linux_lookups += lookup_times(sniffer.since(mark, "vs0"))
        finally:
            sniffer.stop()
            shutil.rmtree(etc, ignore_errors=True)
    results["ping from the machine (ms)"] = (echo_gaps(ours), linux_gaps)
    # The PC's lookups are the ping by name; its pings by address ask nobody.
    results["DNS lookup from it (ms)"] = (lookup_times(ours), linux_lookups)
    results["ping to the machine (ms)"] = (to_pc, to_linux)

    print(f"{'':30}{'PC':>10}{'Linux':>10}{'PC/Linux':>10}   samples")
    for name, (a, b) in results.items():
        if not a or not b:
            sys.exit(f"{name}: no samples (PC {len(a)}, Linux {len(b)})")
        ma, mb = statistics.median(a), statistics.median(b)
        print(f"{name:30}{ma:10.3f}{mb:10.3f}{ma / mb:10.2f}   {len(a)}/{len(b)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
