"""A test certificate authority for the Python peers of the end-to-end tests, made with the
openssl program in a folder of the caller's: "ca.pem" (the authority to trust), and a key and a
certificate for 127.0.0.1 and localhost ("valid"), one that has expired ("expired"), one for
another name ("wrongname") and one signed by an authority nobody trusts ("unknown").

    ca = TestCa(folder)        # makes them all (raises when openssl fails)
    ca.ca_file                 # the authority's certificate
    ca.cert("valid")           # (certificate file, key file)
    ca.context("valid")        # an ssl.SSLContext for a server
"""
import os
import ssl
import subprocess

SERVER_NAMES = "subjectAltName=IP:127.0.0.1,DNS:localhost\n"


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class TestCa:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self._serial = 1
        self._self_signed("ca", "Tarnwell Test CA")
        self._self_signed("otherca", "Unknown CA")
        self._signed("valid", "127.0.0.1", "ca", "30", SERVER_NAMES)
        self._signed("expired", "127.0.0.1", "ca", "-1", SERVER_NAMES)
        self._signed("wrongname", "other.example", "ca", "30", "subjectAltName=DNS:other.example\n")
        self._signed("unknown", "127.0.0.1", "otherca", "30", SERVER_NAMES)
        self.ca_file = self._path("ca.pem")

    def _path(self, name):
        return os.path.join(self.folder, name)

    def _self_signed(self, name, cn):
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", self._path(name + ".key"), "-out", self._path(name + ".pem"),
                 "-days", "30", "-subj", "/CN=" + cn, "-addext", "basicConstraints=critical,CA:TRUE")

    def _signed(self, name, cn, ca, days, ext):
        with open(self._path(name + ".ext"), "w") as f:
            f.write(ext)
        _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", self._path(name + ".key"), "-out", self._path(name + ".csr"),
                 "-subj", "/CN=" + cn)
        _openssl("x509", "-req", "-in", self._path(name + ".csr"), "-CA", self._path(ca + ".pem"),
                 "-CAkey", self._path(ca + ".key"), "-set_serial", str(self._next_serial()),
                 "-out", self._path(name + ".pem"), "-days", days, "-extfile",
                 self._path(name + ".ext"))

    def _next_serial(self):
        self._serial += 1
        return self._serial

    def cert(self, name):
        return self._path(name + ".pem"), self._path(name + ".key")

    def context(self, name):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(*self.cert(name))
        return ctx
