#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_frames into tests/fuzz/corpus/fuzz_frames/.

Each seed is what the fuzzer reads: a flags byte (1: the interface has an
address, 2: checksums are mended), then frames, each with a 2-byte length in
front. The frames are whole, correct Ethernet frames as a DHCP server, a
name server and neighbours send them (DHCP offers and acks with their usual
options, DNS answers with compressed names and CNAME chains, ARP, ping), so
that the fuzzer starts behind the magic cookie and the question check rather
than having to find them. Run it again after changing it; the files are kept
in the repository.
"""
import os
import struct
import sys

OUR_MAC = bytes.fromhex("525400123456")   # the fuzzer's card
PEER_MAC = bytes.fromhex("525400abcdef")
BROADCAST_MAC = b"\xff" * 6
OURS = bytes([192, 0, 2, 10])             # the address of a configured interface
SERVER = bytes([192, 0, 2, 1])
GATEWAY = bytes([192, 0, 2, 2])
EVERYONE = b"\xff" * 4
MASK = bytes([255, 255, 255, 0])
ASKED = "peer.test"                       # the name the fuzzer asks about

CONFIGURED, MENDED = 1, 2


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def ethernet(dst, src, kind, payload):
    frame = dst + src + struct.pack("!H", kind) + payload
    return frame + b"\0" * max(0, 60 - len(frame))


def ipv4(src, dst, protocol, payload, ident=1):
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, 0, 64, protocol, 0, src, dst)
    return header[:10] + struct.pack("!H", checksum(header)) + header[12:] + payload


def udp(src, dst, sport, dport, payload):
    length = 8 + len(payload)
    pseudo = src + dst + struct.pack("!BBH", 0, 17, length)
    segment = struct.pack("!HHHH", sport, dport, length, 0) + payload
    s = checksum(pseudo + segment) or 0xFFFF
    return segment[:6] + struct.pack("!H", s) + segment[8:]


def udp_frame(src_ip, dst_ip, sport, dport, payload, dst_mac=OUR_MAC):
    return ethernet(dst_mac, PEER_MAC, 0x0800, ipv4(src_ip, dst_ip, 17, udp(src_ip, dst_ip, sport, dport, payload)))


# --- DHCP ------------------------------------------------------------------

def option(code, value):
    return bytes([code, len(value)]) + value


def dhcp(kind, options, xid=0x12345678, yiaddr=OURS, op=2, cookie=0x63825363, end=True, pad_to=300):
    fixed = struct.pack("!BBBBIHH4s4s4s4s", op, 1, 6, 0, xid, 0, 0x8000, bytes(4), yiaddr, SERVER, bytes(4))
    fixed += OUR_MAC + bytes(10) + bytes(64) + bytes(128)
    body = struct.pack("!I", cookie)
    if kind is not None:
        body += option(53, bytes([kind]))
    body += b"".join(options)
    if end:
        body += b"\xff"
    message = fixed + body
    return message + b"\0" * max(0, pad_to - len(message))


LEASE = [option(54, SERVER), option(51, struct.pack("!I", 86400)), option(1, MASK),
         option(3, GATEWAY + SERVER), option(6, SERVER), option(15, b"test")]

DHCP_MESSAGES = {
    "offer": dhcp(2, LEASE),
    "ack": dhcp(5, LEASE),
    "nak": dhcp(6, [option(54, SERVER), option(56, b"wrong network")]),
    "ack-padded-options": dhcp(5, [b"\0\0", option(1, MASK), b"\0", option(3, GATEWAY), option(54, SERVER)]),
    "offer-no-end": dhcp(2, LEASE, end=False, pad_to=0),
    "offer-bad-mask-length": dhcp(2, [option(1, MASK[:3]), option(54, SERVER)]),
    "offer-bad-router-length": dhcp(2, [option(3, GATEWAY + b"\1\2"), option(54, SERVER)]),
    "offer-bad-type-length": dhcp(None, [option(53, b"\2\2"), option(54, SERVER)]),
    "offer-option-cut-off": dhcp(2, [option(54, SERVER)], end=False, pad_to=0) + b"\x01\x04\xff",
    "request-not-reply": dhcp(3, LEASE, op=1),
    "no-type": dhcp(None, LEASE),
    "decline-from-a-server": dhcp(4, LEASE),
    "wrong-cookie": dhcp(2, LEASE, cookie=0x63825364),
}


# --- DNS -------------------------------------------------------------------

def name(text):
    return b"".join(bytes([len(label)]) + label.encode() for label in text.split(".")) + b"\0"


def pointer(to):
    return struct.pack("!H", 0xC000 | to)


def question(text=ASKED):
    return name(text) + struct.pack("!HH", 1, 1)


def record(owner, kind, data, klass=1, ttl=300):
    return owner + struct.pack("!HHIH", kind, klass, ttl, len(data)) + data


def dns(records, flags=0x8180, ident=0x4242, questions=None, body=None):
    q = question() if body is None else body
    count = 1 if questions is None else questions
    return struct.pack("!HHHHHH", ident, flags, count, len(records), 0, 0) + q + b"".join(records)


Q = pointer(12)                      # the question's name, where answers point
ANSWERS = 12 + len(question())       # where the first answer starts
CNAME = record(Q, 5, name("alias.example"))
DNS_MESSAGES = {
    "a": dns([record(Q, 1, SERVER)]),
    "a-full-name": dns([record(name(ASKED), 1, bytes([198, 51, 100, 7]))]),
    # peer.test -> alias.example -> next.alias.example -> A, each name
    # pointing back at the one before.
    "cname-chain": dns([CNAME,
                        record(pointer(ANSWERS + 12), 5, b"\x04next" + pointer(ANSWERS + 12)),
                        record(pointer(ANSWERS + len(CNAME) + 12), 1, bytes([203, 0, 113, 5]))]),
    "cname-then-a-by-pointer": dns([record(Q, 5, b"\x03www" + Q), record(pointer(ANSWERS + 12), 1, SERVER)]),
    "aaaa-mx-then-a": dns([record(Q, 28, bytes(16)), record(Q, 15, b"\0\x0a" + Q), record(Q, 1, SERVER, klass=3),
                           record(Q, 1, GATEWAY)]),
    "a-wrong-length": dns([record(Q, 1, bytes(16))]),
    "nxdomain": dns([], flags=0x8183),
    "servfail-no-question": dns([], flags=0x8182, questions=0, body=b""),
    "cut-off-answer": dns([record(Q, 1, SERVER)])[:-2],
    "forward-pointer": dns([record(pointer(60), 1, SERVER)]),
    "other-question": dns([record(Q, 1, SERVER)], body=question("other.test")),
    "query": dns([], flags=0x0100),
}


# --- ARP and ping ----------------------------------------------------------

def arp(op, sender_mac, sender_ip, target_mac, target_ip):
    return struct.pack("!HHBBH", 1, 0x0800, 6, 4, op) + sender_mac + sender_ip + target_mac + target_ip


def echo(kind, ident, seq, data):
    message = struct.pack("!BBHHH", kind, 0, 0, ident, seq) + data
    return message[:2] + struct.pack("!H", checksum(message)) + message[4:]


def icmp_frame(kind, data=b"abcdefgh"):
    return ethernet(OUR_MAC, PEER_MAC, 0x0800, ipv4(SERVER, OURS, 1, echo(kind, 0x1234, 1, data)))


# --- the seeds -------------------------------------------------------------

def seed(flags, frames):
    return bytes([flags]) + b"".join(struct.pack("!H", len(f)) + f for f in frames)


def seeds():
    out = {}
    for key, message in DHCP_MESSAGES.items():
        # Broadcast to a machine still waiting for its address, as servers do.
        frame = udp_frame(SERVER, EVERYONE, 67, 68, message, dst_mac=BROADCAST_MAC)
        out[f"dhcp-{key}"] = seed(MENDED, [frame])
        out[f"dhcp-{key}-raw"] = seed(0, [message])
    # Unicast to the offered address, and to a configured machine renewing.
    out["dhcp-ack-unicast"] = seed(MENDED, [udp_frame(SERVER, OURS, 67, 68, DHCP_MESSAGES["ack"])])
    out["dhcp-ack-renewing"] = seed(CONFIGURED | MENDED, [udp_frame(SERVER, OURS, 67, 68, DHCP_MESSAGES["ack"])])
    for key, message in DNS_MESSAGES.items():
        frame = udp_frame(SERVER, OURS, 53, 53, message)
        out[f"dns-{key}"] = seed(CONFIGURED | MENDED, [frame])
        out[f"dns-{key}-raw"] = seed(CONFIGURED, [message])
    out["arp-request"] = seed(CONFIGURED, [ethernet(BROADCAST_MAC, PEER_MAC, 0x0806,
                                                    arp(1, PEER_MAC, SERVER, bytes(6), OURS))])
    out["arp-reply-then-ping"] = seed(CONFIGURED | MENDED, [
        ethernet(OUR_MAC, PEER_MAC, 0x0806, arp(2, PEER_MAC, SERVER, OUR_MAC, OURS)),
        icmp_frame(8), icmp_frame(0)])
    out["ping-unanswered-neighbour"] = seed(CONFIGURED | MENDED, [icmp_frame(8, bytes(range(56)))])
    # A whole lease and a lookup, one after the other, as a start does.
    out["lease-then-lookup"] = seed(MENDED, [
        udp_frame(SERVER, EVERYONE, 67, 68, DHCP_MESSAGES["offer"], dst_mac=BROADCAST_MAC),
        udp_frame(SERVER, EVERYONE, 67, 68, DHCP_MESSAGES["ack"], dst_mac=BROADCAST_MAC),
        ethernet(BROADCAST_MAC, PEER_MAC, 0x0806, arp(1, PEER_MAC, SERVER, bytes(6), OURS)),
        udp_frame(SERVER, OURS, 53, 53, DNS_MESSAGES["cname-then-a-by-pointer"])])
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                 "corpus", "fuzz_frames")
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.unlink(os.path.join(folder, old))
    for key, data in sorted(seeds().items()):
        with open(os.path.join(folder, key), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
