"""Tests of kavro-qemu's own logic, without QEMU.

A small stand-in for QEMU (a Python child that prints what OVMF prints and
echoes the bytes it receives) drives the real session loop, so keys,
expectations and verdicts are checked end to end.
"""

import os
import sys
import tempfile
import textwrap
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "qemu"))

from kavroqemu import cli, console, disk, keys, machine, session  # noqa: E402

ESC = b"\x1b"

# What OVMF prints around an application that returns success, as seen on
# the serial console (terminal escapes included).
OVMF_RETURN = (
    b"\x1b[2J\x1b[01;01H\x1b[=3h\x1b[2J\x1b[01;01H"
    b'BdsDxe: loading Boot0001 "UEFI QEMU HARDDISK QM00001 " from '
    b"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)\r\n"
    b'BdsDxe: starting Boot0001 "UEFI QEMU HARDDISK QM00001 " from '
    b"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)\r\n"
    b"Welcome to the Kavro boot loader!\n"
    b'BdsDxe: loading Boot0000 "UiApp" from Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)'
    b"/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)\r\n"
    b"\x1b[0m\x1b[30m\x1b[40m\x1b[01;01H      \x1b[02;01H  Device Manager\r\n")

OVMF_ERROR = (
    b'BdsDxe: starting Boot0001 "UEFI QEMU HARDDISK QM00001 " from PciRoot(0x0)\r\n'
    b"Welcome to the Kavro boot loader!\n"
    b'BdsDxe: failed to start Boot0001 "UEFI QEMU HARDDISK QM00001 " from '
    b"PciRoot(0x0): Load Error\r\n")


def console_of(data):
    text = console.Console()
    text.feed(data)
    return text


class KeySyntax(unittest.TestCase):
    def test_sequences(self):
        cases = [
            ("abc", [b"a", b"b", b"c"]),
            ("<UP><DOWN><LEFT><RIGHT>", [ESC + b"[A", ESC + b"[B", ESC + b"[D", ESC + b"[C"]),
            ("x<ENTER>", [b"x", b"\r"]),
            ("<DOWN*3>", [ESC + b"[B"] * 3),
            ("DOWN DOWN ENTER", [ESC + b"[B", ESC + b"[B", b"\r"]),
            ("ESC", [ESC]),
            ("SPACE*2", [b" ", b" "]),
            ("<LT>b>", [b"<", b"b", b">"]),
            ("<F1><HOME><PGDN><CTRL-C>", [ESC + b"[M", ESC + b"[H", ESC + b"[G", b"\x03"]),
            ("ESCAPE", [b"E", b"S", b"C", b"A", b"P", b"E"]),
        ]
        for arg, expected in cases:
            with self.subTest(arg=arg):
                self.assertEqual([k.data for k in keys.parse(arg)], expected)

    def test_pause(self):
        parsed = keys.parse("a<WAIT:0.5>b")
        self.assertEqual([(k.data, k.wait) for k in parsed],
                         [(b"a", 0.0), (b"", 0.5), (b"b", 0.0)])

    def test_errors(self):
        for arg in ("<NOPE>", "a<b", "<WAIT:soon>", "<WAIT:-1>", "<DOWN*x>"):
            with self.subTest(arg=arg):
                self.assertRaises(keys.KeySyntaxError, keys.parse, arg)


class SerialText(unittest.TestCase):
    def test_escapes_removed_and_moves_break_lines(self):
        text = console_of(b"\x1b[2J\x1b[01;01HA\x1b[0m\x1b[34;47mB\x1b[02;05HC\r\nD\x00E")
        self.assertEqual(text.text, "\n\nAB\nC\nDE")

    def test_chunk_boundaries_do_not_matter(self):
        whole = console_of(OVMF_RETURN).text
        for size in (1, 2, 3, 7):
            with self.subTest(size=size):
                text = console.Console()
                for i in range(0, len(OVMF_RETURN), size):
                    text.feed(OVMF_RETURN[i:i + size])
                self.assertEqual(text.text, whole)

    def test_find_from_a_position(self):
        text = console_of(b"menu\nmenu\n")
        self.assertEqual(text.find("menu"), 4)
        self.assertEqual(text.find("menu", 4), 9)
        self.assertIsNone(text.find("menu", 9))


class ReturnDetection(unittest.TestCase):
    def test_cases(self):
        welcome = "Welcome to the Kavro boot loader!"
        cases = [
            ("plain return", OVMF_RETURN, welcome, "ok"),
            ("error status", OVMF_ERROR, welcome, "error"),
            ("text after the next option", OVMF_RETURN, "Device Manager", None),
            ("never started", b'BdsDxe: failed to load Boot0001 "DVD" from X: Not Found\r\n'
             b'BdsDxe: loading Boot0002 "Disk" from Y\r\n', None, None),
            ("still running", OVMF_RETURN[:OVMF_RETURN.index(b"Welcome")] + b"Welcome",
             None, None),
        ]
        for name, data, after_text, expected in cases:
            with self.subTest(name):
                text = console_of(data)
                after = text.find(after_text) if after_text else 0
                event = console.returned_to_firmware(text, after)
                self.assertEqual(event and event[0], expected)
        event = console.returned_to_firmware(console_of(OVMF_RETURN), 0)
        self.assertIn('"UiApp"', event[1])


