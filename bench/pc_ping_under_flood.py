#!/usr/bin/env python3
"""Echo replies the PC guest gets while a flood of datagrams it does not want
comes in: for each rate, the PC kernel boots under QEMU with its PCnet card
on the private network's TAP (tests/system/netns.py), the namespace host
sends 512-byte UDP datagrams to a closed port of the machine at that rate
(paced by the clock, from the login prompt on), and the machine signs in and
pings another address of that host a few times, each a first ping after a
busy spell (the sign-in, a screen drawn).

For each rate it prints the datagrams the link really handed to QEMU a
second (the TAP's count on the namespace's side), those the TAP dropped
because QEMU did not read them in time (where QEMU saturates), and the echo
replies received of those asked for. Needs root, QEMU and dnsmasq.

    bench/pc_ping_under_flood.py [--kernel build-pc/norvix.elf]
                                 [--rates 0,2000,5000,10000,20000,50000,100000]
                                 [--pings 3]
"""
import argparse
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
import common  # noqa: E402
import netns  # noqa: E402
import norvix  # noqa: E402
import pc  # noqa: E402
import test_net  # noqa: E402  (its load generator)


def tap_counts(net):
    """What the TAP has handed to QEMU so far, and what it dropped."""
    counts = []
    for name in ("tx_packets", "tx_dropped"):
        r = net.run(["cat", f"/sys/class/net/{net.tap}/statistics/{name}"])
        counts.append(int(r.stdout))
    return counts


def one_rate(net, disk, rate, pings):
    keys = norvix.login("john", "secret") + f"ping {netns.ROUTER}\n" * pings
    last_wait = len(pc.parse_keys(keys))
    load = test_net.SteadyLoad(rate=rate, seconds=600) if rate else None
    marks, waits = {}, []

    def on_event(line, qmp):
        if line != "wait":
            return
        waits.append(line)
        if len(waits) == 1:
            if load:
                load.start()
                time.sleep(1.0)  # the stream settles before it is measured
            marks["start"] = (time.monotonic(), tap_counts(net))
        elif len(waits) == last_wait + 1:
            marks["end"] = (time.monotonic(), tap_counts(net))

    try:
        r = norvix.run_pc(keys, disk, tap=net.tap, netns=net.name, on_event=on_event, timeout=600)
    finally:
        if load and load.proc:
            load.stop()
    if r.status != norvix.KEYS_EXHAUSTED or "end" not in marks:
        sys.exit(f"the PC stopped early at {rate}/s:\n" + "\n".join(r.screen))
    (t0, (sent0, dropped0)), (t1, (sent1, dropped1)) = marks["start"], marks["end"]
    replies = sum(1 for row in r.rows if row.startswith(f"Reply from {netns.ROUTER}:"))
    return (sent1 - sent0) / (t1 - t0), (dropped1 - dropped0) / (t1 - t0), replies, 4 * pings


def main():
    ap = argparse.ArgumentParser()
    common.add_kernel_option(ap)
    ap.add_argument("--rates", default="0,2000,5000,10000,20000,50000,100000")
    ap.add_argument("--pings", type=int, default=3)
    args = ap.parse_args()
    common.use_kernel(args.kernel)
    common.require(("qemu-system-i386", "dnsmasq", "mkfs.fat", "mcopy"), root=True)
    rates = [int(x) for x in args.rates.split(",")]
    print(f"{'asked /s':>10}{'to QEMU /s':>12}{'TAP drops /s':>14}{'replies':>12}")
    with netns.Network() as net, tempfile.TemporaryDirectory() as tmp:
        test_net.NET = net
        for rate in rates:
            disk = norvix.installed_disk(
                os.path.join(tmp, f"disk{rate}.img"),
                network=f"interface=eth0\ndhcp=no\nipv4={test_net.OURS}\nsubnetmask={netns.MASK}\n"
                        f"gateway={netns.ROUTER}")
            delivered, dropped, replies, asked = one_rate(net, disk, rate, args.pings)
            print(f"{rate:>10}{delivered:>12.0f}{dropped:>14.0f}{replies:>8} of {asked}", flush=True)
            os.remove(disk)
    return 0


if __name__ == "__main__":
    sys.exit(main())
