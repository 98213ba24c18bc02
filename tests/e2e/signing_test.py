"""Signing without QEMU: kavro-sign's detached records and signed loaders,
mkyfs' and kavro-mkdisk's NAME.sig files (disks and live images), each
record checked by openssl (an independent verifier) over the bytes the
loader reads back, the loader's signature by sbverify; keys that cannot
sign fail with one line and leave nothing behind.

    python3 signing_test.py KAVRO_SIGN MKYFS MKKPAR KAVRO_INSPECT LOADER_EFI TREE
"""

import os
import shutil
import struct
import subprocess
import sys
import tarfile
import io
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MKDISK = os.path.join(HERE, "..", "..", "tools", "kavro-mkdisk", "kavro-mkdisk")
TOOLS = {}
# where kavro-mkdisk --iso puts the archive
ARCHIVE_OFFSET = 327680


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          **kwargs)


def read(path):
    with open(path, "rb") as source:
        return source.read()


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("openssl", "sbsign", "sbverify"):
            if shutil.which(tool) is None:
                raise RuntimeError("%s is missing (run tools/setup/install-deps)" % tool)
        cls.work = tempfile.mkdtemp(prefix="kavro-signing-")
        keys = [("rsa", ["-newkey", "rsa:2048"]),
                ("ec", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"])]
        for name, how in keys:
            subprocess.run(["openssl", "req", "-x509", "-nodes", "-sha256", "-days", "30",
                            "-subj", "/CN=%s-signer/" % name] + how +
                           ["-keyout", cls.path(name + ".key"), "-out", cls.path(name + ".pem")],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["openssl", "pkey", "-in", cls.path("rsa.key"), "-aes256", "-passout",
                        "pass:secret", "-out", cls.path("locked.key")], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.work, name)

    def verifies(self, content, blob, pem):
        """Whether openssl takes the record as a signature of content by the
        certificate pem (which must be the one the record holds)."""
        self.assertEqual(blob[:8], b"KSG1\x10\x00\x01\x00")
        signature_size, certificate_size = struct.unpack_from("<II", blob, 8)
        self.assertEqual(len(blob), 16 + signature_size + certificate_size)
        certificate = blob[16 + signature_size:]
        der = run(["openssl", "x509", "-in", pem, "-outform", "der"], check=True).stdout
        self.assertEqual(certificate, der)
        check = tempfile.mkdtemp(dir=self.work)
        write(os.path.join(check, "content"), content)
        write(os.path.join(check, "signature"), blob[16:16 + signature_size])
        public = run(["openssl", "x509", "-in", pem, "-pubkey", "-noout"], check=True).stdout
        write(os.path.join(check, "public.pem"), public)
        result = run(["openssl", "dgst", "-sha256", "-verify", os.path.join(check, "public.pem"),
                      "-signature", os.path.join(check, "signature"),
                      os.path.join(check, "content")])
        shutil.rmtree(check)
        return result.returncode == 0

    def sign(self, *arguments):
        return run([TOOLS["kavro-sign"]] + list(arguments), universal_newlines=True)

    def test_detached_records_by_rsa_and_ec_keys(self):
        files = {"kernel": os.urandom(300000), "empty": b"", "module": b"\x7fELF" * 100}
        for name, data in files.items():
            write(self.path(name), data)
        for kind in ("rsa", "ec"):
            with self.subTest(kind):
                result = self.sign("--key", self.path(kind + ".key"), "--cert",
                                   self.path(kind + ".pem"),
                                   *[self.path(name) for name in files])
                self.assertEqual(result.returncode, 0, result.stderr)
                for name, data in files.items():
                    blob = read(self.path(name + ".sig"))
                    self.assertTrue(self.verifies(data, blob, self.path(kind + ".pem")))
                    # one byte changed: the checker refuses it
                    self.assertFalse(self.verifies(data + b"\0", blob,
                                                   self.path(kind + ".pem")))

    def test_bad_keys_and_files(self):
        write(self.path("one"), b"one")
        cases = [
            (["--key", "rsa.key", "one"], 2, "--key and --cert are needed"),
            (["--key", "locked.key", "--cert", "rsa.pem", "one"], 1, "the key is encrypted"),
            (["--key", "ec.key", "--cert", "rsa.pem", "one"], 1,
             "is not the key of the certificate"),
            (["--key", "rsa.pem", "--cert", "rsa.pem", "one"], 1, "not a private key"),
            (["--key", "rsa.key", "--cert", "one", "one"], 1, "not an X.509 certificate"),
            (["--key", "rsa.key", "--cert", "rsa.pem", "--output", "x", "one"], 2,
             "--output goes with --efi"),
        ]
        for arguments, status, message in cases:
            with self.subTest(arguments):
                if os.path.exists(self.path("one.sig")):
                    os.remove(self.path("one.sig"))
                result = self.sign(*[self.path(a) if os.path.exists(self.path(a)) else a
                                     for a in arguments])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertFalse(os.path.exists(self.path("one.sig")))
        # a file that cannot be read fails alone: the others are signed
        result = self.sign("-q", "--key", self.path("rsa.key"), "--cert", self.path("rsa.pem"),
                           self.path("missing"), self.path("one"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("missing", result.stderr)
        self.assertTrue(self.verifies(b"one", read(self.path("one.sig")), self.path("rsa.pem")))

    def test_loader_signed_with_sbsign(self):
        loader = self.path("loader.efi")
        shutil.copyfile(TOOLS["loader"], loader)
        os.chmod(loader, 0o640)
        result = self.sign("--efi", "-q", "--key", self.path("rsa.key"), "--cert",
                           self.path("rsa.pem"), "--output", self.path("copy.efi"), loader)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(loader), read(TOOLS["loader"]))
        for image, ok in ((self.path("copy.efi"), True), (loader, False)):
            verdict = run(["sbverify", "--cert", self.path("rsa.pem"), image])
            self.assertEqual(verdict.returncode == 0, ok, image)
        # in place: the same file, signed, its mode kept
        result = self.sign("--efi", "-q", "--key", self.path("rsa.key"), "--cert",
                           self.path("rsa.pem"), loader)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(run(["sbverify", "--cert", self.path("rsa.pem"), loader]).returncode, 0)
        self.assertEqual(os.stat(loader).st_mode & 0o777, 0o640)
        # sbsign refusing the key leaves the image as it was
        before = read(loader)
        result = self.sign("--efi", "-q", "--key", self.path("ec.pem"), "--cert",
                           self.path("rsa.pem"), loader)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(read(loader), before)
        self.assertEqual(sorted(n for n in os.listdir(self.work) if "kavro-sign" in n), [])

    def inspect(self, image, path, *options):
        result = run([TOOLS["kavro-inspect"], image] + list(options) + ["cat", path])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_mkyfs_signs_every_file(self):
        tree = self.path("tree")
        os.makedirs(os.path.join(tree, "system", "add-ons"))
        write(os.path.join(tree, "system", "kernel_x86_64"), os.urandom(70000))
        write(os.path.join(tree, "system", "add-ons", "module"), b"module")
        write(os.path.join(tree, "system", "add-ons", "module.sig"), b"an old one")
        write(os.path.join(tree, "system", "old.sig"), b"not signed again")
        os.symlink("kernel_x86_64", os.path.join(tree, "system", "link"))
        image = self.path("volume.img")
        result = run([TOOLS["mkyfs"], "-q", "--sign-key", self.path("ec.key"), "--sign-cert",
                      self.path("ec.pem"), image, tree], universal_newlines=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name in ("system/kernel_x86_64", "system/add-ons/module"):
            with self.subTest(name):
                data = self.inspect(image, "/Kavro/" + name)
                self.assertEqual(data, read(os.path.join(tree, name)))
                self.assertTrue(self.verifies(data, self.inspect(image, "/Kavro/" + name +
                                                                   ".sig"),
                                              self.path("ec.pem")))
        listing = run([TOOLS["kavro-inspect"], image, "ls", "-R", "/Kavro"],
                      universal_newlines=True).stdout
        self.assertNotIn("old.sig.sig", listing)
        self.assertNotIn("link.sig", listing)
        self.assertEqual(self.inspect(image, "/Kavro/system/old.sig"), b"not signed again")
        # a key that cannot sign: refused before anything is written
        result = run([TOOLS["mkyfs"], "-q", "--sign-key", self.path("locked.key"),
                      "--sign-cert", self.path("rsa.pem"), self.path("none.img"), tree],
                     universal_newlines=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("the key is encrypted", result.stderr)
        self.assertFalse(os.path.exists(self.path("none.img")))

    def mkdisk(self, *arguments):
        return run([sys.executable, "-B", MKDISK, "--quiet", "--loader", TOOLS["loader"],
                    "--mkyfs", TOOLS["mkyfs"], "--mkkpar", TOOLS["mkkpar"],
                    "--kavro-sign", TOOLS["kavro-sign"], "--sign-key", self.path("rsa.key"),
                    "--sign-cert", self.path("rsa.pem")] + list(arguments),
                   universal_newlines=True)

    def test_mkdisk_disk_and_live_image(self):
        tree = TOOLS["tree"]
        kernel = read(os.path.join(tree, "system", "kernel_x86_64"))
        disk = self.path("disk.img")
        result = self.mkdisk(disk, "--volume", "Kavro=" + tree, "--volume",
                             "Other=" + tree, "--packaged")
        self.assertEqual(result.returncode, 0, result.stderr)
        blob = self.inspect(disk, "/Kavro/system/kernel_x86_64.sig")
        self.assertTrue(self.verifies(kernel, blob, self.path("rsa.pem")))
        # the packaged volume: the package file too (the entries' attributes
        # are checked by mkkpar's tests)
        package = self.inspect(disk, "/Other/system/packages/kavro.kpar")
        self.assertTrue(self.verifies(package, self.inspect(
            disk, "/Other/system/packages/kavro.kpar.sig"), self.path("rsa.pem")))

        live = self.path("live.iso")
        result = self.mkdisk("--iso", live, "--volume", "Kavro=" + tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        data = read(live)[ARCHIVE_OFFSET:]
        archive = zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(data)
        members = {}
        with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
            for member in tar.getmembers():
                if member.isfile():
                    members[member.name] = tar.extractfile(member).read()
        signed = [name for name in members if not name.endswith(".sig")]
        self.assertIn("system/kernel_x86_64", signed)
        for name in signed:
            with self.subTest(name):
                self.assertTrue(self.verifies(members[name], members[name + ".sig"],
                                              self.path("rsa.pem")))
        # the network boot tree's archive likewise
        served = self.path("served")
        result = self.mkdisk("--netboot", served, "--volume", "Kavro=" + tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        archive = zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(
            read(os.path.join(served, "kavro.tgz")))
        with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
            kernel_sig = tar.extractfile("system/kernel_x86_64.sig").read()
        self.assertTrue(self.verifies(kernel, kernel_sig, self.path("rsa.pem")))
        # the tree given is left as it was
        self.assertFalse(os.path.exists(os.path.join(tree, "system", "kernel_x86_64.sig")))

        result = self.mkdisk(self.path("half.img"), "--sign-cert", self.path("missing.pem"),
                             "--volume", "Kavro=" + tree)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no such file", result.stderr)
        self.assertFalse(os.path.exists(self.path("half.img")))


if __name__ == "__main__":
    for name in ("kavro-sign", "mkyfs", "mkkpar", "kavro-inspect", "loader", "tree"):
        TOOLS[name] = sys.argv.pop(1)
    unittest.main()
