#!/usr/bin/env python3
"""The PC kernel: its size, its start-up time, and its disk driver against
dd on the same image.

- Size: the bytes the loader places in memory (the ELF's loaded segments),
  and the boot CD image.
- Start-up: guest milliseconds from kernel entry to the first key the system
  waits for (the login), less the time the system spent in its own pauses
  (the banner's), as the kernel reports them; real time, QEMU under TCG.
- Disk: the disk driver reading and writing 16 MB (256 sectors a command,
  the drive's cache flushed once after the last write) inside the guest,
  against dd reading and writing the same 16 MB of the same image file on
  the host the way QEMU reaches it: through the page cache (QEMU's default
  cache mode; the image is warm for both), in transfers of 128 KB, made
  durable once at the end (conv=fsync, as QEMU turns the driver's flush
  into a file sync). The guest runs under QEMU's emulation, so the ratio
  shows what the emulated PC and its driver pay over the host doing the
  same transfers.

Usage: bench/bench_pc.py [build-pc directory]
"""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
import norvix  # noqa: E402
import pc  # noqa: E402


def loaded_bytes(elf):
    with open(elf, "rb") as f:
        data = f.read()
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    total = 0
    for i in range(phnum):
        ptype, _, _, _, _, memsz = struct.unpack_from("<IIIIII", data, phoff + i * phentsize)
        if ptype == 1:
            total += memsz
    return total


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build-pc")
    os.environ["NORVIX_PC_KERNEL"] = os.path.join(build, "norvix.elf")
    elf = os.environ["NORVIX_PC_KERNEL"]
    print(f"kernel loaded size: {loaded_bytes(elf) / 1024:.0f} KB "
          "(code, data and zeroed data, 512 KB boot stack included)")
    iso = os.path.join(build, "norvix.iso")
    if os.path.exists(iso):
        print(f"boot CD image: {os.path.getsize(iso) / 1024:.0f} KB")

    with tempfile.TemporaryDirectory() as tmp:
        disk = norvix.installed_disk(os.path.join(tmp, "disk.img"))
        starts = []
        for _ in range(5):
            _, _, events, _, _ = pc.run("", disk, realtime=True)
            ready = next(e for e in events if e.startswith("ready "))
            total, paused = map(int, ready.split()[1:])
            starts.append(total - paused)
        print(f"start-up to the login, pauses left out: median {statistics.median(starts)} ms "
              f"(runs: {starts})")

        reads, writes = [], []
        for _ in range(3):
            _, _, events, _, _ = pc.run("", disk, append="bench=disk", realtime=True)
            line = next(e for e in events if e.startswith("bench-disk "))
            size, read_ms, write_ms = map(int, line.split()[1:])
            reads.append(read_ms)
            writes.append(write_ms)
        mb = size / (1 << 20)
        dd_reads, dd_writes = [], []
        for _ in range(3):
            t = time.monotonic()
            subprocess.run(["dd", f"if={disk}", "of=/dev/null", "bs=128k", "skip=8", "count=128"],
                           check=True, stderr=subprocess.DEVNULL)
            dd_reads.append((time.monotonic() - t) * 1000)
            t = time.monotonic()
            subprocess.run(["dd", f"if={disk}", f"of={disk}", "bs=128k", "skip=8", "seek=8", "count=128",
                            "conv=notrunc,fsync"], check=True, stderr=subprocess.DEVNULL)
            dd_writes.append((time.monotonic() - t) * 1000)
        r, w = statistics.median(reads), statistics.median(writes)
        dr, dw = statistics.median(dd_reads), statistics.median(dd_writes)
        print("disk, 16 MB at 1 MB into the image, 128 KB a transfer; guest: the driver under QEMU (guest "
              "clock), host: dd on the same file (its process start included)")
        print("  each side pays: guest: the emulated controller and QEMU's reads and writes through the page "
              "cache, one file sync for the flush after the last write; dd: the same reads and writes, one "
              "sync at the end")
        print(f"  read  {mb:.0f} MB: guest {r} ms ({mb / max(r, 1) * 1000:.1f} MB/s); dd {dr:.1f} ms; "
              f"guest / dd = {r / max(dr, 0.001):.1f}")
        print(f"  write {mb:.0f} MB: guest {w} ms ({mb / max(w, 1) * 1000:.1f} MB/s); dd {dw:.1f} ms; "
              f"guest / dd = {w / max(dw, 0.001):.1f}")


if __name__ == "__main__":
    main()
