#!/usr/bin/python3
"""TLS registrar for tests: openssl s_server carries TLS 1.2, this script
answers each REGISTER that comes through it with 200 OK.

usage: tls_registrar.py <port> <cert> <key>
Prints "REGISTER <request-uri> expires=<n> call-id=<id>" for each request on
stdout.
"""
import ctypes
import os
import re
import signal
import subprocess
import sys

PR_SET_PDEATHSIG = 1


def die_with_parent():
    # s_server must not outlive this script, however the script ends.
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def header(lines, names):
    out = []
    for line in lines[1:]:
        name = line.split(":", 1)[0].strip().lower()
        if name in names:
            out.append(line)
    return out


def answer(request):
    lines = request.split("\r\n")
    resp = ["SIP/2.0 200 OK"]
    resp += header(lines, ("via", "v"))
    resp += header(lines, ("from", "f"))
    to = header(lines, ("to", "t"))
    resp += [t if ";tag=" in t else t + ";tag=tlsreg" for t in to]
    resp += header(lines, ("call-id", "i"))
    resp += header(lines, ("cseq",))
    resp += header(lines, ("contact", "m"))
    m = re.search(r"[Ee]xpires[:=] *([0-9]+)", request)
    expires = m.group(1) if m else "3600"
    resp.append("Expires: " + expires)
    resp.append("Content-Length: 0")
    call_id = [c.split(":", 1)[1].strip() for c in header(lines, ("call-id", "i"))]
    print("REGISTER %s expires=%s call-id=%s" % (lines[0].split(" ")[1], expires,
                                                 call_id[0] if call_id else ""), flush=True)
    return ("\r\n".join(resp) + "\r\n\r\n").encode()


def main():
    port, cert, key = sys.argv[1:4]
    server = subprocess.Popen(
        ["openssl", "s_server", "-tls1_2", "-quiet", "-accept", "127.0.0.1:" + port,
         "-cert", cert, "-key", key],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=die_with_parent)
    signal.signal(signal.SIGTERM, lambda *_: (server.kill(), sys.exit(0)))
    buf = b""
    while True:
        chunk = os.read(server.stdout.fileno(), 4096)
        if not chunk:
            break
        buf += chunk
        while b"\r\n\r\n" in buf:
            head, buf = buf.split(b"\r\n\r\n", 1)
            text = head.decode("utf-8", "replace").lstrip("\r\n")
            if text.startswith("REGISTER "):
                server.stdin.write(answer(text))
                server.stdin.flush()
    server.wait()


if __name__ == "__main__":
    main()
