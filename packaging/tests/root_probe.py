#!/usr/bin/python3
# What a user reaches inside the booted root of packaging/tests/booted_root.sh; run as that user.
#   root_probe.py pipe SOCKET REQUEST...   sends each request to the helper service's pipe
#                                          (UTF-16LE, ended by a NUL unit), one line per request:
#                                          "reply TEXT", or "closed" when the connection was
#                                          closed without an answer; "refused ERRNO" when the
#                                          pipe cannot be reached
#   root_probe.py reach PATH...           one line per path: "reached PATH" or "refused PATH ERRNO";
#                                          a socket is connected to, a folder listed, a file read
# Every wait is bounded.
import errno
import os
import socket
import stat
import sys

TIMEOUT = 60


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


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "pipe":
        pipe(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) >= 3 and sys.argv[1] == "reach":
        for path in sys.argv[2:]:
            reach(path)
    else:
        print("usage: root_probe.py pipe SOCKET REQUEST... | reach PATH...", file=sys.stderr)
        sys.exit(2)


main()
