"""A loopback SMTP server for the mail notice tests (aiosmtpd).

Usage: smtp_peer.py <certificate folder or -> <record file>
With a folder holding cert.pem and key.pem the server offers STARTTLS and requires it before
mail; with "-" it offers no encryption. AUTH is accepted either way (so a client that sent its
password in the clear would be recorded). Every AUTH and every mail is written to the record
file as JSON. Prints the port, then serves until its standard input closes.
"""
import json
import os
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from free_port import free_port  # noqa: E402

cert, out = sys.argv[1], sys.argv[2]
record = {"auth": [], "mails": []}


def save():
    with open(out + ".tmp", "w") as f:
        json.dump(record, f)
    os.replace(out + ".tmp", out)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        record["mails"].append({
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "data": envelope.content.decode("utf-8", "replace"),
            "tls": session.ssl is not None,
        })
        save()
        return "250 OK"


def authenticator(server, session, envelope, mechanism, data):
    record["auth"].append({
        "mechanism": mechanism,
        "user": data.login.decode(),
        "password": data.password.decode(),
        "tls": session.ssl is not None,
    })
    save()
    return AuthResult(success=True)


tls = None
if cert != "-":
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(os.path.join(cert, "cert.pem"), os.path.join(cert, "key.pem"))
port = free_port()
save()
controller = Controller(Handler(), hostname="127.0.0.1", port=port, tls_context=tls,
                        require_starttls=tls is not None, authenticator=authenticator,
                        auth_require_tls=False, auth_required=False)
controller.start()
print(port, flush=True)
sys.stdin.read()
controller.stop()
