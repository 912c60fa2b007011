"""The PC machine for the whole-system tests: the real kernel booted under
QEMU, driven like the headless machine.

Keys go in through the emulated PS/2 keyboard (QMP send-key), one at a time
when the kernel says on its second serial port that it waits for a key. The
transcript comes from the first serial port, where the kernel mirrors every
row that leaves the screen; the final screen and its colours are read from
video memory (QMP pmemsave of 0xB8000), or from the transcript when the
machine switched itself off. The result has the headless machine's shape.
"""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

_HERE = os.path.dirname(os.path.abspath(__file__))

POWERED_OFF = 0
HALTED = 2
KEYS_EXHAUSTED = 3

# Keys of the key-script language and the keyboard's key names (QEMU qcodes).
NAMED = {
    "F1": "f1", "F2": "f2", "F3": "f3", "F4": "f4", "F5": "f5", "F6": "f6", "F7": "f7",
    "F8": "f8", "F9": "f9", "F10": "f10", "F11": "f11", "F12": "f12", "ESC": "esc",
    "UP": "up", "DOWN": "down", "LEFT": "left", "RIGHT": "right", "BKSP": "backspace",
    "DEL": "delete", "TAB": "tab", "INS": "insert", "HOME": "home", "END": "end",
    "PGUP": "pgup", "PGDN": "pgdn", "ENTER": "ret",
}
_PLAIN = {
    "-": "minus", "=": "equal", "[": "bracket_left", "]": "bracket_right", "\\": "backslash",
    ";": "semicolon", "'": "apostrophe", "`": "grave_accent", ",": "comma", ".": "dot",
    "/": "slash", " ": "spc",
}
_SHIFTED = {
    "!": "1", "@": "2", "#": "3", "$": "4", "%": "5", "^": "6", "&": "7", "*": "8", "(": "9",
    ")": "0", "_": "minus", "+": "equal", "{": "bracket_left", "}": "bracket_right",
    "|": "backslash", ":": "semicolon", '"': "apostrophe", "~": "grave_accent", "<": "comma",
    ">": "dot", "?": "slash",
}


_SILENT = {"caps_lock", "num_lock", "scroll_lock"}


def send(qmp, qcodes):
    qmp.command("send-key", keys=[{"type": "qcode", "data": k} for k in qcodes], **{"hold-time": 20})


def key_for_char(c):
    """The qcodes (with shift first where needed) that type character c."""
    if c == "\n":
        return ["ret"]
    if "a" <= c <= "z" or "0" <= c <= "9":
        return [c]
    if "A" <= c <= "Z":
        return ["shift", c.lower()]
    if c in _PLAIN:
        return [_PLAIN[c]]
    if c in _SHIFTED:
        return ["shift", _SHIFTED[c]]
    if c == "\t":
        return ["tab"]
    if c in ("\b", "\x7f"):
        return ["backspace"]
    if c == "\x1b":
        return ["esc"]
    return None  # a byte no key of the US keyboard types


def parse_keys(script):
    """The key script as a list of qcode lists, by the headless rules."""
    keys = []
    i = 0
    while i < len(script):
        c = script[i]
        i += 1
        if c == "\r":
            continue
        if c == "{":
            if script.startswith("{", i):
                keys.append(["shift", "bracket_left"])
                i += 1
                continue
            end = script.find("}", i)
            if end < 0:
                raise ValueError("unclosed key name in key script")
            name = script[i:end].upper()
            i = end + 1
            if name not in NAMED:
                raise ValueError(f"unknown key name {{{name}}}")
            keys.append([NAMED[name]])
            continue
        k = key_for_char(c)
        if k:
            keys.append(k)
    return keys


def kernel():
    path = os.environ.get("NORVIX_PC_KERNEL")
    if path:
        return path
    full = os.path.abspath(os.path.join(_HERE, "..", "..", "build-pc", "norvix.elf"))
    if os.path.exists(full):
        return full
    raise RuntimeError("set NORVIX_PC_KERNEL to the PC kernel (build-pc/norvix.elf)")


