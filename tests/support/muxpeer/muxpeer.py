#!/usr/bin/env python3
"""A far-side peer of the stream multiplexing protocol, for tests only.

Written from the protocol's description, independent of the C++ classes. It
listens on 127.0.0.1 (port 0, printed as "LISTEN <port>"), takes one
connection at a time and speaks the server role: its own streams get even
ids. What it does is driven by JSON commands, one per line on standard input;
what it sees is printed as lines on standard output (see EVENTS below).

Behaviour by default: every SETTINGS is acknowledged (start flag echoed),
every PING answered, and every stream the other side opens is echoed back
within the flow-control windows of both sides. Bytes received beyond the own
window are reported as a VIOLATION.

Commands ("op" and its fields):
  settings  window (omit for a SETTINGS without the window entry), start
  open      count, bytes, cls, user, device, linked (stream id, optional),
            burst (optional): opens streams and sends `bytes` pseudo-random
            bytes on each, expecting them echoed; prints "DONE <id> ok" (or
            "bad") per stream, with the SHA-256 of what it sent and what came
            back. With burst, all the OPEN frames leave in one write
  send      id, bytes: sends more pseudo-random bytes on an open stream
  flood     id, bytes: one DATA frame ignoring the window
  reset     id, code: sends CLOSE
  ping      value
  ntp       hex, ack
  ntpreply  mode: how NTP frames from the other side are answered (with the ack flag):
            "off" (default, not at all), "answer" (a 48-byte server answer whose
            originate timestamp is the request's transmit timestamp), "wrongfirst"
            (an answer to some other request first, then the right one), "forward"
            with port (the request goes to the NTP server on 127.0.0.1:port over
            UDP and its answer comes back)
  raw       hex: writes the bytes as they are
  frame     version, type, flags, id, hex: writes one frame of any version and
            type with the body `hex`, as a hand-made frame of a faulty peer
  pause / resume: stops / resumes reading the connection
  echo      on: echoing of streams opened by the other side
  ackpings  on: answering PINGs
  status    prints "STATUS <id> received=<n> unconsumed=<n> window=<n>" per stream
  bridge    users (object): from then on joins the other side to itself, as a
            far connector would: each stream it opens with user id U gets a
            partner stream opened back with user id users[U] (same CLS type
            and device id; a linked stream is linked to the partner of the
            stream it names), and bytes are relayed between partners within
            both windows; a CLOSE reaches the partner after the bytes before
            it. Prints "BRIDGE <id> <partner id> <user>" per pair
  close     closes the connection
EVENTS: LISTEN, CONNECTED, RX <TYPE> ..., DONE, VIOLATION, STATUS, EOF, ERROR
"""

import asyncio
import hashlib
import json
import random
import socket
import struct
import sys

DATA, OPEN, CLOSE, SETTINGS, PING, NTP, WNDINC, INFO = 0, 1, 3, 4, 6, 7, 8, 10
NAMES = {DATA: "DATA", OPEN: "OPEN", CLOSE: "CLOSE", SETTINGS: "SETTINGS", PING: "PING",
         NTP: "NTP", WNDINC: "WNDINC", INFO: "INFO"}
MAX_FRAME = 65535


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def header(ftype, flags, stream_id, length, version=1):
    return struct.pack(">BHBI", version, length, (ftype << 4) | (flags & 0x0F), stream_id)


def short_strings(*texts):
    out = b""
    for text in texts:
        raw = text.encode()
        out += bytes([len(raw)]) + raw
    return out


def take_short_strings(body, count):
    """The first `count` short strings of `body` and the offset after them."""
    parts, at = [], 0
    for _ in range(count):
        n = body[at]
        parts.append(body[at + 1:at + 1 + n].decode(errors="replace"))
        at += 1 + n
    return parts, at


def pattern(seed, size):
    return random.Random(seed).randbytes(size)


class PeerStream:
    def __init__(self, stream_id, send_window, recv_window, own):
        self.id = stream_id
        self.recv_window = recv_window  # the own window when the stream began
        self.own = own  # opened by this peer
        self.send_window = send_window
        self.window_changed = asyncio.Event()
        self.pending = bytearray()  # received, to echo
        self.pending_changed = asyncio.Event()
        self.received = 0
        self.unconsumed = 0
        self.expected = b""
        self.got = bytearray()
        self.closed = False
        self.partner = None  # bridging: the stream its bytes go to
        self.closing = False  # bridging: closed once its bytes have gone