class ImageArguments(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.file = os.path.join(self.dir.name, "part.img")
        with open(self.file, "wb") as out:
            out.write(b"\0" * 4096)

    def tearDown(self):
        self.dir.cleanup()

    def test_esp_files(self):
        cases = [
            (self.file, "/part.img"),
            (self.file + ":/kavro/", "/kavro/part.img"),
            (self.file + ":/EFI/x.bin", "/EFI/x.bin"),
            (self.dir.name, "/" + os.path.basename(self.dir.name)),
            (self.dir.name + ":/data/", "/data"),
            (self.dir.name + ":/", "/"),
        ]
        for arg, dest in cases:
            with self.subTest(arg=arg):
                self.assertEqual(disk.EspFile.parse(arg).dest, dest)
        self.assertRaises(disk.DiskError, disk.EspFile.parse, self.file + ".missing")

    def test_partitions(self):
        guid = "0FC63DAF-8483-4772-8E79-3D69D8477DE4"
        cases = [
            ("8300:" + self.file, ("8300", self.file, None)),
            (guid + ":" + self.file + ":Kavro system", (guid, self.file, "Kavro system")),
        ]
        for arg, expected in cases:
            with self.subTest(arg=arg):
                p = disk.Partition.parse(arg)
                self.assertEqual((p.type_code, p.image, p.name), expected)
        for arg in ("8300", ":" + self.file, "8300:" + self.file + ".missing"):
            with self.subTest(arg=arg):
                self.assertRaises(disk.DiskError, disk.Partition.parse, arg)


class ReadErrorArguments(unittest.TestCase):
    # the built disk of the boot tests: the ESP and one 16 MiB partition
    PARTITIONS = [(2048, 133119), (133120, 165887)]
    SECTORS = 165922

    def test_ranges(self):
        cases = [
            ("100:8", (100, 8)),
            ("165920:all", (165920, 2)),
            ("p2:all", (133120, 32768)),
            ("p2+1:1", (133121, 1)),
            ("p1+10:all", (2058, 131062)),
            ("p2+32767:1", (165887, 1)),
        ]
        for arg, expected in cases:
            with self.subTest(arg=arg):
                errors = disk.ReadErrors.parse(arg)
                self.assertEqual(errors.resolve(self.PARTITIONS, self.SECTORS), expected)

    def test_syntax_errors(self):
        for arg in ("100", "x:1", ":5", "-1:2", "p0:1", "p:1", "p2+x:1", "p2:0", "5:-1",
                    "5:some"):
            with self.subTest(arg=arg):
                self.assertRaises(disk.DiskError, disk.ReadErrors.parse, arg)
        with mock.patch("sys.stderr"):
            self.assertRaises(SystemExit, cli.parser().parse_args,
                              ["--inject-read-errors", "p2"])
        parsed = cli.parser().parse_args(["--inject-read-errors", "p2:all",
                                          "--inject-read-errors", "7:1"])
        self.assertEqual([(e.partition, e.start, e.count) for e in parsed.inject_read_errors],
                         [(2, 0, None), (None, 7, 1)])

    def test_ranges_that_do_not_fit(self):
        large = disk.ReadErrors.MAX_SECTORS * 2
        cases = [
            ("p3:1", self.PARTITIONS, self.SECTORS),        # no partition 3
            ("p2:32769", self.PARTITIONS, self.SECTORS),    # past the partition's end
            ("p2+32768:all", self.PARTITIONS, self.SECTORS),
            ("165921:2", self.PARTITIONS, self.SECTORS),    # past the disk's end
            ("p2:1", None, self.SECTORS),                   # --image: no known layout
            ("0:%d" % (disk.ReadErrors.MAX_SECTORS + 1), None, large),
            ("0:all", None, large),
        ]
        for arg, partitions, sectors in cases:
            with self.subTest(arg=arg):
                errors = disk.ReadErrors.parse(arg)
                self.assertRaises(disk.DiskError, errors.resolve, partitions, sectors)

    def test_blkdebug_config_and_drive(self):
        with tempfile.TemporaryDirectory() as work:
            config = disk.write_blkdebug_config(os.path.join(work, "errors.conf"),
                                                [(10, 2), (11, 2)])
            with open(config) as text:
                rules = text.read().split("\n\n")
            rules = [rule for rule in rules if rule.strip()]
            self.assertEqual(len(rules), 3)
            for rule, sector in zip(rules, (10, 11, 12)):
                self.assertEqual(rule.splitlines(), [
                    "[inject-error]", 'event = "read_aio"', 'iotype = "read"',
                    'errno = "5"', 'sector = "%d"' % sector])

            vm = machine.Machine("code.fd", "vars.fd", ["/a/boot.img", "/a/second.img"],
                                 blkdebug_configs={0: config})
            with mock.patch.object(machine, "find_qemu", return_value="qemu"):
                command = vm.command()
            drives = [command[i + 1] for i, arg in enumerate(command)
                      if arg == "-drive" and "id=disk" in command[i + 1]]
            self.assertEqual(drives, [
                "file.driver=blkdebug,file.config=%s,file.image.filename=/a/boot.img,"
                "format=raw,if=none,id=disk0" % config,
                "file=/a/second.img,format=raw,if=none,id=disk1"])


# A stand-in for QEMU: OVMF's lines, then one "got XX" line per byte read;
# 'q' makes the "application" return, 'x' ends the run through the
# debug-exit device with value 3 (exit status 7), 'e' fails like QEMU.
FAKE_QEMU = textwrap.dedent(r"""
    import os, sys, time
    out = sys.stdout.buffer
    out.write(b'BdsDxe: starting Boot0001 "UEFI QEMU HARDDISK QM00001 " from X\r\n')
    out.write(b"Welcome to the Kavro boot loader!\n")
    out.flush()
    while True:
        data = os.read(0, 1)
        if not data:
            time.sleep(60)
        out.write(b"got %02x\r\n" % data[0])
        out.flush()
        if data == b"q":
            out.write(b'BdsDxe: loading Boot0000 "UiApp" from Fv(1)\r\n')
            out.flush()
        if data == b"x":
            sys.exit(7)
        if data == b"e":
            sys.stderr.write("qemu-system-x86_64: something broke\n")
            sys.exit(1)
""")


class SessionVerdicts(unittest.TestCase):
    def run_session(self, expectations, steps=(), timeout=30):
        with tempfile.TemporaryDirectory() as work:
            run = session.Session([sys.executable, "-c", FAKE_QEMU],
                                  os.path.join(work, "serial.log"), expectations,
                                  list(steps), timeout=timeout, key_delay=0.01)
            verdict = run.run()
            with open(os.path.join(work, "serial.log"), "rb") as log:
                return verdict, log.read()

    def test_keys_then_return(self):
        verdict, log = self.run_session(
            session.Expectations(["Welcome to the Kavro boot loader!", "got 1b"],
                                 expect_return=True),
            [session.Step(after="Welcome", keys=keys.parse("<DOWN>q"), typed="<DOWN>q")])
        self.assertTrue(verdict.passed, verdict.message)
        self.assertIn(b"got 1b\r\ngot 5b\r\ngot 42\r\ngot 71", log)

    def test_repeat_until(self):
        verdict, log = self.run_session(
            session.Expectations(expect_return=True),
            [session.Step(keys=keys.parse("a"), until="got 61", typed="a"),
             session.Step(keys=keys.parse("q"), typed="q")])
        self.assertTrue(verdict.passed, verdict.message)

    def test_missing_text_times_out(self):
        verdict, _ = self.run_session(session.Expectations(["Never printed"]), timeout=2)
        self.assertFalse(verdict.passed)
        self.assertEqual(verdict.message, 'timeout after 2 s; missing: "Never printed"')

    def test_return_before_expected_text_fails_at_once(self):
        verdict, _ = self.run_session(
            session.Expectations(["Never printed"], expect_return=True),
            [session.Step(keys=keys.parse("q"), typed="q")])
        self.assertFalse(verdict.passed)
        self.assertEqual(verdict.message,
                         'the loader returned to the firmware; missing: "Never printed"')

    def test_debug_exit(self):
        for code, passed in ((3, True), (0, False)):
            with self.subTest(code=code):
                verdict, _ = self.run_session(
                    session.Expectations(["Welcome"], expect_exit=code),
                    [session.Step(keys=keys.parse("x"), typed="x")])
                self.assertEqual(verdict.passed, passed, verdict.message)
                self.assertIn("debug-exit code 3", verdict.message)

    def test_qemu_failure_is_not_a_debug_exit(self):
        verdict, _ = self.run_session(session.Expectations(expect_exit=0),
                                      [session.Step(keys=keys.parse("e"), typed="e")])
        self.assertFalse(verdict.passed)
        self.assertEqual(verdict.message, "QEMU failed (status 1): "
                         "qemu-system-x86_64: something broke")

    def test_rejected_text(self):
        verdict, _ = self.run_session(
            session.Expectations(["got 71"], fail_on=["got 70"]),
            [session.Step(keys=keys.parse("pq"), typed="pq")])
        self.assertFalse(verdict.passed)
        self.assertEqual(verdict.message, 'saw "got 70"')


if __name__ == "__main__":
    unittest.main(verbosity=2)