def _connect(path, deadline, proc, port):
    """A socket on one of QEMU's ports (a Unix socket at path), waiting for
    QEMU to open it until the deadline; fails at once when QEMU has ended."""
    while True:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.connect(path)
            return sock
        except (FileNotFoundError, ConnectionRefusedError):
            sock.close()
            if proc.poll() is not None:
                raise RuntimeError(f"QEMU ended before its {port} opened: " +
                                   proc.stderr.read().decode(errors="replace"))
            if time.monotonic() > deadline:
                raise RuntimeError(f"QEMU's {port} did not open in time")
            time.sleep(0.01)


class Qmp:
    def __init__(self, path, deadline, proc):
        self.sock = _connect(path, deadline, proc, "control socket")
        self.file = self.sock.makefile("rwb", buffering=0)
        self._read()  # greeting
        self.command("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        if not line:
            raise EOFError("QEMU closed its control socket")
        return json.loads(line)

    def command(self, name, **args):
        msg = {"execute": name}
        if args:
            msg["arguments"] = args
        self.file.write((json.dumps(msg) + "\n").encode())
        while True:
            reply = self._read()
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise RuntimeError(f"QMP {name}: {reply['error']}")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class GdbStub:
    """QEMU's debugger port, just enough of its protocol to stop the machine
    at an address and write memory there."""

    def __init__(self, path, deadline, proc):
        self.sock = _connect(path, deadline, proc, "debugger port")
        # A machine that never reaches the address must not hang the test.
        self.sock.settimeout(max(1.0, deadline - time.monotonic()))
        self.file = self.sock.makefile("rwb", buffering=0)

    def request(self, data):
        """Sends one packet and returns the answer's payload."""
        packet = f"${data}#{sum(data.encode()) % 256:02x}".encode()
        self.file.write(packet)
        while True:
            c = self.file.read(1)
            if not c:
                raise EOFError("QEMU closed its debugger port")
            if c == b"+":
                continue
            if c == b"-":
                self.file.write(packet)
                continue
            if c == b"$":
                break
        payload = b""
        while not payload.endswith(b"#"):
            c = self.file.read(1)
            if not c:
                raise EOFError("QEMU closed its debugger port")
            payload += c
        self.file.read(2)  # checksum
        self.file.write(b"+")
        return payload[:-1].decode("latin-1")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def kernel_entry(path):
    """The entry address of a 32-bit ELF file."""
    with open(path, "rb") as f:
        header = f.read(28)
    return int.from_bytes(header[24:28], "little")


def poke_at_entry(gdb, entry, writes):
    """With the machine stopped before its first instruction: runs it up to
    the kernel's entry, writes the bytes {address: value} (what the firmware
    would have left there), and lets it go on."""
    gdb.request("?")
    for packet in (f"Z0,{entry:x},1", "c"):
        answer = gdb.request(packet)
        if not (answer == "OK" or answer.startswith("T") or answer.startswith("S")):
            raise RuntimeError(f"QEMU's debugger refused {packet}: {answer}")
    for address, value in writes.items():
        if gdb.request(f"M{address:x},1:{value:02x}") != "OK":
            raise RuntimeError(f"QEMU's debugger did not write at {address:#x}")
    gdb.request(f"z0,{entry:x},1")
    gdb.request("D")  # detached, the machine runs on


def screen_from_memory(data):
    """(rows, colour rows) from 4000 bytes of VGA text memory."""
    rows, colors = [], []
    for r in range(25):
        line = ""
        color = ""
        for c in range(80):
            ch, attr = data[2 * (r * 80 + c)], data[2 * (r * 80 + c) + 1]
            line += " " if ch < 0x20 or ch == 0x7F else chr(ch)
            color += "%x%x" % (attr & 15, (attr >> 4) & 7)
        rows.append(line.rstrip(" "))
        colors.append(color)
    return rows, colors


class Events:
    """The kernel's event lines from the second serial port's file."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.pending = b""

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return []
        self.offset += len(data)
        self.pending += data
        *lines, self.pending = self.pending.split(b"\n")
        return [l.decode("latin-1") for l in lines]


def iso():
    path = os.environ.get("NORVIX_PC_ISO")
    if path:
        return path
    return os.path.join(os.path.dirname(kernel()), "norvix.iso")


def disk_args(disk, interface, blkdebug=None):
    """QEMU's arguments for the disk: on the IDE primary master ("ide"), on
    the primary slave behind an empty CD drive ("ide-slave"), on the
    secondary master ("ide-secondary"), nowhere ("none"), or ("ahci") on the
    third port of the AHCI controller of a q35 machine, which has no legacy
    IDE ports. blkdebug: a QEMU blkdebug rules file that makes the disk fail
    as it says."""
    if interface == "none":
        return []
    if blkdebug:
        disk = f"blkdebug:{blkdebug}:{disk}"
    if interface == "ide-slave":
        return ["-drive", "if=ide,index=0,media=cdrom", "-drive", f"file={disk},format=raw,if=ide,index=1"]
    if interface == "ide-secondary":
        return ["-drive", f"file={disk},format=raw,if=ide,index=2"]
    if interface == "ahci":
        # On the third port: the first may hold the CD (see run), the second
        # stays empty, and the kernel must look past both.
        return ["-machine", "q35", "-drive", f"file={disk},format=raw,if=none,id=d0",
                "-device", "ide-hd,drive=d0,bus=ide.2"]
    return ["-drive", f"file={disk},format=raw,if={interface},index=0"]


def tap_nic(tap):
    """A PCnet card on an existing TAP interface."""
    return ["-nic", f"tap,ifname={tap},script=no,downscript=no,model=pcnet"]


def run(keys, disk, colors=False, rtc_second=None, ram=None, timeout=300, append=None,
        boot_iso=False, disk_interface="ide", extra_qemu=(), on_event=None, tap=None, netns=None,
        resolver=None, nic=None, realtime=None, blkdebug=None, keyboard_flags=None):
    """Boots the kernel on disk, types keys (a key script, or a list of
    qcode lists), and returns
    (status, transcript text, events, final screen rows, final colour rows).

    tap: a PCnet card on that TAP interface, with QEMU started in the network
    namespace netns; nic: QEMU's arguments for another card; resolver: the
    system's public resolver. A machine with a card runs in real time, as
    its peers answer in real time, unless realtime=False; realtime=True asks
    for real time without a card (for measurements). keyboard_flags: the byte
    the firmware leaves as its keyboard flags in the BIOS data area (0x417:
    Scroll Lock 0x10, Num Lock 0x20, Caps Lock 0x40), set as the kernel
    starts."""
    if shutil.which("qemu-system-i386") is None:
        raise RuntimeError("qemu-system-i386 is not installed")
    script = parse_keys(keys) if isinstance(keys, str) else list(keys)
    if disk_interface != "none" and not os.path.exists(disk):
        # As the run command does for a missing image: a blank FAT32 disk.
        subprocess.run(["bash", os.path.join(_HERE, "..", "..", "tools", "mkdisk.sh"), str(disk)], check=True)
    tmp = tempfile.mkdtemp(prefix="norvix-pc-")
    com1 = os.path.join(tmp, "com1")
    com2 = os.path.join(tmp, "com2")
    qmp_path = os.path.join(tmp, "qmp")
    second = rtc_second if rtc_second is not None else 0
    if resolver:
        append = ((append + " ") if append else "") + f"resolver={resolver}"
    import norvix  # the test machines' settings; norvix imports this module
    append = ((append + " ") if append else "") + f"rounds={norvix.PASSWORD_ROUNDS}"
    if boot_iso and disk_interface == "ahci":
        boot = ["-drive", f"file={iso()},media=cdrom,if=none,id=cd,readonly=on",
                "-device", "ide-cd,drive=cd,bus=ide.0", "-boot", "d"]
    elif boot_iso:
        boot = ["-drive", f"file={iso()},media=cdrom,if=ide,index=2,readonly=on", "-boot", "d"]
    else:
        boot = ["-kernel", kernel()] + (["-append", append] if append else [])
    # Without a card, virtual time that jumps ahead while the guest sleeps:
    # pauses cost nothing, and the clock still runs as the guest sees it.
    if tap:
        nic = tap_nic(tap)
    if realtime is None:
        realtime = bool(nic)
    clock = list(nic or []) + ([] if realtime else ["-icount", "shift=auto,sleep=off"])
    args = [
        "qemu-system-i386"] + boot + ["-m", str(ram or 256)] + disk_args(disk, disk_interface, blkdebug) + [
        "-display", "none", "-nodefaults", "-vga", "std", "-no-user-config",
        "-serial", f"file:{com1}", "-serial", f"file:{com2}",
        "-qmp", f"unix:{qmp_path},server=on,wait=off",
        "-rtc", f"base=2024-01-01T12:00:{second:02d},clock=vm",
        # QEMU's emulation always, even where KVM is there: its timing
        # (and -icount) does not depend on the host's processor.
        "-accel", "tcg",
    ] + clock + list(extra_qemu)
    gdb_path = os.path.join(tmp, "gdb")
    if keyboard_flags is not None:
        args += ["-S", "-gdb", f"unix:{gdb_path},server=on,wait=off"]
    if netns:
        args = ["ip", "netns", "exec", netns] + args
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + timeout
    events = Events(com2)
    seen = []
    status = None
    memory = None
    qmp = None
    try:
        qmp = Qmp(qmp_path, deadline, proc)
        if keyboard_flags is not None:
            gdb = GdbStub(gdb_path, deadline, proc)
            try:
                poke_at_entry(gdb, kernel_entry(kernel()), {0x417: keyboard_flags})
            finally:
                gdb.close()
        next_key = 0
        while status is None:
            if proc.poll() is not None:
                status = POWERED_OFF if proc.returncode == 0 else HALTED
                break
            if time.monotonic() > deadline:
                raise TimeoutError("the PC machine did not finish in time:\n" + "\n".join(seen[-20:]))
            new = events.poll()
            if not new:
                time.sleep(0.005)
                continue
            for line in new:
                seen.append(line)
                if on_event:
                    on_event(line, qmp)
                if line == "wait":
                    # Lock keys make no key event, so nothing waits for
                    # them: they go with the next key that does.
                    while next_key < len(script) and set(script[next_key]) <= _SILENT:
                        send(qmp, script[next_key])
                        next_key += 1
                    if next_key < len(script):
                        send(qmp, script[next_key])
                        next_key += 1
                    else:
                        status = KEYS_EXHAUSTED
                        break
                elif line == "halt":
                    status = HALTED
                    break
        if status in (KEYS_EXHAUSTED, HALTED):
            dump = os.path.join(tmp, "vga")
            qmp.command("pmemsave", val=0xB8000, size=4000, filename=dump)
            with open(dump, "rb") as f:
                memory = f.read()
            try:
                qmp.command("quit")
            except (EOFError, OSError):
                pass
        proc.wait(timeout=30)
    finally:
        if qmp:
            qmp.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    seen += events.poll()
    with open(com1, "rb") as f:
        transcript = f.read().decode("latin-1")
    shutil.rmtree(tmp, ignore_errors=True)
    # Switched off or halted by the system, the kernel wrote the final screen
    # and its colours last (a processor fault's report does not: it says
    # "panic" on the event port instead).
    dumped = status == POWERED_OFF or (status == HALTED and not any(e.startswith("panic ") for e in seen))
    if dumped:
        lines = transcript.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        screen, color_rows = lines[-50:-25], lines[-25:]
        transcript = "\n".join(lines[:-50]) + ("\n" if len(lines) > 50 else "")
    if memory is not None:
        screen, color_rows = screen_from_memory(memory)
    return status, transcript, seen, screen, color_rows
