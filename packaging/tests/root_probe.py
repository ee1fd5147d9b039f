#!/usr/bin/python3
# What a user reaches inside the booted root of packaging/tests/booted_root.sh; run as that user.
#   root_probe.py pipe SOCKET REQUEST...   sends each request to the helper service's pipe
#                                          (UTF-16LE, ended by a NUL unit), one line per request:
#                                          "reply TEXT", or "closed" when the connection was
#                                          closed without an answer; "refused ERRNO" when the
#                                          pipe cannot be reached
#   root_probe.py reach PATH...           one line per path: "reached PATH" or "refused PATH ERRNO";
#                                          a socket is connected to, a folder listed, a file read
#   root_probe.py watch STOP OUT           what a local user sees of others' processes: every
#                                          command line and readable environment, polled every
#                                          millisecond until the file STOP exists (at most
#                                          WATCH_LIMIT seconds, else it fails), written to OUT
#                                          (one line each, NULs as spaces, each once); then
#                                          "watched N passes"
#   root_probe.py console PORT NAME PATH   logs in to the console on 127.0.0.1:PORT (TLS, not
#                                          verified: the probe only reads) with the password on
#                                          standard input, and prints the body of PATH's answer
#                                          to a form post
# Every wait is bounded.
import errno
import os
import socket
import stat
import sys
import time

TIMEOUT = 60
WATCH_LIMIT = 600


def pipe(path, requests):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.settimeout(TIMEOUT)
    try:
        s.connect(path)
    except OSError as e:
        print("refused", errno.errorcode.get(e.errno, e.errno))
        return
    for request in requests:
        try:
            s.send((request + "\0").encode("utf-16-le"))
            data = s.recv(1 << 20)
        except (ConnectionResetError, BrokenPipeError):
            data = b""
        if not data:
            print("closed")
            return
        print("reply", data.decode("utf-16-le").rstrip("\0").replace("\n", "\\n"))


def reach(path):
    try:
        mode = os.stat(path).st_mode
        if stat.S_ISSOCK(mode):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            s.settimeout(TIMEOUT)
            try:
                s.connect(path)
            finally:
                s.close()
        elif stat.S_ISDIR(mode):
            os.listdir(path)
        else:
            with open(path, "rb") as f:
                f.read(1)
    except OSError as e:
        print("refused", path, errno.errorcode.get(e.errno, e.errno))
        return
    print("reached", path)


def watch(stop, out):
    seen = set()
    passes = 0
    deadline = time.monotonic() + WATCH_LIMIT
    while not os.path.exists(stop):
        if time.monotonic() > deadline:
            print("watch: %s did not appear within %d s" % (stop, WATCH_LIMIT), file=sys.stderr)
            sys.exit(1)
        passes += 1
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            for what in ("cmdline", "environ"):
                try:
                    with open("/proc/%s/%s" % (pid, what), "rb") as f:
                        text = f.read().replace(b"\0", b" ").strip()
                except OSError:
                    continue
                if text:
                    seen.add(text)
        # Short enough to still catch short-lived processes, without holding a core the whole time.
        time.sleep(0.001)
    with open(out, "wb") as f:
        for text in sorted(seen):
            f.write(text + b"\n")
    print("watched", passes, "passes")


def console(port, name, path):
    import ssl
    import urllib.parse
    password = sys.stdin.readline().rstrip("\n")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE

    def ask(request):
        with socket.create_connection(("127.0.0.1", int(port)), timeout=TIMEOUT) as raw:
            with context.wrap_socket(raw) as s:
                s.sendall(request.encode())
                data = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
        return data.decode("utf-8", "replace")

    form = urllib.parse.urlencode({"name": name, "pass": password})
    reply = ask("POST /login.html HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: %d\r\n\r\n%s" % (len(form), form))
    cookie = ""
    for line in reply.split("\r\n"):
        if line.lower().startswith("set-cookie: access="):
            cookie = line.split(":", 1)[1].strip().split(";", 1)[0]
    if not cookie:
        print("not logged in:", reply.split("\r\n", 1)[0])
        sys.exit(1)
    # The console's calls are form posts.
    reply = ask("POST %s HTTP/1.0\r\nCookie: %s\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: 3\r\n\r\nx=1" % (path, cookie))
    print(reply.split("\r\n\r\n", 1)[-1])


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "pipe":
        pipe(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) >= 3 and sys.argv[1] == "reach":
        for path in sys.argv[2:]:
            reach(path)
    elif len(sys.argv) == 4 and sys.argv[1] == "watch":
        watch(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "console":
        console(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        print("usage: root_probe.py pipe SOCKET REQUEST... | reach PATH... | watch STOP OUT | console PORT NAME PATH",
              file=sys.stderr)
        sys.exit(2)


main()
