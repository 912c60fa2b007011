"""Drives the real NorvixOS binary headless and inspects its disks.

A scenario is keys in, transcript out: `run()` starts `norvix --headless`
with a key script on standard input and returns the rows it printed, the
final screen, its colours, the beeps and the exit status. Disks are made and
checked with the standard FAT tools (mkfs.fat, mtools, fsck.fat), never with
our own driver, so they are an independent oracle.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

# Exit statuses of the headless machine.
POWERED_OFF = 0
HALTED = 2
KEYS_EXHAUSTED = 3
KEYS_EXHAUSTED_AFTER_IGNORED_POWEROFF = 4

# The rounds of password hashing the test machines are set to: new records
# and every sign-in cost this much instead of the system's own 600,000, which
# would make each sign-in take seconds on the emulated PC. The system's own
# strength is checked by the unit tests.
PASSWORD_ROUNDS = 1000


def password_record(password, iterations=PASSWORD_ROUNDS, salt=b"fixed test salt!"):
    """A stored password record made by Python's own PBKDF2."""
    digest = hashlib.pbkdf2_hmac("sha256", password.encode("latin-1"), salt, iterations)
    return f"pbkdf2-sha256${iterations}${salt.hex()}${digest.hex()}"


# Root's record on installed disks: current for the test machines, so that a
# sign-in as root stores nothing anew and system.conf keeps its bytes.
ROOT_RECORD = password_record("toor")

PARTITION_START = 2048  # sectors; the partition begins 1 MiB into the disk
SECTOR = 512

_HERE = os.path.dirname(os.path.abspath(__file__))


def binary():
    path = os.environ.get("NORVIX_BIN")
    if path:
        return path
    for candidate in ("build/norvix", "build-ci/norvix"):
        full = os.path.join(_HERE, "..", "..", candidate)
        if os.path.exists(full):
            return os.path.abspath(full)
    raise RuntimeError("set NORVIX_BIN to the norvix binary")


def in_ci():
    return os.environ.get("CI") == "true"


def skip(reason):
    """Skips the whole test file: exit 77 by hand, a failure under CI=true."""
    if in_ci():
        print(f"FAIL (required under CI): {reason}", file=sys.stderr)
        sys.exit(1)
    print(f"SKIP: {reason}", file=sys.stderr)
    sys.exit(77)


