"""kavro-mkdisk --netboot DIR without QEMU: the tree a TFTP or HTTP server
serves, read back with GNU tar and compared with the live image's archive;
bad input fails with one line and leaves DIR as it was, also when the run is
terminated.

    python3 mkdisk_netboot_test.py MKYFS MKKPAR
"""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MKDISK = os.path.join(HERE, "..", "..", "tools", "kavro-mkdisk", "kavro-mkdisk")
TOOLS = {}


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, **kwargs)


def read(path):
    with open(path, "rb") as source:
        return source.read()


def snapshot(directory):
    """Every path below directory with its bytes (None for a directory), or
    None when it does not exist."""
    if not os.path.lexists(directory):
        return None
    if not os.path.isdir(directory):
        return read(directory)
    found = {}
    for root, dirs, files in os.walk(directory):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), directory)] = None
        for name in files:
            path = os.path.join(root, name)
            found[os.path.relpath(path, directory)] = read(path)
    return found


class MkdiskNetbootTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kavro-mkdisk-netboot-test-")
        self.loader = self.path("loader.efi")
        with open(self.loader, "wb") as out:
            out.write(b"MZ" + bytes(range(256)) * 300)
        self.tree = self.path("tree")
        os.makedirs(os.path.join(self.tree, "system", "add-ons", "kernel", "boot"))
        os.makedirs(os.path.join(self.tree, "data"))
        with open(os.path.join(self.tree, "system", "kernel_x86_64"), "wb") as out:
            out.write(b"\x7fELF" + os.urandom(50000))
        with open(os.path.join(self.tree, "data", "readme"), "w") as out:
            out.write("hello\n")
        os.symlink("readme", os.path.join(self.tree, "data", "link"))
        self.srv = self.path("srv")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def mkdisk(self, *args, **kwargs):
        return run([sys.executable, MKDISK, "--loader", self.loader,
                    "--mkyfs", TOOLS["mkyfs"], "--mkkpar", TOOLS["mkkpar"]] + list(args),
                   **kwargs)

    def netboot(self, *args):
        result = self.mkdisk("--netboot", self.srv, "--volume", "Kavro=" + self.tree,
                             *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def tar_list(self, archive):
        result = run(["tar", "-tvzf", archive])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def leftovers(self):
        return [os.path.join(root, name) for root, dirs, files in os.walk(self.work)
                for name in dirs + files if name.startswith(".kavro-mkdisk-")]

    def test_tree_as_served(self):
        for packaged in (False, True):
            with self.subTest(packaged=packaged):
                shutil.rmtree(self.srv, ignore_errors=True)
                os.makedirs(self.srv)
                # what else the server serves stays
                with open(os.path.join(self.srv, "other.txt"), "w") as out:
                    out.write("other\n")
                volume = ["--packaged"] if packaged else []
                old_umask = os.umask(0o022)
                try:
                    result = self.netboot(*volume)
                finally:
                    os.umask(old_umask)
                self.assertRegex(result.stdout, r"^kavro-mkdisk: .*srv: kavro.tgz "
                                 r"\(\d+ KiB\), BOOTX64.EFI \(75 KiB\)\n$")
                self.assertEqual(sorted(os.listdir(self.srv)),
                                 ["BOOTX64.EFI", "kavro.tgz", "other.txt"])
                self.assertEqual(read(os.path.join(self.srv, "BOOTX64.EFI")),
                                 read(self.loader))
                # readable by a TFTP server's own user
                for name in ("BOOTX64.EFI", "kavro.tgz"):
                    mode = stat.S_IMODE(os.stat(os.path.join(self.srv, name)).st_mode)
                    self.assertEqual(mode, 0o644, name)
                listing = self.tar_list(os.path.join(self.srv, "kavro.tgz"))
                self.assertIn("data/link -> readme", listing)
                if packaged:
                    self.assertIn("system/packages/kavro.kpar", listing)
                    self.assertNotIn("system/kernel_x86_64", listing)
                else:
                    self.assertIn("system/kernel_x86_64", listing)

                # the archive of the live image of the same tree: byte for
                # byte, but for the packages, which carry the time they were
                # packed
                iso = self.path("live.iso")
                result = self.mkdisk("-f", "--iso", iso, "--volume", "Kavro=" + self.tree,
                                     *volume)
                self.assertEqual(result.returncode, 0, result.stderr)
                archive = read(os.path.join(self.srv, "kavro.tgz"))
                live = self.path("live.tgz")
                with open(live, "wb") as out:
                    out.write(read(iso)[327680:327680 + len(archive)])
                if packaged:
                    self.assertEqual(run(["tar", "-tzf", live]).stdout,
                                     run(["tar", "-tzf", os.path.join(
                                         self.srv, "kavro.tgz")]).stdout)
                else:
                    self.assertEqual(read(live), archive)
                self.assertEqual(self.leftovers(), [])

    def test_archive_named_elsewhere(self):
        cases = [
            ("fleet/a/system.tgz", "fleet/a/system.tgz"),
            ("http://10.0.2.2:8080/images/kavro.tgz", "images/kavro.tgz"),
            ("http://boot.example.org/kavro-1.tgz", "kavro-1.tgz"),
        ]
        for value, path in cases:
            with self.subTest(value=value):
                shutil.rmtree(self.srv, ignore_errors=True)
                self.netboot("--netboot-archive", value)
                self.assertIn("data/readme", self.tar_list(os.path.join(self.srv, path)))
                self.assertFalse(os.path.exists(os.path.join(self.srv, "kavro.tgz")))
                with open(os.path.join(self.srv, "kavro-netboot.txt")) as text:
                    lines = [line for line in text.read().splitlines()
                             if line and not line.startswith("#")]
                self.assertEqual(lines, ["archive " + value])
                self.assertEqual(
                    stat.S_IMODE(os.stat(os.path.join(self.srv, path)).st_mode)
                    & 0o444, 0o444)
        # the tree made again with the default name: the old text file would
        # send the loader to the other archive, so it goes
        result = self.mkdisk("--netboot", self.srv, "--volume", "Kavro=" + self.tree)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"srv/BOOTX64.EFI, .*srv/kavro-netboot.txt exist "
                         r"\(--force replaces them\)")
        self.netboot("-f")
        self.assertEqual(sorted(os.listdir(self.srv)),
                         ["BOOTX64.EFI", "kavro-1.tgz", "kavro.tgz"])
        self.assertEqual(self.leftovers(), [])

    def test_bad_input_fails_with_one_line(self):
        big = self.path("big")
        os.makedirs(os.path.join(big, "system"))
        with open(os.path.join(big, "system", "blob"), "wb") as out:
            out.write(os.urandom(9 << 20))
        volume = ["--volume", "Kavro=" + self.tree]
        netboot = ["--netboot", self.srv]
        cases = [
            ([], 2, "required: DISK (or --netboot DIR)"),
            (["disk.img"] + netboot + volume, 2, "writes a directory, not DISK"),
            (["disk.img", "--netboot-archive", "x.tgz"] + volume, 2,
             "--netboot-archive goes with --netboot"),
            (["--iso"] + netboot + volume, 2, "exclude each other"),
            (netboot + volume + ["--volume", "B=" + self.tree], 1, "takes one volume"),
            (netboot + volume + ["--partition", "8300:" + self.loader], 1,
             "takes one volume"),
            (netboot + volume + ["--esp-file", self.loader], 1, "no EFI system partition"),
            (netboot + ["--volume", "Big=" + big], 1, "inflates at most 8388608 bytes"),
            (netboot + ["--volume", "K=" + self.path("missing")], 1, "no such directory"),
            (netboot + volume + ["--loader", self.path("missing.efi")], 1,
             "loader not found"),
        ]
        for value, message in [
                ("a b.tgz", "no blanks"), ("a#b.tgz", "no blanks, '#'"),
                ("../kavro.tgz", "without '.', '..'"), ("/kavro.tgz", "a relative file"),
                ("images/", "a relative file"), ("a//b", "a relative file"),
                ("http://host:0/k.tgz", "the port is 1 to 65535"),
                ("http://host/", "the URL's path"), ("https://host/k.tgz", "an HTTP URL"),
                ("http://host:port/k.tgz", "an HTTP URL"),
                ("http://host/a?b=1", "no blanks")]:
            cases.append((netboot + volume + ["--netboot-archive", value], 1, message))
        for existing in (False, True):
            if existing:
                os.makedirs(self.srv)
                with open(os.path.join(self.srv, "other.txt"), "w") as out:
                    out.write("other\n")
            before = snapshot(self.srv)
            for args, status, message in cases:
                with self.subTest(existing=existing, args=args):
                    result = self.mkdisk(*args, cwd=self.work)
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(len(result.stderr.strip().splitlines()), 1,
                                     result.stderr)
                    self.assertEqual(snapshot(self.srv), before)
                    self.assertEqual(self.leftovers(), [])

        # in the way: a file of the tree without --force, a directory where
        # a file goes, a file where DIR or a directory of the archive goes
        self.netboot()
        before = snapshot(self.srv)
        os.makedirs(self.path("dirs/BOOTX64.EFI"))
        with open(self.path("plain"), "w") as out:
            out.write("plain\n")
        for args, message in [
                (["--netboot", self.srv], "srv/kavro.tgz, %s/BOOTX64.EFI exist (--force "
                 "replaces them)" % self.srv),
                (["-f", "--netboot", self.path("dirs")], "BOOTX64.EFI is a directory"),
                (["--netboot", self.path("plain")], "is not a directory"),
                (["-f", "--netboot", self.srv, "--netboot-archive",
                  "kavro.tgz/x.tgz"], "srv/kavro.tgz is not a directory")]:
            with self.subTest(args=args):
                result = self.mkdisk(*(args + volume))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(snapshot(self.srv), before)

    def test_terminated_run_leaves_nothing(self):
        # an mkkpar that takes its time: the run is terminated while it packs
        slow = self.path("slow-mkkpar")
        with open(slow, "w") as out:
            out.write("#!/bin/sh\necho $$ > %s\nexec sleep 30\n" % self.path("packing"))
        os.chmod(slow, 0o755)
        for existing in (False, True):
            with self.subTest(existing=existing):
                shutil.rmtree(self.srv, ignore_errors=True)
                if existing:
                    self.netboot()
                before = snapshot(self.srv)
                if os.path.exists(self.path("packing")):
                    os.remove(self.path("packing"))
                process = subprocess.Popen(
                    [sys.executable, MKDISK, "-f", "--loader", self.loader, "--mkkpar",
                     slow, "--netboot", self.srv, "--volume", "Kavro=" + self.tree,
                     "--packaged"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    universal_newlines=True)
                deadline = time.monotonic() + 30
                while not os.path.getsize(self.path("packing")) if os.path.exists(
                        self.path("packing")) else True:
                    self.assertLess(time.monotonic(), deadline)
                    self.assertIsNone(process.poll())
                    time.sleep(0.05)
                process.send_signal(signal.SIGTERM)
                _, error = process.communicate(timeout=60)
                with open(self.path("packing")) as pid:
                    try:
                        os.kill(int(pid.read()), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                self.assertEqual(process.returncode, 1, error)
                self.assertIn("terminated by signal 15", error)
                self.assertEqual(snapshot(self.srv), before)
                self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    TOOLS["mkyfs"], TOOLS["mkkpar"] = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main()