class Peer:
    def __init__(self):
        self.writer = None
        self.streams = {}
        self.next_id = 2
        self.own_window = 65535
        self.peer_window = 65535  # the other side's announced window
        self.echo = True
        self.ack_pings = True
        self.ntp_mode = "off"
        self.ntp_port = 0
        self.reading = asyncio.Event()
        self.reading.set()
        self.write_lock = asyncio.Lock()
        self.bridge = None  # user id -> user id of the partner stream

    async def send(self, data):
        if self.writer is None:
            return
        async with self.write_lock:
            self.writer.write(data)
            try:
                await self.writer.drain()
            except ConnectionError:
                pass

    async def send_frame(self, ftype, flags, stream_id, body=b""):
        await self.send(header(ftype, flags, stream_id, len(body)) + body)

    # --- sending stream data within the window ---

    async def send_data(self, stream, data):
        while data:
            while stream.send_window <= 0 and not stream.closed:
                stream.window_changed.clear()
                await stream.window_changed.wait()
            if stream.closed:
                return
            n = min(len(data), stream.send_window, MAX_FRAME)
            stream.send_window -= n
            await self.send_frame(DATA, 0, stream.id, bytes(data[:n]))
            data = data[n:]

    async def echo_loop(self, stream):
        while not stream.closed:
            if not stream.pending and stream.closing:
                await self.close_partner(stream)
                return
            if not stream.pending or not self.echo:
                stream.pending_changed.clear()
                await stream.pending_changed.wait()
                continue
            chunk = bytes(stream.pending[:MAX_FRAME])
            del stream.pending[:len(chunk)]
            await self.send_data(stream.partner or stream, chunk)
            # Echoed bytes are consumed: their window goes back.
            stream.unconsumed -= len(chunk)
            await self.send_frame(WNDINC, 0, stream.id, struct.pack(">I", len(chunk)))

    # --- reading ---

    async def read_loop(self, reader):
        try:
            while True:
                await self.reading.wait()
                head = await reader.readexactly(8)
                version, length, tf, stream_id = struct.unpack(">BHBI", head)
                body = await reader.readexactly(length)
                if version != 1:
                    continue
                await self.handle(tf >> 4, tf & 0x0F, stream_id, body)
        except asyncio.IncompleteReadError as e:
            say("EOF" if not e.partial else "EOF inside a frame")
        except ConnectionError as e:
            say("EOF " + str(e))
        for stream in self.streams.values():
            stream.closed = True
            stream.window_changed.set()
            stream.pending_changed.set()
        self.writer = None

    async def handle(self, ftype, flags, stream_id, body):
        if ftype == DATA:
            stream = self.streams.get(stream_id)
            if stream is None:
                say("RX DATA for unknown stream %d" % stream_id)
                return
            stream.received += len(body)
            stream.unconsumed += len(body)
            if stream.unconsumed > stream.recv_window:
                say("VIOLATION flow control on %d: %d bytes beyond a window of %d" %
                    (stream_id, stream.unconsumed, stream.recv_window))
            if stream.own and stream.partner is None:
                stream.got += body
                stream.unconsumed -= len(body)
                await self.send_frame(WNDINC, 0, stream_id, struct.pack(">I", len(body)))
                if len(stream.got) >= len(stream.expected):
                    got = hashlib.sha256(bytes(stream.got)).hexdigest()
                    sent = hashlib.sha256(stream.expected).hexdigest()
                    say("DONE %d %s sha256 sent=%s got=%s" %
                        (stream_id, "ok" if got == sent else "bad", sent, got))
            else:
                stream.pending += body
                stream.pending_changed.set()
        elif ftype == WNDINC:
            stream = self.streams.get(stream_id)
            if stream is not None:
                stream.send_window += struct.unpack(">I", body)[0]
                stream.window_changed.set()
        elif ftype == OPEN:
            parts, at = take_short_strings(body, 3)
            linked = struct.unpack(">I", body[at:at + 4])[0] if flags & 2 else 0
            say("RX OPEN %d flags=%d %s linked=%d" % (stream_id, flags, "/".join(parts), linked))
            stream = PeerStream(stream_id, self.peer_window, self.own_window, own=False)
            self.streams[stream_id] = stream
            asyncio.ensure_future(self.echo_loop(stream))
            if self.bridge is not None:
                await self.open_partner(stream, parts, linked if flags & 2 else None)
        elif ftype == CLOSE:
            code = struct.unpack(">I", body)[0]
            say("RX CLOSE %d code=%d" % (stream_id, code))
            stream = self.streams.get(stream_id)
            if stream is not None and stream.partner is not None:
                stream.closing = True
                stream.pending_changed.set()
                return
            self.streams.pop(stream_id, None)
            if stream is not None:
                stream.closed = True
                stream.window_changed.set()
                stream.pending_changed.set()
        elif ftype == SETTINGS:
            window = None
            for at in range(0, len(body) - 5, 6):
                setting, value = struct.unpack(">HI", body[at:at + 6])
                if setting == 4:
                    window = value
            say("RX SETTINGS flags=%d window=%s" % (flags, window))
            if flags & 2:
                return
            if window is not None:
                self.peer_window = window
            await self.send_frame(SETTINGS, (flags & 1) | 2, 0)
        elif ftype == PING:
            value = struct.unpack(">Q", body)[0]
            say("RX PING flags=%d value=%d" % (flags, value))
            if not flags & 1 and self.ack_pings:
                await self.send_frame(PING, 1, 0, body)
        elif ftype == NTP:
            say("RX NTP flags=%d %s len=%d" % (flags, body.hex(), len(body)))
            asyncio.ensure_future(self.answer_ntp(body))
        elif ftype == INFO:
            parts, _ = take_short_strings(body, 4)
            say("RX INFO flags=%d %s" % (flags, "/".join(parts)))
        else:
            say("RX UNKNOWN type=%d" % ftype)

    # --- NTP ---

    @staticmethod
    def ntp_answer(request, originate):
        answer = bytearray(48)
        answer[0] = 0x24  # no leap warning, version 4, server
        answer[1] = 1
        answer[24:32] = originate
        return bytes(answer)

    def ask_ntp_server(self, request):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.settimeout(5)
            udp.sendto(request, ("127.0.0.1", self.ntp_port))
            return udp.recvfrom(4096)[0]

    async def answer_ntp(self, request):
        if self.ntp_mode == "off":
            return
        if self.ntp_mode in ("answer", "wrongfirst"):
            if self.ntp_mode == "wrongfirst":
                await self.send_frame(NTP, 1, 0, self.ntp_answer(request, b"\xee" * 8))
            await self.send_frame(NTP, 1, 0, self.ntp_answer(request, request[40:48]))
        elif self.ntp_mode == "forward":
            loop = asyncio.get_running_loop()
            try:
                answer = await loop.run_in_executor(None, self.ask_ntp_server, request)
            except OSError as e:
                say("NTP-SERVER-ERROR %s" % e)
                return
            say("NTP-SERVER-ANSWER %d" % len(answer))
            await self.send_frame(NTP, 1, 0, answer)

    # --- bridging ---

    async def open_partner(self, stream, parts, linked):
        cls, user, device = parts
        partner = PeerStream(self.next_id, self.peer_window, self.own_window, own=True)
        self.next_id += 2
        stream.partner, partner.partner = partner, stream
        self.streams[partner.id] = partner
        body = short_strings(cls, self.bridge.get(user, user), device)
        flags = 1
        if linked is not None:
            named = self.streams.get(linked)
            body += struct.pack(">I", named.partner.id if named and named.partner else 0)
            flags |= 2
        await self.send_frame(OPEN, flags, partner.id, body)
        say("BRIDGE %d %d %s" % (stream.id, partner.id, user))
        asyncio.ensure_future(self.echo_loop(partner))

    async def close_partner(self, stream):
        """The stream's CLOSE arrived and its bytes have gone: the pair ends."""
        for one in (stream, stream.partner):
            one.closed = True
            one.window_changed.set()
            one.pending_changed.set()
            self.streams.pop(one.id, None)
        await self.send_frame(CLOSE, 0, stream.partner.id, struct.pack(">I", 4))

    # --- commands ---

    async def command(self, cmd):
        op = cmd["op"]
        if op == "settings":
            window = cmd.get("window")
            body = b"" if window is None else struct.pack(">HI", 4, window)
            if window is not None:
                self.own_window = window
            await self.send_frame(SETTINGS, 1 if cmd.get("start") else 0, 0, body)
        elif op == "open":
            burst = []
            for _ in range(cmd.get("count", 1)):
                stream_id = self.next_id
                self.next_id += 2
                stream = PeerStream(stream_id, self.peer_window, self.own_window, own=True)
                stream.expected = pattern(stream_id, cmd.get("bytes", 0))
                self.streams[stream_id] = stream
                linked = cmd.get("linked")
                body = short_strings(cmd.get("cls", "TCP"), cmd.get("user", "u1"),
                                     cmd.get("device", "d1"))
                flags = 1
                if linked is not None:
                    body += struct.pack(">I", linked)
                    flags |= 2
                if cmd.get("burst"):
                    burst.append((stream, header(OPEN, flags, stream_id, len(body)) + body))
                    continue
                await self.send_frame(OPEN, flags, stream_id, body)
                say("OPENED %d" % stream_id)
                asyncio.ensure_future(self.send_data(stream, stream.expected))
            if burst:
                await self.send(b"".join(frame for _, frame in burst))
                for stream, _ in burst:
                    say("OPENED %d" % stream.id)
                    asyncio.ensure_future(self.send_data(stream, stream.expected))
        elif op == "send":
            stream = self.streams[cmd["id"]]
            extra = pattern(cmd["id"] * 7919 + len(stream.expected), cmd["bytes"])
            stream.expected += extra
            asyncio.ensure_future(self.send_data(stream, extra))
        elif op == "flood":
            await self.send_frame(DATA, 0, cmd["id"], bytes(cmd["bytes"]))
        elif op == "reset":
            self.streams.pop(cmd["id"], None)
            await self.send_frame(CLOSE, 0, cmd["id"], struct.pack(">I", cmd["code"]))
        elif op == "ping":
            await self.send_frame(PING, 0, 0, struct.pack(">Q", cmd["value"]))
        elif op == "ntp":
            await self.send_frame(NTP, 1 if cmd.get("ack") else 0, 0, bytes.fromhex(cmd["hex"]))
        elif op == "raw":
            await self.send(bytes.fromhex(cmd["hex"]))
        elif op == "frame":
            body = bytes.fromhex(cmd.get("hex", ""))
            await self.send(header(cmd["type"], cmd.get("flags", 0), cmd.get("id", 0), len(body),
                                   cmd["version"]) + body)
        elif op == "ntpreply":
            self.ntp_mode = cmd["mode"]
            self.ntp_port = cmd.get("port", 0)
        elif op == "pause":
            self.reading.clear()
        elif op == "resume":
            self.reading.set()
        elif op == "echo":
            self.echo = cmd["on"]
            for stream in self.streams.values():
                stream.pending_changed.set()
        elif op == "bridge":
            self.bridge = cmd["users"]
        elif op == "ackpings":
            self.ack_pings = cmd["on"]
        elif op == "status":
            for stream in sorted(self.streams.values(), key=lambda s: s.id):
                say("STATUS %d received=%d unconsumed=%d window=%d" %
                    (stream.id, stream.received, stream.unconsumed, stream.send_window))
            say("STATUS-END")
        elif op == "close":
            if self.writer is not None:
                self.writer.close()
        else:
            say("ERROR unknown command " + op)


async def main():
    peer = Peer()

    async def connected(reader, writer):
        say("CONNECTED")
        peer.writer = writer
        peer.streams = {}
        await peer.read_loop(reader)

    server = await asyncio.start_server(connected, "127.0.0.1", 0)
    say("LISTEN %d" % server.sockets[0].getsockname()[1])
    loop = asyncio.get_running_loop()
    stdin = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(stdin), sys.stdin)
    while True:
        line = await stdin.readline()
        if not line:
            break
        line = line.strip()
        if not line:
            continue
        try:
            await peer.command(json.loads(line))
        except Exception as e:  # a broken command must not end the peer
            say("ERROR %s: %s" % (line.decode(errors="replace"), e))
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
