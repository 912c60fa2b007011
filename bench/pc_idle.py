#!/usr/bin/env python3
"""The PC at rest: how much of a host core QEMU spends while the system waits
at its login prompt, against a guest that only halts with its timer at
100 Hz (bench/halt_guest.S), on the same QEMU command line: the same memory,
disk, PCnet card on QEMU's user-mode network (as the run command has it),
display and serial ports, QEMU's emulation (TCG) in real time.

QEMU's CPU time (user and system, from /proc/<pid>/stat) is read over a
fixed stretch of wall time, after a settling second; the two guests take
turns, and the medians are compared.

    bench/pc_idle.py [--kernel build-pc/norvix.elf] [--seconds 10] [--runs 3]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
import common  # noqa: E402
import norvix  # noqa: E402
import pc  # noqa: E402

NIC = ["-nic", "user,model=pcnet"]
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def share_of_a_core(pid, seconds):
    time.sleep(1.0)  # the wait has begun: let it settle
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    c1, t1 = cpu_seconds(pid), time.monotonic()
    return 100.0 * (c1 - c0) / (t1 - t0)


def our_qemu():
    """The QEMU that pc.run started: this process's child."""
    me = str(os.getpid())
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        if text.rsplit(")", 1)[1].split()[1] == me and name.startswith("qemu-system"):
            return int(entry)
    raise RuntimeError("QEMU's process not found")


def norvix_idle(disk, seconds):
    seen = []

    def at_prompt(line, qmp):
        if line == "wait" and not seen:
            seen.append(share_of_a_core(our_qemu(), seconds))

    status, _, _, screen, _ = pc.run("", disk, nic=NIC, on_event=at_prompt, timeout=300)
    if status != pc.KEYS_EXHAUSTED or not seen:
        sys.exit("the PC did not reach its login prompt:\n" + "\n".join(screen))
    return seen[0]


def halting_guest_idle(guest, disk, seconds, tmp):
    # pc.run's command line with the halting guest as the kernel.
    args = ["qemu-system-i386", "-kernel", guest, "-m", "256"] + pc.disk_args(disk, "ide") + [
        "-display", "none", "-nodefaults", "-vga", "std", "-no-user-config",
        "-serial", f"file:{tmp}/com1", "-serial", f"file:{tmp}/com2",
        "-rtc", "base=2024-01-01T12:00:00,clock=vm", "-accel", "tcg"] + NIC
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        time.sleep(1.0)  # booted: the guest halts from its first microseconds
        if proc.poll() is not None:
            sys.exit("the halting guest did not run: " + proc.stderr.read().decode(errors="replace"))
        return share_of_a_core(proc.pid, seconds)
    finally:
        proc.kill()
        proc.wait()


def main():
    ap = argparse.ArgumentParser()
    common.add_kernel_option(ap)
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    common.use_kernel(args.kernel)
    common.require(("qemu-system-i386", "gcc", "mkfs.fat", "mcopy"))
    with tempfile.TemporaryDirectory() as tmp:
        guest = os.path.join(tmp, "halt.elf")
        subprocess.run(["gcc", "-m32", "-nostdlib", "-static", "-no-pie", "-Wl,-Ttext=0x100000",
                        "-Wl,--build-id=none", "-I", os.path.join(HERE, ".."), "-o", guest,
                        os.path.join(HERE, "halt_guest.S")], check=True)
        disk = norvix.installed_disk(os.path.join(tmp, "disk.img"))
        ours, peer = [], []
        for _ in range(args.runs):
            ours.append(norvix_idle(disk, args.seconds))
            peer.append(halting_guest_idle(guest, disk, args.seconds, tmp))
    a, b = statistics.median(ours), statistics.median(peer)
    print(f"QEMU's CPU over {args.seconds:g} s of wall time, median of {args.runs} (% of one host core)")
    print(f"{'':44}{'NorvixOS':>10}{'halt@100Hz':>12}{'ratio':>8}")
    print(f"{'PC waiting at its login prompt (TCG)':44}{a:10.2f}{b:12.2f}{a / b if b else float('inf'):8.2f}")
    print("runs: NorvixOS " + ", ".join(f"{x:.2f}" for x in ours) + "; halting guest " +
          ", ".join(f"{x:.2f}" for x in peer))
    return 0


if __name__ == "__main__":
    sys.exit(main())
