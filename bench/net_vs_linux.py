#!/usr/bin/env python3
"""Our IPv4 stack against Linux's own clients, on the same private network
(tests/system/netns.py with a Linux client beside the TAP): a DHCP lease
(net_probe vs busybox udhcpc), a DNS lookup (net_probe vs dig) and ping round
trips (net_probe vs ping) against the same dnsmasq and the same kernel.
Reports medians and the ratio ours/Linux from one run. Needs root.

    bench/net_vs_linux.py [--probe build/net_probe] [--runs 7]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
import netns  # noqa: E402

OURS = "192.0.2.10"
LINUX = "192.0.2.20"


def wall(cmd):
    start = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    elapsed = (time.perf_counter() - start) * 1000
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed: {r.stdout}{r.stderr}")
    return elapsed, r.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", default=os.path.join(HERE, "..", "build", "net_probe"))
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root (network namespaces)")
    for tool in ("busybox", "dig", "ping", "dnsmasq"):
        if shutil.which(tool) is None:
            sys.exit(f"needs {tool}")
    probe = os.path.abspath(args.probe)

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

        # Round trips once the neighbour is known: the first one is dropped.
        count = max(args.runs, 10) + 1
        env = dict(os.environ, NET_PROBE_TIMES="1")
        out = subprocess.run(ours + static + ["ping", netns.HOST] * count, capture_output=True, text=True,
                             env=env, check=True).stdout
        our_rtt = [int(m) / 1000 for m in re.findall(r"^ping \S+ reply \S+ us=(\d+)$", out, re.M)][1:]
        out = subprocess.run(linux + ["ping", "-c", str(count), "-i", "0.01", netns.HOST], capture_output=True,
                             text=True, check=True).stdout
        linux_rtt = [float(m) for m in re.findall(r"time=([\d.]+) ms", out)][1:]
        if len(our_rtt) != count - 1 or len(linux_rtt) != count - 1:
            sys.exit(f"lost pings: ours {len(our_rtt)}, linux {len(linux_rtt)} of {count - 1}")
        results.append(("ping round trip (ms)", our_rtt, linux_rtt))

    print(f"{'':28}{'ours':>10}{'Linux':>10}{'ours/Linux':>12}")
    for name, a, b in results:
        ma, mb = statistics.median(a), statistics.median(b)
        print(f"{name:28}{ma:10.3f}{mb:10.3f}{ma / mb:12.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
