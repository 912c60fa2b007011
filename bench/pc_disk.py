#!/usr/bin/env python3
"""The PC's disk drivers on the same image: the IDE disk of QEMU's default
machine, by bus-master DMA and by programmed I/O (the kernel's "ide=pio",
as on a controller without the DMA engine), against the AHCI disk (DMA) of
a q35 machine.
The system copies a file with its own cp command; the time of each copy is
taken from the kernel's "wait" events (the copy's Enter goes in at one, the
next comes when the prompt is back), in real time, not QEMU's virtual time.
Both machines run the same kernel, the same file system driver and the same
keys, so only the disk path differs. Reports medians and each IDE time
over the AHCI time (the goal for DMA: at most 3).

    bench/pc_disk.py [--kernel build-pc/norvix.elf] [--mb 16] [--runs 5]
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
import common  # noqa: E402
import norvix  # noqa: E402
import pc  # noqa: E402


# (name, disk interface, kernel command line)
MACHINES = [("IDE DMA", "ide", None), ("IDE PIO", "ide", "ide=pio"), ("AHCI", "ahci", None)]


def copy_times(disk, interface, runs, append=None):
    """Seconds each of runs copies of big.bin took on that disk interface."""
    lines = []
    for i in range(runs):
        lines += [f"mkdir c{i}", f"cp big.bin>c{i}"]
    script = pc.parse_keys(norvix.login("john", "secret") + "".join(l + "\n" for l in lines))
    waits = []

    def on_event(line, qmp):
        if line == "wait":
            waits.append(time.perf_counter())

    status, _, events, screen, _ = pc.run(script, disk, disk_interface=interface, append=append, realtime=True,
                                          on_event=on_event, timeout=600)
    if status != pc.KEYS_EXHAUSTED:
        raise RuntimeError(f"the {interface} machine stopped early:\n" + "\n".join(screen))
    times = []
    enter = len(pc.parse_keys(norvix.login("john", "secret"))) - 1
    for line in lines:
        enter += len(pc.parse_keys(line)) + 1  # the index of this line's Enter
        if line.startswith("cp "):
            times.append(waits[enter + 1] - waits[enter])
    return times


def main():
    ap = argparse.ArgumentParser()
    common.add_kernel_option(ap)
    ap.add_argument("--mb", type=int, default=16)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    common.use_kernel(args.kernel)
    common.require(("qemu-system-i386", "mkfs.fat", "mcopy"))
    data = os.urandom(args.mb * 1024 * 1024)
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        template = norvix.installed_disk(os.path.join(tmp, "template.img"), homes=True, size_mb=128)
        norvix.mput(template, "\\usr\\john\\big.bin", data)
        for name, interface, append in MACHINES:
            disk = os.path.join(tmp, f"{interface}.img")
            shutil.copyfile(template, disk)  # the same image, fresh for each machine
            results[name] = copy_times(disk, interface, args.runs, append)
            for i in range(args.runs):
                if norvix.mtype(disk, f"\\usr\\john\\c{i}\\big.bin") != data:
                    sys.exit(f"copy {i} on {name} differs from the original")
    times = {name: statistics.median(results[name]) for name, _, _ in MACHINES}
    ahci = times["AHCI"]
    print(f"cp of a {args.mb} MB file (read and write), median of {args.runs}:")
    print(f"{'':10}{'seconds':>10}{'MB/s':>10}{'/AHCI':>10}")
    for name, _, _ in MACHINES:
        t = times[name]
        print(f"{name:10}{t:10.3f}{args.mb * 2 / t:10.1f}{t / ahci:10.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
