# A WebSocket client that reads its socket at a set pace, for the dspconfd
# tests of slow readers: python3-websockets' sans-I/O connection (its frames,
# its answers to pings and closes) over a socket this script reads and
# writes itself. Usage:
#   ws_paced_client.py <port> <receive buffer bytes> <step>...
# Steps, in order:
#   "pace:<bytes>:<seconds>"  from now on read at most <bytes> every
#                             <seconds> (pace:0:0: as fast as it comes;
#                             pace:none: not at all)
#   "send:<file>"             send each line of the file as a text at once
#   "drag:<per second>:<file>" send each line of the file as a text, that
#                             many a second, reading at the pace meanwhile
#   "read:<bytes>"            read that many bytes at the pace
#   "replies"                 read at the pace until every text sent has
#                             its reply
#   "wait"                    wait for a line on standard input, reading at
#                             the pace meanwhile
#   "ping:<text>", "close:<code>"  send a ping, a close frame
#   "pings:<seconds>"         from now on send a ping every <seconds> while
#                             reading ("p1", "p2"...; pings:0: no more)
#   "pong"                    read at the pace until a pong came
#   "end"                     read at the pace until the server ends the
#                             connection
#   "drained"                 read at the pace until the server's end has
#                             acknowledged all that was sent (at most 30 s)
#   "reset"                   end the connection with a reset
# Output: "T <text>" for each message (curves shown as "<points> points,
# peak <dB>"), "PING <text>" for each ping sent, "PONG <text>" followed by
# "PONG AFTER <bytes>" (read since its ping was sent), "CLOSE <code>",
# "EOF", "SENT <n>" after each send or drag, "PORT <n>" (its own) and
# "READY" after the upgrade, "DRAINED" or "NOT DRAINED", "RESET".
import fcntl
import re
import select
import socket
import struct
import sys
import termios
import time

from websockets.client import ClientConnection
from websockets.frames import OP_CLOSE, OP_CONT, OP_PONG, OP_TEXT, OP_BINARY
from websockets.uri import parse_uri

CURVE = re.compile(r"\[\[[^\]]*\](?:,\[[^\]]*\])*\]")


def curve_summary(m):
    points = [float(p.split(",")[1]) for p in m.group(0)[2:-2].split("],[")]
    peak = max(points, key=abs)
    return '"%d points, peak %.1f"' % (len(points), peak)


def say(line):
    print(line, flush=True)


