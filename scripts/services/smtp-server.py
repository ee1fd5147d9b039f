#!/usr/bin/python3
"""Private SMTP servers for the mail tests (aiosmtpd on 127.0.0.1).

Usage: VELMORA_SMTP_SECRET=<password> smtp-server.py <dir> <user>
<dir> holds ca.pem, server.pem, server.key, wrong.pem, wrong.key, other.pem, other.key. Writes <dir>/ports (NAME=port
lines) once every server listens, keeps each message received in <dir>/spool as
<first recipient>.eml (the DATA bytes, dot-stuffing undone) with <first recipient>.json beside it
(mechanism, TLS, sender, recipients), and runs until SIGTERM. Later messages to the same first
recipient become <first recipient>.2.eml, .3.eml and so on, so a test can count what it was sent.
"""
import hashlib
import hmac
import json
import os
import secrets
import signal
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

folder, user = sys.argv[1], sys.argv[2].encode()
password = os.environ.pop("VELMORA_SMTP_SECRET", "").encode()
spool = os.path.join(folder, "spool")
os.makedirs(spool, exist_ok=True)


def safe_name(address):
    return "".join(c if c.isalnum() or c in "@.-_" else "_" for c in address)[:200] or "none"


# Messages received per first recipient; each server runs on a thread of its own.
received = {}
received_lock = threading.Lock()


class Handler:
    async def handle_DATA(self, server, session, envelope):
        name = safe_name(envelope.rcpt_tos[0] if envelope.rcpt_tos else "none")
        with received_lock:
            received[name] = received.get(name, 0) + 1
            if received[name] > 1:
                name += ".%d" % received[name]
        with open(os.path.join(spool, name + ".eml.part"), "wb") as f:
            f.write(envelope.original_content or b"")
        info = {
            "mechanism": getattr(session, "velmora_mechanism", ""),
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
        }
        with open(os.path.join(spool, name + ".json"), "w") as f:
            json.dump(info, f)
        os.replace(os.path.join(spool, name + ".eml.part"), os.path.join(spool, name + ".eml"))
        return "250 OK"

    async def auth_CRAM__MD5(self, server, args):
        challenge = ("<%s@velmora.test>" % secrets.token_hex(8)).encode()
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes) or b" " not in answer:
            return AuthResult(success=False, handled=False)
        login, digest = answer.rsplit(b" ", 1)
        expected = hmac.new(password, challenge, hashlib.md5).hexdigest().encode()
        ok = login == user and hmac.compare_digest(digest, expected)
        if ok:
            server.session.velmora_mechanism = "CRAM-MD5"
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(login, b""))


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
    if ok:
        session.velmora_mechanism = mechanism
    return AuthResult(success=ok)


def context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(os.path.join(folder, cert), os.path.join(folder, key))
    return ctx


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


good = context("server.pem", "server.key")
wrong = context("wrong.pem", "wrong.key")
other = context("other.pem", "other.key")
common = dict(authenticator=authenticator, auth_require_tls=False)
servers = {
    # plain and STARTTLS, offering CRAM-MD5, LOGIN and PLAIN
    "VELMORA_SMTP_PORT": dict(tls_context=good, **common),
    # STARTTLS offering LOGIN only
    "VELMORA_SMTP_LOGIN_PORT": dict(tls_context=good, auth_exclude_mechanism=["PLAIN", "CRAM-MD5"], **common),
    # TLS from the first byte, offering LOGIN and PLAIN
    "VELMORA_SMTP_TLS_PORT": dict(ssl_context=good, auth_exclude_mechanism=["CRAM-MD5"], **common),
    # TLS from the first byte with a certificate of no known issuer
    "VELMORA_SMTP_WRONG_CERT_PORT": dict(ssl_context=wrong, **common),
    # TLS from the first byte with a certificate of the CA for another name
    "VELMORA_SMTP_OTHER_NAME_PORT": dict(ssl_context=other, **common),
}
started = []
lines = []
for name, kwargs in servers.items():
    port = free_port()
    c = Controller(Handler(), hostname="127.0.0.1", port=port, **kwargs)
    c.start()
    started.append(c)
    lines.append("%s=%d\n" % (name, port))
with open(os.path.join(folder, "ports.part"), "w") as f:
    f.writelines(lines)
os.replace(os.path.join(folder, "ports.part"), os.path.join(folder, "ports"))

try:
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
finally:
    for c in started:
        try:
            c.stop()
        except Exception:
            pass
