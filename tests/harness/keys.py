"""Throwaway keys for signing the Windows image in the tests, made with openssl where the tests
run and never committed: a CA, a code-signing certificate that it issued, that certificate's
key in a PKCS#12 file under a password, and the same key held by a SoftHSM2 token; and the
templates of UPDATE_PATCH_SIGN that sign with them through osslsigncode.

  keys.py FOLDER      makes them in FOLDER, unless they are there already
"""

import os
import secrets
import subprocess
import sys

# A certificate for code signing, as the CA issues it.
EXTENSIONS = """[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""
SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
TOKEN_LABEL = "publisher"
TOKEN_KEY_LABEL = "code-signing"
DAYS = "3650"


def _run(*command, **options):
    done = subprocess.run(command, capture_output=True, text=True, timeout=120, **options)
    if done.returncode != 0:
        raise RuntimeError(f"{command[0]} {command[1]}: {done.stdout}{done.stderr}")
    return done.stdout


class Keys:
    """The keys in `folder`. The password and the PIN are new at each making, and stand in
    the templates, as a publisher's secret would."""

    def __init__(self, folder, subject="Throwaway Publisher"):
        self.folder = os.path.abspath(folder)
        self.subject = subject
        self.ca = self.path("ca.pem")
        self.certificate = self.path("signer.pem")
        self.pkcs12 = self.path("signer.p12")
        self.password_file = self.path("password")
        self.token_folder = self.path("tokens")
        self.softhsm_conf = self.path("softhsm2.conf")
        self.pin_file = self.path("pin")

    def path(self, name):
        return os.path.join(self.folder, name)

    @property
    def password(self):
        with open(self.password_file, encoding="ascii") as stream:
            return stream.read().strip()

    @property
    def pin(self):
        with open(self.pin_file, encoding="ascii") as stream:
            return stream.read().strip()

    def make(self, token=False):
        """Makes the CA, the certificate and its PKCS#12 file, and with `token` the SoftHSM2
        token that holds the key, unless they are made already."""
        if not os.path.exists(self.pkcs12):
            self._make_key_file()
        if token and not os.path.exists(self.pin_file):
            self._make_token()
        return self

    def _make_key_file(self):
        os.makedirs(self.folder, exist_ok=True)
        extensions = self.path("extensions.cnf")
        with open(extensions, "w", encoding="ascii") as stream:
            stream.write(EXTENSIONS)
        _run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
             self.path("ca.key"), "-out", self.ca, "-days", DAYS, "-subj", "/CN=Throwaway CA",
             "-addext", "basicConstraints=critical,CA:true",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        _run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout",
             self.path("signer.key"), "-out", self.path("signer.csr"), "-subj",
             f"/CN={self.subject}")
        _run("openssl", "x509", "-req", "-in", self.path("signer.csr"), "-CA", self.ca,
             "-CAkey", self.path("ca.key"), "-CAcreateserial", "-out", self.certificate,
             "-days", DAYS, "-extfile", extensions, "-extensions", "signer")
        with open(self.password_file + ".tmp", "w", encoding="ascii") as stream:
            stream.write(secrets.token_hex(12) + "\n")
        _run("openssl", "pkcs12", "-export", "-inkey", self.path("signer.key"), "-in",
             self.certificate, "-certfile", self.ca, "-out", self.pkcs12 + ".tmp", "-passout",
             "file:" + self.password_file + ".tmp")
        os.replace(self.password_file + ".tmp", self.password_file)
        os.replace(self.pkcs12 + ".tmp", self.pkcs12)

    def _make_token(self):
        os.makedirs(self.token_folder, exist_ok=True)
        with open(self.softhsm_conf, "w", encoding="ascii") as stream:
            stream.write(f"directories.tokendir = {self.token_folder}\n"
                         f"objectstore.backend = file\nlog.level = ERROR\n")
        environment = self.token_environment()
        pin = str(secrets.randbelow(10 ** 8)).zfill(8)
        _run("softhsm2-util", "--init-token", "--free", "--label", TOKEN_LABEL, "--so-pin",
             secrets.token_hex(8), "--pin", pin, env=environment)
        # softhsm2-util imports a key in PKCS#8 alone.
        key = self.path("signer.p8")
        _run("openssl", "pkcs8", "-topk8", "-nocrypt", "-in", self.path("signer.key"), "-out",
             key)
        _run("softhsm2-util", "--import", key, "--token", TOKEN_LABEL, "--label",
             TOKEN_KEY_LABEL, "--id", "01", "--pin", pin, env=environment)
        os.remove(key)
        with open(self.pin_file, "w", encoding="ascii") as stream:
            stream.write(pin + "\n")

    def token_environment(self):
        return dict(os.environ, SOFTHSM2_CONF=self.softhsm_conf)

    def template(self, title="蒼穹のリュミエール～終章～"):
        """UPDATE_PATCH_SIGN for the key file, with its password in it."""
        return (f"osslsigncode sign -pkcs12 {self.pkcs12} -pass {self.password} -h sha256 "
                f"-n '{title}' -time {{time}} -in {{in}} -out {{out}}")

    def token_template(self):
        """UPDATE_PATCH_SIGN for the key on the token, found by its PKCS#11 URI, with the PIN
        given as the key's password; osslsigncode loads libp11's engine for the module."""
        return (f"osslsigncode sign -pkcs11module {SOFTHSM_MODULE} -key "
                f"'pkcs11:token={TOKEN_LABEL};object={TOKEN_KEY_LABEL};type=private' "
                f"-pass {self.pin} -certs {self.certificate} -h sha256 -time {{time}} "
                f"-in {{in}} -out {{out}}")

    def environment(self, template=None):
        """The build's environment for signing with `template`, the key file's by default,
        and verifying against the throwaway CA."""
        return dict(os.environ, UPDATE_PATCH_SIGN=template or self.template(),
                    UPDATE_PATCH_SIGN_CAFILE=self.ca)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    Keys(sys.argv[1]).make()
