#!/usr/bin/env python3
"""A ping to the machine while it waits at its login prompt, on both
machines, against Linux on the same bridge (tests/system/netns.py with a
Linux client beside the TAP): the namespace host pings the hosted machine
(bench's own build, headless, on the TAP), the PC kernel under QEMU (TCG,
its PCnet card on the TAP) and the Linux client, the same way (ping -i 0.05,
its own round-trip times), taking turns. The first reply of each series is
left out: it carries the ARP exchange.

Reports the median and the largest round trip of each, and the ratio of the
medians to Linux's. Needs root, QEMU and dnsmasq.

    bench/ping_to_machine.py [--norvix build/norvix] [--kernel build-pc/norvix.elf]
                             [--count 40] [--runs 3]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
import common  # noqa: E402
import netns  # noqa: E402
import norvix  # noqa: E402
import pc  # noqa: E402

OURS = "192.0.2.10"
LINUX = "192.0.2.20"


def pings(net, address, count):
    out = net.run(["ping", "-c", str(count + 1), "-i", "0.05", "-W", "2", address], check=False).stdout
    times = [float(m) for m in re.findall(r"time=([\d.]+) ms", out)]
    if len(times) < count:
        raise RuntimeError(f"{address} answered {len(times)} of {count + 1} pings:\n{out}")
    return times[1:]


def wait_for_answer(net, address, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if net.run(["ping", "-c", "1", "-W", "1", address], check=False).returncode == 0:
            return
    raise RuntimeError(f"{address} never answered")


def hosted(net, binary, disk, count):
    # No keys yet: the machine waits at its login prompt until its standard
    # input closes.
    p = net.popen([binary, "--headless", "--disk", disk, "--tap", net.tap],
                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_answer(net, OURS)
        return pings(net, OURS, count)
    finally:
        p.stdin.close()
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def on_pc(net, disk, count):
    got = []

    def at_login(line, qmp):
        if line == "wait" and not got:
            wait_for_answer(net, OURS)
            got.append(pings(net, OURS, count))

    status, _, _, screen, _ = pc.run("", disk, tap=net.tap, netns=net.name, on_event=at_login, timeout=300)
    if status != pc.KEYS_EXHAUSTED or not got:
        raise RuntimeError("the PC did not reach its login prompt:\n" + "\n".join(screen))
    return got[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--norvix", default=os.path.join(HERE, "..", "build", "norvix"))
    common.add_kernel_option(ap)
    ap.add_argument("--count", type=int, default=40)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    common.use_kernel(args.kernel)
    common.require(("qemu-system-i386", "ping", "dnsmasq", "mkfs.fat", "mcopy"), root=True)
    samples = {"hosted": [], "PC": [], "Linux": []}
    with netns.Network(linux_client=True) as net, tempfile.TemporaryDirectory() as tmp:
        client = net.client_prefix()
        subprocess.run(client + ["ip", "addr", "add", f"{LINUX}/24", "dev", "vc0"], check=True)
        disk = norvix.installed_disk(
            os.path.join(tmp, "disk.img"),
            network=f"interface=eth0\ndhcp=no\nipv4={OURS}\nsubnetmask={netns.MASK}\ngateway={netns.HOST}")
        for _ in range(args.runs):
            samples["hosted"] += hosted(net, os.path.abspath(args.norvix), disk, args.count)
            samples["Linux"] += pings(net, LINUX, args.count)
            samples["PC"] += on_pc(net, disk, args.count)
            samples["Linux"] += pings(net, LINUX, args.count)
    linux = statistics.median(samples["Linux"])
    print("ping from the namespace host to the machine at its login prompt (ms)")
    print(f"{'':24}{'median':>10}{'max':>10}{'/ Linux':>10}   samples")
    for name in ("hosted", "PC", "Linux"):
        s = samples[name]
        m = statistics.median(s)
        print(f"{name:24}{m:10.3f}{max(s):10.3f}{m / linux:10.2f}   {len(s)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
