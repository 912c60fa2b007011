#!/usr/bin/env python3
"""A private test network: a network namespace holding a TAP interface for
norvix, the Linux kernel as a peer (it answers ARP and ping) and dnsmasq as
the DHCP and DNS server. Nothing in it routes anywhere else.

    with netns.Network() as net:
        net.run(["ping", "-c1", "192.0.2.2"])
        subprocess.run(net.exec_prefix() + [norvix, "--tap", net.tap, ...])
        net.log()                      # dnsmasq's DHCP and query log
        dns = net.add_name_server("192.0.2.11", {"x.test": HOST})
        dns.log()                      # one more DNS server, its query log

As a script: `netns.py up` creates the namespace "norvixnet" and leaves it
running (run norvix with `ip netns exec norvixnet norvix --tap tap0 ...`);
`netns.py down` removes it. Without root it skips (exit 77), unless
CI=true, where a skip is a failure.

Addresses (documentation ranges only):
    192.0.2.1     the namespace host, dnsmasq's address (DHCP server, DNS)
    192.0.2.2     the namespace host too: the router the DHCP server names
    192.0.2.77    nobody (no ARP answer): the silent host
    198.51.100.1  the namespace host on another subnet, reached via the router;
                  no DNS server listens there
    192.0.2.100-150  the DHCP range
"""
import atexit
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77

HOST = "192.0.2.1"
ROUTER = "192.0.2.2"
SILENT = "192.0.2.77"
REMOTE = "198.51.100.1"
MASK = "255.255.255.0"
RANGE = ("192.0.2.100", "192.0.2.150")
TAP_MAC = "52:54:00:12:34:56"
# Names dnsmasq answers: name -> address; "alias.test" is a CNAME of peer.test.
NAMES = {"norvix.test": HOST, "peer.test": ROUTER, "far.test": REMOTE}
ALIAS = ("alias.test", "peer.test")


def skip_or_fail(reason):
    """Skips the calling test program, or fails it under CI=true."""
    if os.environ.get("CI") == "true":
        print(f"FAIL (CI=true, cannot skip): {reason}", file=sys.stderr)
        sys.exit(1)
    print(f"SKIP: {reason}", file=sys.stderr)
    sys.exit(SKIP)


def require():
    """Root and the tools the network needs, else skip (fail under CI)."""
    if os.geteuid() != 0:
        skip_or_fail("the network tests need root (network namespaces, TAP devices)")
    for tool in ("ip", "dnsmasq"):
        if shutil.which(tool) is None:
            skip_or_fail(f"the network tests need {tool}")
    if not os.path.exists("/dev/net/tun"):
        skip_or_fail("the network tests need /dev/net/tun")


def _sh(*args, check=True):
    return subprocess.run(list(args), check=check, capture_output=True, text=True)