def require_tools(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        skip("missing tools: " + ", ".join(missing))


def require_root():
    if os.geteuid() != 0:
        skip("needs root (network namespaces)")


class Result:
    def __init__(self, status, stdout, stderr, colors):
        self.status = status
        self.stderr = stderr
        lines = stdout.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        self.colors = None
        if colors:
            color_lines = lines[-25:]
            lines = lines[:-25]
            self.colors = [
                [(int(row[i], 16), int(row[i + 1], 16)) for i in range(0, len(row), 2)]
                for row in color_lines
            ]
        self.rows = lines
        self.screen = lines[-25:]
        self.text = "\n".join(lines)
        self.beeps = sum(1 for l in stderr.split("\n") if l.startswith("beep"))

    def find(self, text):
        """Index of the first transcript row containing text, or -1."""
        for i, row in enumerate(self.rows):
            if text in row:
                return i
        return -1

    def __repr__(self):
        return f"<Result status={self.status}>\n" + self.text + "\n" + self.stderr


# Which machine runs the scenarios: "hosted" (the Linux process, headless)
# or "pc" (the kernel under QEMU).
MACHINE = os.environ.get("NORVIX_MACHINE", "hosted")


def on_pc():
    return MACHINE == "pc"


def hosted_only(reason):
    """Marks a test or class as the hosted machine's own (its virtual clock,
    its command line): skipped when the scenarios run on the PC."""
    return unittest.skipIf(on_pc(), "hosted machine only: " + reason)


def _run_pc(keys, disk, colors, rtc_second, ram, timeout, **pc_args):
    import pc
    require_tools("qemu-system-i386", "mkfs.fat", "sfdisk")
    status, transcript, events, screen, color_rows = pc.run(
        keys, disk, colors=colors, rtc_second=rtc_second, ram=ram, timeout=max(timeout, 300), **pc_args)
    stdout = transcript + "".join(row + "\n" for row in screen)
    if colors:
        stdout += "".join(row + "\n" for row in color_rows)
    stderr = "".join(e + "\n" for e in events if e.startswith("beep "))
    result = Result(status, stdout, stderr, colors)
    result.events = events
    return result


def run_pc(keys, disk, colors=False, rtc_second=None, ram=None, timeout=300, **pc_args):
    """The PC machine whatever MACHINE says, with its own options (append,
    boot_iso, disk_interface, extra_qemu); the result has .events too."""
    return _run_pc(keys, disk, colors, rtc_second, ram, timeout, **pc_args)


def run(keys, disk, colors=False, rtc_second=None, ignore_poweroff=False, tap=None,
        resolver=None, ram=None, timeout=120, netns=None, extra_args=(), realtime=None):
    """realtime=False: the PC keeps its virtual clock even with a card (the
    hosted machine's clock is always virtual)."""
    if on_pc():
        if ignore_poweroff or extra_args:
            raise unittest.SkipTest("not a PC machine scenario")
        return _run_pc(keys, disk, colors, rtc_second, ram, timeout, tap=tap, resolver=resolver, netns=netns,
                       realtime=realtime)
    return run_hosted(keys, disk, colors, rtc_second, ignore_poweroff, tap, resolver, ram, timeout, netns,
                      extra_args)


def run_hosted(keys, disk, colors=False, rtc_second=None, ignore_poweroff=False, tap=None,
               resolver=None, ram=None, timeout=120, netns=None, extra_args=()):
    """The hosted machine whatever MACHINE says."""
    args = [binary(), "--headless", "--disk", str(disk), "--password-rounds", str(PASSWORD_ROUNDS)]
    if colors:
        args.append("--colors")
    if rtc_second is not None:
        args += ["--rtc-second", str(rtc_second)]
    if ignore_poweroff:
        args.append("--ignore-poweroff")
    if tap:
        args += ["--tap", tap]
    if resolver:
        args += ["--resolver", resolver]
    if ram is not None:
        args += ["--ram", str(ram)]
    args += list(extra_args)
    if netns:
        args = ["ip", "netns", "exec", netns] + args
    proc = subprocess.run(args, input=keys.encode("latin-1"), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    return Result(proc.returncode, proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1"), colors)


def asleep_in_poll(pid):
    """True while the process sleeps, in poll(2) where the kernel lets us see
    its system call (norvix sleeps only there, waiting for keys)."""
    with open(f"/proc/{pid}/stat") as f:
        if f.read().rsplit(")", 1)[1].split()[0] != "S":
            return False
    if os.uname().machine != "x86_64":
        return True
    try:
        with open(f"/proc/{pid}/syscall") as f:
            return f.read().split()[0] in ("7", "271")  # poll, ppoll
    except OSError:
        return True


def login(user, password):
    return f"{user}\n{password}\n"


def usage(sections):
    """The rows of a usage block: [(header, [content lines])] -> header,
    lines indented by four blanks, and an empty row after each section."""
    rows = []
    for header, lines in sections:
        rows.append(header)
        rows += ["    " + line for line in lines]
        rows.append("")
    return rows


# --- disks -----------------------------------------------------------------

_MBR_TYPES = {12: 0x01, 16: 0x0E, 32: 0x0C}


def _write_mbr(f, partitions):
    """partitions: list of (type, start_lba, sectors), written by sfdisk as
    the partition table of the open image file f, whose size covers them."""
    require_tools("sfdisk")
    f.flush()
    script = "label: dos\n" + "".join(
        f"start={start}, size={count}, type={ptype:x}\n" for ptype, start, count in partitions)
    # Nothing but the table changes: volumes already in place are kept.
    subprocess.run(["sfdisk", "-q", "--wipe", "never", "--wipe-partitions", "never", f.name],
                   input=script.encode(), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _mkfs(path, fat, size_mb):
    """A FAT file system image of size_mb made by mkfs.fat."""
    args = ["mkfs.fat", "-C", "-F", str(fat), "-n", "NORVIX"]
    if fat == 32:
        args += ["-s", "1"]
    args += [path, str(size_mb * 1024)]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def blank_disk(path, size_mb=64, fat=32, make=None):
    """An MBR disk whose only partition holds a fresh mkfs.fat volume, or
    the volume make(file) makes in a file of size_mb."""
    require_tools("mkfs.fat")
    path = str(path)
    with tempfile.TemporaryDirectory() as tmp:
        part = os.path.join(tmp, "part.img")
        if make:
            with open(part, "wb") as f:
                f.truncate(size_mb * 1024 * 1024)
            make(part)
        else:
            _mkfs(part, fat, size_mb)
        with open(path, "wb") as f:
            f.truncate(PARTITION_START * SECTOR + size_mb * 1024 * 1024)
            _write_mbr(f, [(_MBR_TYPES[fat], PARTITION_START, size_mb * 2048)])
            f.seek(PARTITION_START * SECTOR)
            with open(part, "rb") as p:
                shutil.copyfileobj(p, f)
    return path


def disk_with_partitions(path, layout):
    """layout: list of ("fat12"|"fat16"|"fat32"|hex type int, size_mb). FAT
    entries are formatted by mkfs.fat; others are left zeroed."""
    require_tools("mkfs.fat")
    path = str(path)
    total = PARTITION_START + sum(mb * 2048 for _, mb in layout)
    entries = []
    start = PARTITION_START
    with open(path, "wb") as f:
        f.truncate(total * SECTOR)
        with tempfile.TemporaryDirectory() as tmp:
            for kind, mb in layout:
                if isinstance(kind, str):
                    fat = int(kind[3:])
                    part = os.path.join(tmp, "part.img")
                    _mkfs(part, fat, mb)
                    f.seek(start * SECTOR)
                    with open(part, "rb") as p:
                        shutil.copyfileobj(p, f)
                    os.unlink(part)
                    entries.append((_MBR_TYPES[fat], start, mb * 2048))
                else:
                    entries.append((kind, start, mb * 2048))
                start += mb * 2048
        _write_mbr(f, entries)
    return path


def _mt(disk, offset_sectors=PARTITION_START):
    return f"{disk}@@{offset_sectors * SECTOR}"


def _mtpath(path):
    p = path.replace("\\", "/")
    if p.startswith("0:"):
        p = p[2:]
    if not p.startswith("/"):
        p = "/" + p
    return "::" + p


def _mtools(*args, check=True):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
    return subprocess.run(list(args), env=env, check=check, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


def mmd(disk, path):
    _mtools("mmd", "-D", "s", "-i", _mt(disk), _mtpath(path), check=False)


def mput(disk, path, data):
    """Writes bytes to a file on the disk (parent directories must exist)."""
    if isinstance(data, str):
        data = data.encode("latin-1")
    with tempfile.NamedTemporaryFile(delete=False) as tmp:
        tmp.write(data)
    try:
        _mtools("mcopy", "-o", "-i", _mt(disk), tmp.name, _mtpath(path))
    finally:
        os.unlink(tmp.name)


def mtype(disk, path):
    """The bytes of a file on the disk, or None when it does not exist."""
    r = _mtools("mtype", "-i", _mt(disk), _mtpath(path), check=False)
    if r.returncode != 0:
        return None
    return r.stdout


def mdir_names(disk, path="\\"):
    """Names (long names where present) in a directory, in on-disk order, without . and .."""
    r = _mtools("mdir", "-b", "-a", "-i", _mt(disk), _mtpath(path), check=False)
    if r.returncode != 0:
        return None
    names = []
    for line in r.stdout.decode("latin-1").splitlines():
        line = line.rstrip("/")
        name = line.rsplit("/", 1)[-1]
        if name and name not in (".", ".."):
            names.append(name)
    return names


def cluster_bytes(disk):
    """The cluster size of the disk's first volume."""
    with open(disk, "rb") as f:
        f.seek(PARTITION_START * SECTOR)
        boot = f.read(SECTOR)
    return boot[13] * struct.unpack_from("<H", boot, 11)[0]


def fill_volume(disk, clusters_left):
    """Writes \\filler.bin so that exactly clusters_left clusters stay free."""
    listing = _mtools("mdir", "-i", _mt(disk), "::/").stdout.decode("latin-1")
    free = int("".join(c for c in listing.split("bytes free")[0].splitlines()[-1] if c.isdigit()))
    mput(disk, "\\filler.bin", b"\0" * (free - clusters_left * cluster_bytes(disk)))


def plant_directory(disk, name, slots, in_use=False):
    """Writes a directory named name into the root of the disk's FAT32 volume,
    holding its "." and ".." and then the given directory slots, in one pass
    over the image (mtools would look the directory through for every name it
    adds). in_use clears the volume's clean-shutdown flag, as a power cut
    leaves it, so that the next start checks it whole."""
    base = PARTITION_START * SECTOR
    with open(disk, "r+b") as f:
        f.seek(base)
        bpb = f.read(512)
        per_cluster = bpb[13] * 512
        reserved, fats = struct.unpack_from("<HB", bpb, 14)
        fat_sectors, root = struct.unpack_from("<I4xI", bpb, 36)
        fat_at = base + reserved * 512
        data_at = fat_at + fats * fat_sectors * 512
        f.seek(fat_at)
        fat = bytearray(f.read(fat_sectors * 512))
        entries = bytearray(b".          \x10" + bytes(20) + b"..         \x10" + bytes(20)) + slots
        clusters = -(-len(entries) // per_cluster)
        first = max(i for i in range(2, len(fat) // 4) if struct.unpack_from("<I", fat, i * 4)[0]) + 1
        for i in range(clusters):
            struct.pack_into("<I", fat, (first + i) * 4, first + i + 1 if i + 1 < clusters else 0x0FFFFFFF)
        if in_use:
            fat[7] &= 0xF7
        for copy in range(fats):
            f.seek(fat_at + copy * fat_sectors * 512)
            f.write(fat)
        struct.pack_into("<HH", entries, 20, first >> 16, 0)
        struct.pack_into("<H", entries, 26, first & 0xFFFF)
        f.seek(data_at + (first - 2) * per_cluster)
        f.write(entries + bytes(clusters * per_cluster - len(entries)))
        # The root's first cluster: the new entry in its first free slot.
        root_at = data_at + (root - 2) * per_cluster
        f.seek(root_at)
        root_data = f.read(per_cluster)
        free = next(i for i in range(0, per_cluster, 32) if root_data[i] in (0, 0xE5))
        entry = bytearray(name.ljust(11).encode()) + bytes(21)
        entry[11] = 0x10
        struct.pack_into("<H", entry, 20, first >> 16)
        struct.pack_into("<H", entry, 26, first & 0xFFFF)
        f.seek(root_at + free)
        f.write(entry)
        f.seek(base + 512 + 488)  # FSInfo: the free count
        free_count = struct.unpack("<I", f.read(4))[0]
        f.seek(base + 512 + 488)
        f.write(struct.pack("<I", free_count - clusters))


def exists(disk, path):
    r = _mtools("mdir", "-b", "-i", _mt(disk), _mtpath(path), check=False)
    return r.returncode == 0


def fsck(disk, offset_sectors=PARTITION_START):
    """(clean, output) of fsck.fat -n on the disk's first partition."""
    require_tools("fsck.fat")
    with open(disk, "rb") as f:
        mbr = f.read(SECTOR)
        count = struct.unpack_from("<I", mbr, 446 + 12)[0]
        f.seek(offset_sectors * SECTOR)
        with tempfile.NamedTemporaryFile(delete=False) as tmp:
            remaining = count * SECTOR
            while remaining > 0:
                chunk = f.read(min(remaining, 1 << 20))
                if not chunk:
                    break
                tmp.write(chunk)
                remaining -= len(chunk)
    try:
        r = subprocess.run(["fsck.fat", "-n", tmp.name], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    finally:
        os.unlink(tmp.name)
    out = r.stdout.decode("latin-1")
    return r.returncode == 0, out


STATIC_NETWORK = "interface=eth0\ndhcp=no\nipv4=192.168.1.1\nsubnetmask=255.255.255.0\ngateway=0.0.0.0"
DHCP_NETWORK = "interface=eth0\ndhcp=yes\nipv4=\nsubnetmask=\ngateway="


def installed_disk(path, users=None, root_password="toor", hostname="norvix", language=0,
                   network=STATIC_NETWORK, dns="", fat=32, size_mb=64, homes=False, make=None):
    """A disk as an older installation left it: plain-text passwords for the
    users, and root's record current (ROOT_RECORD for "toor").

    users: {name: (full_name, password)}; homes=True also makes 0:\\usr\\<name>;
    make: see blank_disk.
    """
    require_tools("mkfs.fat", "mcopy", "mmd", "mtype")
    if users is None:
        users = {"john": ("John Doe", "secret")}
    blank_disk(path, size_mb=size_mb, fat=fat, make=make)
    for d in ("\\NorvixOS", "\\NorvixOS\\conf", "\\NorvixOS\\conf\\users"):
        mmd(path, d)
    if network is not None:
        mput(path, "\\NorvixOS\\conf\\network.conf", network)
    for name, (full, pw) in users.items():
        mput(path, f"\\NorvixOS\\conf\\users\\{name}.conf", f"username>{name}\nfullname>{full}\npassword>{pw}")
    mput(path, "\\NorvixOS\\conf\\system.conf",
         f"hostname>{hostname}\nrootpassword>{password_record(root_password)}\nlanguage>{language}")
    mput(path, "\\NorvixOS\\version.bin", "1.6")
    if dns is not None:
        mput(path, "\\NorvixOS\\conf\\dns_config.conf", dns)
    if homes:
        mmd(path, "\\usr")
        for name in users:
            mmd(path, f"\\usr\\{name}")
    return path


class DiskTestCase(unittest.TestCase):
    """A test case with a fresh temporary directory for disks."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def disk(self, name="disk.img", **kwargs):
        return installed_disk(os.path.join(self.tmp, name), **kwargs)

    def assertClean(self, disk):
        ok, out = fsck(disk)
        self.assertTrue(ok, out)


def main():
    """Runs the unittest file; exit status as unittest's."""
    unittest.main(verbosity=2)
