#!/usr/bin/env python3
"""`ls` of 10,000 files in an 80x25 terminal against mdir listing the same
directory of the same image into the same kind of terminal.

Both sides write into a pseudo-terminal of 80x25 that this program reads as
fast as it can (the same reader for both); what crosses it is counted.

- ours: the terminal machine (build/norvix) signed in at its prompt, in the
  directory of 10,000 files; timed from the Enter of `ls` to the prompt
  after the listing. It pays: reading the directory (twice: subdirectories,
  then files with their sizes), drawing the lines and scrolling the terminal.
- mdir: one process from start to exit. It pays: process start, opening
  the image and reading its boot sector and FAT, reading the directory,
  printing a line per file.

Medians of interleaved runs; the ratios are ours / mdir (goal: at most 1.5
for both the bytes and the time).

    bench/ls_vs_mdir.py [--norvix build/norvix] [--files 10000] [--runs 7]
"""
import argparse
import fcntl
import os
import pty
import select
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
import common  # noqa: E402
import norvix  # noqa: E402

PROMPT = b"john@norvix:\\usr\\john\\$"


def spawn(argv, env=None):
    """argv in a new 80x25 pseudo-terminal; returns (pid, master fd)."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            os.execvpe(argv[0], argv, env or os.environ)
        finally:
            os._exit(127)
    return pid, fd


def read_until(fd, marker=None, timeout=120):
    """Reads until marker has been seen (or end of output); the bytes read."""
    data = bytearray()
    deadline = time.monotonic() + timeout
    while True:
        if marker is not None and data.find(marker) >= 0:
            return bytes(data)
        left = deadline - time.monotonic()
        if left <= 0:
            raise RuntimeError(f"timed out; last output: {bytes(data[-300:])!r}")
        r, _, _ = select.select([fd], [], [], left)
        if not r:
            continue
        try:
            chunk = os.read(fd, 1 << 16)
        except OSError:
            chunk = b""
        if not chunk:
            if marker is not None:
                raise RuntimeError(f"output ended before {marker!r}")
            return bytes(data)
        data += chunk


FAT_TOOL = None


def make_disk(tmp, files):
    disk = norvix.installed_disk(os.path.join(tmp, "disk.img"), size_mb=128, homes=True)
    src = os.path.join(tmp, "files")
    os.mkdir(src)
    for i in range(files):
        with open(os.path.join(src, f"report-{i:05d}.txt"), "wb") as f:
            f.write(b"x" * (i % 100))
    # Our driver fills the directory (mtools takes many minutes for 10,000).
    subprocess.run([FAT_TOOL, disk, "putall", src, "/usr/john"], check=True)
    return disk


def ours_runs(binary, disk, runs):
    pid, fd = spawn([binary, "--disk", disk])
    read_until(fd, b"Username:")
    os.write(fd, b"john\r")
    read_until(fd, b"Password:")
    os.write(fd, b"secret\r")
    read_until(fd, PROMPT)
    results = []
    for _ in range(runs):
        os.write(fd, b"ls\r")
        start = time.perf_counter()
        # The prompt comes back once the last line is out.
        out = read_until(fd, PROMPT)
        results.append(((time.perf_counter() - start) * 1000, len(out)))
        yield results[-1]
    os.write(fd, b"shutdown\ry\r")
    read_until(fd)
    os.waitpid(pid, 0)


def mdir_run(disk):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    start = time.perf_counter()
    pid, fd = spawn(["mdir", "-i", norvix._mt(disk), "::/usr/john"], env)
    out = read_until(fd)
    os.waitpid(pid, 0)
    return (time.perf_counter() - start) * 1000, len(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--norvix", default=os.path.join(HERE, "..", "build", "norvix"))
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--fat-tool", default=None, help="fat_tool (default: next to norvix)")
    args = ap.parse_args()
    global FAT_TOOL
    FAT_TOOL = args.fat_tool or os.path.join(os.path.dirname(os.path.abspath(args.norvix)), "fat_tool")
    common.require(("mdir", "mcopy", "mkfs.fat"))
    with tempfile.TemporaryDirectory() as tmp:
        disk = make_disk(tmp, args.files)
        ours, theirs = [], []
        # Interleaved: one ls, one mdir, and so on (the first of each warms up).
        gen = ours_runs(os.path.abspath(args.norvix), disk, args.runs + 1)
        for _ in range(args.runs + 1):
            ours.append(next(gen))
            theirs.append(mdir_run(disk))
        for _ in gen:
            pass
        ours, theirs = ours[1:], theirs[1:]
    o_ms, o_bytes = statistics.median(t for t, _ in ours), statistics.median(b for _, b in ours)
    m_ms, m_bytes = statistics.median(t for t, _ in theirs), statistics.median(b for _, b in theirs)
    print(f"listing {args.files} files in an 80x25 pseudo-terminal, medians of {args.runs} interleaved runs")
    print("  ours: from Enter to the prompt after the listing (read the directory, a size lookup per file, draw,")
    print("        scroll); mdir: its whole process (start, open the image, read the directory, print)")
    print(f"{'':8}{'ms':>10}{'bytes':>12}{'bytes/line':>12}")
    print(f"{'ours':8}{o_ms:10.1f}{o_bytes:12.0f}{o_bytes / args.files:12.1f}")
    print(f"{'mdir':8}{m_ms:10.1f}{m_bytes:12.0f}{m_bytes / args.files:12.1f}")
    print(f"ours / mdir: time {o_ms / m_ms:.2f}, bytes {o_bytes / m_bytes:.2f} (goal: at most 1.5 each)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
