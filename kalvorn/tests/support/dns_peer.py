#!/usr/bin/python3
"""A scripted DNS server for the resolver tests, on 127.0.0.1, UDP and TCP on the port given.

Answers by query name (class IN), with what dnsmasq will not send: odd records, and answers
that break the wire format. Header and question are always right, so the resolver library
takes the answer; what follows them is the test. An answer longer than 512 bytes is sent
over UDP as a truncated message (TC) with no records, and whole over TCP.

  cname-first.test SRV    a CNAME, then SRV records (priority 20 b.test:5082, 10 a.test:5081)
  dot-target.test SRV     one SRV record with the target "."
  lower-case.test NAPTR   "sip+d2t" and "E2U+sip" records, and one "SIP+D2U"
  truncated-srv.test      an SRV record whose data length runs past the message
  srv-short-data.test     an SRV record with 4 bytes of data
  srv-name-outside.test   an SRV target that points outside the message
  owner-outside.test      an answer whose owner name points outside the message
  naptr-string-over.test  a NAPTR record whose services string runs past its data
  naptr-label-pointer.test a NAPTR replacement with a compression pointer (not allowed)
  naptr-no-end.test       a NAPTR replacement without its zero byte
  oversize.test NAPTR     one NAPTR record of about 1100 bytes (whole over TCP only)
  many-answers.test SRV   an answer count of 40 with one record present
"""
import struct
import sys
import time

from dnslib import CNAME, QTYPE, RR, SRV, DNSBuffer, DNSRecord
from dnslib.server import BaseResolver, DNSHandler, DNSServer

TYPE_SRV = 33
TYPE_NAPTR = 35


def header_and_question(request, answers):
    """The reply's header (an answer, authoritative) and the request's question."""
    flags = 0x8400 | (request.header.rd << 8)
    header = struct.pack("!HHHHHH", request.header.id, flags, 1, answers, 0, 0)
    question = DNSBuffer()
    request.q.pack(question)
    return header + bytes(question.data)


def record_head(type_, data_length, owner=b"\xc0\x0c"):
    """Owner name (by default the question's name), type, class IN, TTL 60, data length."""
    return owner + struct.pack("!HHIH", type_, 1, 60, data_length)


def srv_data(priority, weight, port, target):
    return struct.pack("!HHH", priority, weight, port) + target


def naptr_data(order, preference, flags, services, regexp, replacement):
    def string(text):
        return bytes([len(text)]) + text
    return struct.pack("!HH", order, preference) + string(flags) + string(services) + string(regexp) + replacement


def wire_name(name):
    return b"".join(bytes([len(label)]) + label for label in name.encode().split(b".") if label) + b"\0"


def raw(request, answers, body):
    return header_and_question(request, answers) + body


def well_formed(request, records):
    reply = request.reply()
    for record in records:
        reply.add_answer(record)
    return reply.pack()


def answer(request):
    name = str(request.q.qname).rstrip(".").lower()
    if name == "cname-first.test":
        return well_formed(request, [
            RR(request.q.qname, QTYPE.CNAME, rdata=CNAME("alias.test"), ttl=60),
            RR(request.q.qname, QTYPE.SRV, rdata=SRV(20, 0, 5082, "b.test"), ttl=60),
            RR(request.q.qname, QTYPE.SRV, rdata=SRV(10, 0, 5081, "a.test"), ttl=60),
        ])
    if name == "dot-target.test":
        return raw(request, 1, record_head(TYPE_SRV, 7) + srv_data(0, 0, 0, b"\0"))
    if name == "lower-case.test":
        records = [naptr_data(10, 10, b"S", b"sip+d2t", b"", wire_name("_sip._tcp.lower-case.test")),
                   naptr_data(20, 10, b"U", b"E2U+sip", b"!^.*$!sip:x@y!", b"\0"),
                   naptr_data(30, 10, b"S", b"SIP+D2U", b"", wire_name("_sip._udp.lower-case.test"))]
        return raw(request, len(records), b"".join(record_head(TYPE_NAPTR, len(data)) + data for data in records))
    if name == "truncated-srv.test":
        data = srv_data(10, 10, 5060, wire_name("a.test"))
        return raw(request, 1, record_head(TYPE_SRV, len(data) + 40) + data)
    if name == "srv-short-data.test":
        return raw(request, 1, record_head(TYPE_SRV, 4) + struct.pack("!HH", 10, 10))
    if name == "srv-name-outside.test":
        data = srv_data(10, 10, 5060, b"\xff\xf0")
        return raw(request, 1, record_head(TYPE_SRV, len(data)) + data)
    if name == "owner-outside.test":
        data = naptr_data(10, 10, b"S", b"SIP+D2T", b"", wire_name("_sip._tcp.a.test"))
        return raw(request, 1, record_head(TYPE_NAPTR, len(data), owner=b"\xff\xf0") + data)
    if name == "naptr-string-over.test":
        data = struct.pack("!HH", 10, 10) + b"\x01S" + b"\x60SIP+D2T"
        return raw(request, 1, record_head(TYPE_NAPTR, len(data)) + data)
    if name == "naptr-label-pointer.test":
        data = naptr_data(10, 10, b"S", b"SIP+D2T", b"", b"\x04_sip\xc0\x0c")
        return raw(request, 1, record_head(TYPE_NAPTR, len(data)) + data)
    if name == "naptr-no-end.test":
        data = naptr_data(10, 10, b"S", b"SIP+D2T", b"", b"\x04_sip\x04_tcp")
        return raw(request, 1, record_head(TYPE_NAPTR, len(data)) + data)
    if name == "oversize.test":
        # A whole record, then 300 more bytes inside its data: about 1100 bytes in all.
        long_name = b"".join(bytes([63]) + b"x" * 63 for _ in range(3)) + wire_name("a.net")
        data = naptr_data(10, 10, b"S" * 255, b"SIP+D2T", b"r" * 255, long_name) + b"z" * 300
        return raw(request, 1, record_head(TYPE_NAPTR, len(data)) + data)
    if name == "many-answers.test":
        data = srv_data(10, 10, 5060, wire_name("a.test"))
        return raw(request, 40, record_head(TYPE_SRV, len(data)) + data)
    reply = request.reply()
    reply.header.rcode = 3  # NXDOMAIN
    return reply.pack()


class ScriptedHandler(DNSHandler):
    def get_reply(self, data):
        request = DNSRecord.parse(data)
        reply = answer(request)
        if self.protocol == "udp" and len(reply) > 512:
            truncated = bytearray(header_and_question(request, 0))
            truncated[2] |= 0x02  # TC
            return bytes(truncated)
        return reply


def main():
    port = int(sys.argv[1])
    resolver = BaseResolver()
    servers = [DNSServer(resolver, port=port, address="127.0.0.1", tcp=tcp, handler=ScriptedHandler)
               for tcp in (False, True)]
    for server in servers:
        server.start_thread()
    try:
        while all(server.isAlive() for server in servers):
            time.sleep(0.5)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