class Client:
    def __init__(self, port, receive_buffer):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            # Before the connection: the window it offers stays small.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.connect(("127.0.0.1", port))
        self.conn = ClientConnection(parse_uri("ws://127.0.0.1:%d/" % port), max_size=None)
        self.conn.send_request(self.conn.connect())
        self.flush()
        self.chunk, self.period = 0, 0.0  # as fast as it comes
        self.next_read = time.monotonic()
        self.sent = self.replies = 0
        self.taken = 0
        self.pinged_at = {}  # ping text -> bytes read when it was sent
        self.ping_every, self.next_ping, self.pings = 0.0, 0.0, 0
        self.ponged = False
        self.message = []
        self.ended = False
        while self.conn.state.name == "CONNECTING":
            self.read_once(65536, None)
        say("PORT %d" % self.sock.getsockname()[1])
        say("READY")

    def flush(self):
        for data in self.conn.data_to_send():
            if data:
                self.sock.sendall(data)

    def read_once(self, limit, timeout):
        if limit <= 0:
            return 0
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return 0
        data = self.sock.recv(limit)
        if not data:
            self.conn.receive_eof()
            self.ended = True
            say("EOF")
        else:
            self.taken += len(data)
            self.conn.receive_data(data)
        self.events()
        self.flush()
        return len(data)

    def events(self):
        for ev in self.conn.events_received():
            op = getattr(ev, "opcode", None)
            if op in (OP_TEXT, OP_BINARY, OP_CONT):
                self.message.append(ev.data)
                if ev.fin:
                    text = b"".join(self.message).decode()
                    self.message = []
                    self.replies += 1
                    say("T " + CURVE.sub(curve_summary, text))
            elif op == OP_PONG:
                text = ev.data.decode()
                say("PONG " + text)
                say("PONG AFTER %d" % (self.taken - self.pinged_at.pop(text, self.taken)))
                self.ponged = True
            elif op == OP_CLOSE:
                code = int.from_bytes(ev.data[:2], "big") if len(ev.data) >= 2 else 1005
                say("CLOSE %d" % code)

    def ping(self, text):
        self.pinged_at[text] = self.taken
        self.conn.send_ping(text.encode())
        self.flush()
        say("PING " + text)

    # Reads at the pace until `until` (a time) or `done()` holds.
    def pace_until(self, until=None, done=lambda: False):
        while not self.ended and not done():
            now = time.monotonic()
            if self.ping_every and now >= self.next_ping:
                self.pings += 1
                self.ping("p%d" % self.pings)
                self.next_ping = now + self.ping_every
            if until is not None and now >= until:
                return
            if self.chunk is None:
                time.sleep(min(0.05, max(0.0, until - now)) if until else 0.05)
                continue
            if self.chunk == 0:
                self.read_once(65536, 0.05 if until is None else max(0.0, min(0.05, until - now)))
                continue
            if now < self.next_read:
                wake = self.next_read
                if until is not None:
                    wake = min(wake, until)
                if self.ping_every:
                    wake = min(wake, self.next_ping)
                time.sleep(max(0.0, min(wake - now, 1.0)))
                continue
            got = 0
            while got < self.chunk and not self.ended:
                n = self.read_once(self.chunk - got, 0.05)
                if n == 0:
                    break
                got += n
            self.next_read = now + self.period

    # Bytes sent that the server's end has not acknowledged yet.
    def unacknowledged(self):
        return struct.unpack("i", fcntl.ioctl(self.sock.fileno(), termios.TIOCOUTQ, struct.pack("i", 0)))[0]

    def reset(self):
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()
        self.ended = True
        say("RESET")

    def send_text(self, text):
        self.conn.send_text(text.encode())
        self.flush()
        self.sent += 1


def lines(path):
    with open(path) as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def main():
    port, receive_buffer = int(sys.argv[1]), int(sys.argv[2])
    c = Client(port, receive_buffer)
    for step in sys.argv[3:]:
        if c.ended:
            break
        kind, _, arg = step.partition(":")
        if kind == "pace":
            if arg == "none":
                c.chunk = None
            else:
                chunk, period = arg.split(":")
                c.chunk, c.period = int(chunk), float(period)
                c.next_read = time.monotonic()
        elif kind == "send":
            for text in lines(arg):
                c.send_text(text)
            say("SENT %d" % c.sent)
        elif kind == "drag":
            per_second, path = arg.split(":", 1)
            start = time.monotonic()
            for i, text in enumerate(lines(path)):
                c.pace_until(start + i / float(per_second))
                c.send_text(text)
            say("SENT %d" % c.sent)
        elif kind == "read":
            target = int(arg)
            counted = [0]
            read_once = c.read_once

            def counting(limit, timeout):
                n = read_once(min(limit, target - counted[0]), timeout)
                counted[0] += n
                return n

            c.read_once = counting
            c.pace_until(done=lambda: counted[0] >= target)
            c.read_once = read_once
        elif kind == "replies":
            c.pace_until(done=lambda: c.replies >= c.sent)
        elif kind == "wait":
            while not select.select([sys.stdin], [], [], 0.05)[0]:
                c.pace_until(time.monotonic() + 0.05)
            sys.stdin.readline()
        elif kind == "ping":
            c.ping(arg)
        elif kind == "pings":
            c.ping_every = float(arg)
            c.next_ping = time.monotonic()
        elif kind == "pong":
            c.pace_until(done=lambda: c.ponged)
        elif kind == "close":
            c.conn.send_close(int(arg))
            c.flush()
        elif kind == "end":
            c.pace_until()
        elif kind == "drained":
            limit = time.monotonic() + 30
            c.pace_until(done=lambda: c.unacknowledged() == 0 or time.monotonic() > limit)
            say("DRAINED" if c.unacknowledged() == 0 else "NOT DRAINED")
        elif kind == "reset":
            c.reset()
        else:
            raise SystemExit("unknown step " + step)


main()