class Network:
    def __init__(self, name=None, tap="tap0", state_dir=None, linux_client=False, router=ROUTER, dhcp_args=()):
        self.name = name or f"nvx{os.getpid()}"
        # What the DHCP server offers: the router it names, and further
        # dnsmasq arguments (fixed leases, options of a misconfigured server).
        self.router = router
        self.dhcp_args = list(dhcp_args)
        self.tap = tap
        # With a Linux client, the host side is a bridge joining the TAP and a
        # veth pair whose other end (vc0) lives in the namespace
        # "<name>c", where Linux's own clients run beside norvix.
        self.linux_client = linux_client
        self.lan = "br0" if linux_client else tap
        self.client_name = self.name + "c"
        self._own_dir = state_dir is None
        self.dir = state_dir or tempfile.mkdtemp(prefix=f"{self.name}-")
        self.log_path = os.path.join(self.dir, "dnsmasq.log")
        self.pid_path = os.path.join(self.dir, "dnsmasq.pid")
        self._dnsmasq = None
        self._name_servers = []
        self._up = False

    # -- life cycle ----------------------------------------------------------
    def __enter__(self):
        self.up()
        return self

    def __exit__(self, *exc):
        self.down()
        return False

    def up(self, detach=False):
        require()
        atexit.register(self.down)
        self._up = True
        _sh("ip", "netns", "del", self.name, check=False)
        _sh("ip", "netns", "add", self.name)
        ns = ["ip", "-n", self.name]
        _sh(*ns, "link", "set", "lo", "up")
        self.run(["sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"], check=False)
        self.run(["sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1"], check=False)
        _sh(*ns, "tuntap", "add", "dev", self.tap, "mode", "tap")
        _sh(*ns, "link", "set", self.tap, "up")
        if self.linux_client:
            _sh("ip", "netns", "del", self.client_name, check=False)
            _sh("ip", "netns", "add", self.client_name)
            _sh("ip", "-n", self.client_name, "link", "set", "lo", "up")
            _sh(*ns, "link", "add", "name", "br0", "type", "bridge")
            _sh(*ns, "link", "set", self.tap, "master", "br0")
            _sh(*ns, "link", "add", "name", "vs0", "type", "veth", "peer", "name", "vc0")
            _sh(*ns, "link", "set", "vs0", "master", "br0")
            _sh(*ns, "link", "set", "vc0", "netns", self.client_name)
            _sh(*ns, "link", "set", "vs0", "up")
            _sh(*ns, "link", "set", "br0", "up")
            _sh("ip", "-n", self.client_name, "link", "set", "vc0", "up")
        _sh(*ns, "addr", "add", f"{HOST}/24", "dev", self.lan)
        _sh(*ns, "addr", "add", f"{ROUTER}/24", "dev", self.lan)
        # Another subnet, local to the host: reachable from norvix only
        # through the router.
        _sh(*ns, "addr", "add", f"{REMOTE}/32", "dev", "lo")
        self._start_dnsmasq(detach)

    def _start_dnsmasq(self, detach):
        cmd = self.exec_prefix() + [
            "dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
            "--user=root", "--group=root",
            f"--interface={self.lan}", "--bind-interfaces", "--except-interface=lo",
            f"--listen-address={HOST}", f"--listen-address={ROUTER}",
            f"--dhcp-range={RANGE[0]},{RANGE[1]},{MASK},1h",
            f"--dhcp-option=option:router,{self.router}",
            "--dhcp-authoritative",
            f"--dhcp-leasefile={os.path.join(self.dir, 'leases')}",
            "--log-queries", "--log-dhcp", f"--log-facility={self.log_path}",
        ]
        cmd += [f"--host-record={n},{a}" for n, a in NAMES.items()]
        cmd += [f"--cname={ALIAS[0]},{ALIAS[1]}"]
        cmd += self.dhcp_args
        self._dnsmasq = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                         start_new_session=detach)
        # `ip netns exec` runs dnsmasq in its own place: the pid is dnsmasq's.
        with open(self.pid_path, "w") as f:
            f.write(str(self._dnsmasq.pid))
        # Ready once it has opened its DNS and then its DHCP sockets.
        _wait_ready(self._dnsmasq, self.log, "sockets bound")

    def add_name_server(self, address, names):
        """Starts one more dnsmasq, DNS only, on a further address of the
        namespace's LAN (address/24), answering names ({name: address}) and
        logging every query it is asked. down() stops it."""
        server = NameServer(self, address, names)
        self._name_servers.append(server)
        return server

    def down(self):
        if not self._up:
            return
        self._up = False
        for server in self._name_servers:
            server.stop()
        self._name_servers = []
        if self._dnsmasq is not None:
            _stop(self._dnsmasq)
        else:
            _kill_pidfile(self.pid_path)
        _sh("ip", "netns", "del", self.name, check=False)
        if self.linux_client:
            _sh("ip", "netns", "del", self.client_name, check=False)
        if self._own_dir and not os.environ.get("NORVIX_KEEP_NET_LOGS"):
            shutil.rmtree(self.dir, ignore_errors=True)

    # -- use -----------------------------------------------------------------
    def exec_prefix(self):
        return ["ip", "netns", "exec", self.name]

    def run(self, cmd, check=True, timeout=60, **kw):
        return subprocess.run(self.exec_prefix() + list(cmd), check=check, capture_output=True, text=True,
                              timeout=timeout, **kw)

    def client_prefix(self):
        """Runs a command as the Linux client (only with linux_client=True)."""
        return ["ip", "netns", "exec", self.client_name]

    def popen(self, cmd, **kw):
        return subprocess.Popen(self.exec_prefix() + list(cmd), **kw)

    def log(self):
        return _read(self.log_path)

    def neighbour(self, address):
        """The kernel's ARP entry for address (its line of `ip neigh`), or ""."""
        out = self.run(["ip", "neigh", "show", address, "dev", self.lan], check=False).stdout.strip()
        return out


class NameServer:
    """A DNS-only dnsmasq on its own address inside a Network, with its own
    query log (see Network.add_name_server)."""

    def __init__(self, net, address, names):
        self.address = address
        self.log_path = os.path.join(net.dir, f"dns-{address}.log")
        net.run(["ip", "addr", "add", f"{address}/24", "dev", net.lan])
        cmd = ["dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
               "--user=root", "--group=root", "--bind-interfaces", f"--listen-address={address}",
               "--except-interface=lo", "--log-queries", f"--log-facility={self.log_path}"]
        cmd += [f"--host-record={n},{a}" for n, a in names.items()]
        self.proc = net.popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            _wait_ready(self.proc, self.log, "started")
        except RuntimeError:
            self.stop()
            raise

    def log(self):
        return _read(self.log_path)

    def stop(self):
        _stop(self.proc)


def _read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def _wait_ready(proc, log, marker):
    """Waits until the server's log holds marker; fails if it exits first,
    or after a minute (a hang, not a busy host)."""
    deadline = time.monotonic() + 60
    while marker not in log():
        if proc.poll() is not None:
            raise RuntimeError("dnsmasq did not start: " + proc.stderr.read().decode())
        if time.monotonic() > deadline:
            raise RuntimeError("dnsmasq did not become ready")
        time.sleep(0.02)


def _stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def _kill_pidfile(path):
    try:
        with open(path) as f:
            pid = int(f.read().strip())
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError):
        pass


def main(argv):
    state = "/run/norvixnet"
    if len(argv) != 2 or argv[1] not in ("up", "down"):
        print("usage: netns.py up|down", file=sys.stderr)
        return 2
    require()
    if argv[1] == "up":
        os.makedirs(state, exist_ok=True)
        net = Network(name="norvixnet", state_dir=state)
        net.up(detach=True)
        atexit.unregister(net.down)  # leave it running for the user
        print(f"namespace norvixnet is up: run norvix with\n"
              f"  ip netns exec norvixnet norvix --tap {net.tap} ...\n"
              f"dnsmasq log: {net.log_path}")
    else:
        _kill_pidfile(os.path.join(state, "dnsmasq.pid"))
        _sh("ip", "netns", "del", "norvixnet", check=False)
        shutil.rmtree(state, ignore_errors=True)
        print("namespace norvixnet is down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
