#!/usr/bin/env python3
"""Secure Boot on the host: kavro-emu boots system volumes whose kernel and
modules carry detached signatures (NAME.sig beside NAME) made with openssl,
with db and dbx given by --secure-boot, --dbx-cert and --dbx-hash, and the
loader refuses exactly the files it must, with one line each.

usage: secure_boot_emu_test.py KAVRO_EMU MKYFS TESTKERNEL_ROOT MAKE_KEYS
"""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

EMU, MKYFS, ROOT, MAKE_KEYS = sys.argv[1:5]
del sys.argv[1:5]

KERNEL = "system/kernel_x86_64"
MODULES = "system/add-ons/kernel/boot"


def blob(signature, certificate):
    return (b"KSG1" + struct.pack("<HHII", 16, 1, len(signature),
            len(certificate)) + signature + certificate)


class SecureBootEmuTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("openssl") is None:
            raise RuntimeError("openssl is missing")
        cls.dir = tempfile.mkdtemp(prefix="kavro-secure-boot-")
        cls.keys = os.path.join(cls.dir, "keys")
        subprocess.run([MAKE_KEYS, cls.keys], check=True)
        # the db certificate also as PEM: --secure-boot reads both
        subprocess.run(["openssl", "x509", "-inform", "DER", "-in",
                        cls.key("rsa.der"), "-out", cls.key("rsa.pem")],
                       check=True)
        cls.modules = sorted(os.listdir(os.path.join(ROOT, MODULES)))
        assert len(cls.modules) >= 3, cls.modules

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    @classmethod
    def key(cls, name):
        return os.path.join(cls.keys, name)

    def sign(self, path, key, certificate):
        signature = subprocess.run(
            ["openssl", "dgst", "-sha256", "-sign", self.key(key + ".key"),
             path], check=True, capture_output=True).stdout
        with open(self.key(certificate + ".der"), "rb") as f:
            der = f.read()
        with open(path + ".sig", "wb") as f:
            f.write(blob(signature, der))

    def volume(self, name, change):
        """A copy of the test kernel's tree, changed, as a YFS image."""
        tree = os.path.join(self.dir, name)
        shutil.copytree(ROOT, tree)
        change(tree)
        image = tree + ".img"
        subprocess.run([MKYFS, "--force", "--quiet", "--name", "Kavro",
                        "--size", "16M", image, tree], check=True)
        return image

    def emu(self, image, *args):
        log = os.path.join(self.dir, "emu.log")
        run = subprocess.run([EMU, "--json", "--no-menu", "--log", log]
                             + list(args) + [image], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=120)
        with open(log) as f:
            text = f.read()
        report = json.loads(run.stdout) if run.stdout.strip() else {}
        return run.returncode, report, text

    def loaded_modules(self, report):
        return sorted(module["name"] for module in report["modules"])

    def test_signed_files_boot_and_bad_ones_are_left_out(self):
        first, second, third = self.modules[:3]

        def change(tree):
            self.sign(os.path.join(tree, KERNEL), "rsa", "rsa")
            modules = os.path.join(tree, MODULES)
            # signed by a certificate that the one in db issued
            self.sign(os.path.join(modules, first), "issued", "issued")
            # second: no signature; third: changed after signing
            self.sign(os.path.join(modules, third), "rsa", "rsa")
            with open(os.path.join(modules, third), "ab") as f:
                f.write(b"\0")
            for extra in self.modules[3:]:
                self.sign(os.path.join(modules, extra), "rsa", "rsa")

        image = self.volume("mixed", change)
        status, report, log = self.emu(image, "--secure-boot",
                                       self.key("rsa.pem"), "--secure-boot",
                                       self.key("ca.der"))
        self.assertEqual(status, 0, log[-2000:])
        self.assertEqual(report["end"], "kernel entry")
        self.assertEqual(self.loaded_modules(report),
                         sorted([first] + self.modules[3:]))
        self.assertIn("secure boot: verified kernel_x86_64\n", log)
        self.assertIn(f"secure boot: verified {first}\n", log)
        self.assertIn(f"secure boot: refused {second}: no signature\n", log)
        self.assertIn(f"secure boot: refused {third}: bad signature\n", log)

        # Secure Boot off: the same volume boots everything, unchecked
        status, report, log = self.emu(image)
        self.assertEqual(status, 0, log[-2000:])
        self.assertEqual(self.loaded_modules(report), self.modules)
        self.assertIn("secure boot: off, signatures not checked\n", log)
        self.assertEqual(log.count("secure boot:"), 1, log)

    def test_refused_kernels_end_in_the_menu(self):
        def sign_all(key, certificate):
            def change(tree):
                self.sign(os.path.join(tree, KERNEL), key, certificate)
                for module in self.modules:
                    self.sign(os.path.join(tree, MODULES, module), key,
                              certificate)
            return change

        signed = self.volume("signed", sign_all("rsa", "rsa"))
        other = self.volume("other", sign_all("other", "other"))
        unsigned = self.volume("unsigned", lambda tree: None)
        with open(os.path.join(self.dir, "signed", KERNEL), "rb") as f:
            kernel_digest = hashlib.sha256(f.read()).hexdigest()
        db = ["--secure-boot", self.key("rsa.der")]

        status, report, log = self.emu(signed, *db)
        self.assertEqual(status, 0, log[-2000:])
        self.assertEqual(self.loaded_modules(report), self.modules)

        cases = [
            ("unsigned", unsigned, db, "no signature"),
            ("another key", other, db, "signed by a key not in db"),
            ("signer in dbx", signed, db + ["--dbx-cert", self.key("rsa.der")],
             "certificate listed in dbx"),
            ("kernel's digest in dbx", signed,
             db + ["--dbx-hash", kernel_digest], "digest listed in dbx"),
        ]
        for name, image, args, reason in cases:
            with self.subTest(name):
                status, report, log = self.emu(image, "--screen", *args)
                # the menu comes back and waits for a key none gives; it
                # says that Secure Boot is on
                self.assertEqual(status, 3, log[-2000:])
                self.assertIn(
                    f"secure boot: refused kernel_x86_64: {reason}\n", log)
                self.assertNotIn("secure boot: verified kernel_x86_64", log)
                self.assertTrue(any(
                    "Secure Boot: on, the kernel and modules must be signed"
                    in row for row in report["screen"]), report["screen"])


if __name__ == "__main__":
    unittest.main()
