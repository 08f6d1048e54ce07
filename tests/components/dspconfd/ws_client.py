# A WebSocket client for the dspconfd tests. Usage:
#   ws_client.py <port> <step>...
# Steps: "t:<text>" / "b:<text>" send as a text / binary frame and print the
# reply as "T <text>" / "B <text>" ("z:<text>" sends the text, a NUL and
# more); "second" opens a second connection and
# prints "CLOSED <code>" when the server closes it; "big" sends 16 MiB + 1
# bytes and prints how the connection ended.
# "flood:<per second>:<read bytes per second>:<file>" sends each line of the
# file as a text, at most that many a second (0: back to back), while it
# reads the replies at about that rate (0: as fast as they come) with a small
# receive buffer, and prints each reply as "T <text>" with every curve shown
# as "<points> points, peak <dB>".
import asyncio
import re
import socket
import sys
import time

import websockets

CURVE = re.compile(r"\[\[[^\]]*\](?:,\[[^\]]*\])*\]")


def curve_summary(m):
    points = [float(p.split(",")[1]) for p in m.group(0)[2:-2].split("],[")]
    peak = max(points, key=abs)
    return '"%d points, peak %.1f"' % (len(points), peak)


async def flood(ws, per_second, read_rate, path):
    with open(path) as f:
        texts = [line.rstrip("\n") for line in f if line.strip()]
    if read_rate:
        # What the client takes ahead of its reading stays small.
        ws.transport.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)

    async def send():
        start = time.monotonic()
        for i, text in enumerate(texts):
            await ws.send(text)
            if per_second:
                await asyncio.sleep(max(0.0, start + (i + 1) / per_second - time.monotonic()))

    async def receive():
        for _ in texts:
            reply = await asyncio.wait_for(ws.recv(), 60)
            print("T " + CURVE.sub(curve_summary, reply), flush=True)
            if read_rate:
                await asyncio.sleep(len(reply) / read_rate)

    await asyncio.gather(send(), receive())


async def main():
    port = sys.argv[1]
    url = "ws://127.0.0.1:%s/" % port
    # One message held ahead of the reader: the rest waits in the socket.
    # No pings of its own, as a browser.
    async with websockets.connect(url, max_size=None, compression=None, max_queue=1,
                                  ping_interval=None) as ws:
        for step in sys.argv[2:]:
            if step.startswith("flood:"):
                _, per_second, read_rate, path = step.split(":", 3)
                await flood(ws, float(per_second), float(read_rate), path)
                continue
            if step == "second":
                async with websockets.connect(url, compression=None) as ws2:
                    try:
                        await asyncio.wait_for(ws2.recv(), 60)
                        print("NOT CLOSED")
                    except websockets.exceptions.ConnectionClosed as e:
                        print("CLOSED %d" % e.code)
                continue
            if step == "big":
                try:
                    await ws.send("x" * (16 * 1024 * 1024 + 1))
                    await asyncio.wait_for(ws.recv(), 60)
                    print("ANSWERED")
                except websockets.exceptions.ConnectionClosed as e:
                    print("CLOSED %d" % e.code)
                return
            kind, text = step[0], step[2:]
            if kind == "b":
                await ws.send(text.encode())
            elif kind == "z":
                await ws.send(text + "\x00,\"trailing\":1}")
            else:
                await ws.send(text)
            reply = await asyncio.wait_for(ws.recv(), 60)
            if isinstance(reply, bytes):
                print("B " + reply.decode())
            else:
                print("T " + reply)
            sys.stdout.flush()


asyncio.run(main())
