#!/usr/bin/python3
# A streaming WebSocket client for dspconfd tests (pushes): each stdin line is sent as one
# text message; each message received is printed as "RX <text>". "OPEN"
# once connected, "CLOSED <code>" at the end.
import asyncio
import sys

import websockets


async def main(uri):
    ws = None
    for attempt in range(200):  # the server may still be starting
        try:
            ws = await websockets.connect(uri, compression=None, max_size=None, open_timeout=20)
            break
        except OSError as e:
            why = e
            await asyncio.sleep(0.1)
    if ws is None:
        print("FAILED " + str(why), flush=True)
        return
    print("OPEN", flush=True)
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader(limit=64 * 1024 * 1024)
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)

    async def receive():
        try:
            async for m in ws:
                print("RX " + (m if isinstance(m, str) else m.decode()), flush=True)
        except websockets.ConnectionClosed:
            pass
        print("CLOSED %s" % ws.close_code, flush=True)

    rx = asyncio.create_task(receive())
    while True:
        line = await reader.readline()
        if not line:
            break
        await ws.send(line.decode().rstrip("\n"))
    await ws.close()
    await rx


asyncio.run(main(sys.argv[1]))
