# A WebSocket client for the dspconfd tests. Usage:
#   ws_client.py <port> <step>...
# Steps: "t:<text>" / "b:<text>" send as a text / binary frame and print the
# reply as "T <text>" / "B <text>" ("z:<text>" sends the text, a NUL and
# more); "second" opens a second connection and
# prints "CLOSED <code>" when the server closes it; "big" sends 16 MiB + 1
# bytes and prints how the connection ended.
import asyncio
import sys

import websockets


async def main():
    port = sys.argv[1]
    url = "ws://127.0.0.1:%s/" % port
    async with websockets.connect(url, max_size=None, compression=None) as ws:
        for step in sys.argv[2:]:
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
