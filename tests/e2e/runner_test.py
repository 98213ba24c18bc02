"""Tests of kavro-qemu's own logic, without QEMU.

A small stand-in for QEMU (a Python child that prints what OVMF prints and
echoes the bytes it receives) drives the real session loop, so keys,
expectations and verdicts are checked end to end.
"""

import hashlib
import http.client
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
import uuid
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "qemu"))

import struct  # noqa: E402

from kavroqemu import cli, console, disk, httpserve, keys, machine, ovmf_vars, record, \
    screen, session  # noqa: E402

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


class DumpEcho(unittest.TestCase):
    DUMP = "mem 0xffffffff82000000 4096 " + "ab" * 4096
    SERIAL = ("ok modules\r\nsummary: 17 passed, 0 failed\r\n" + DUMP + "\r\n"
              + DUMP + "\nmem-end\r\nme\r\nmem-ending\r\n")

    def test_terminal_echo_leaves_the_dump_out_unless_asked(self):
        data = self.SERIAL.encode()
        short = self.DUMP[:session.DUMP_ECHO_WIDTH] + " ..."
        cases = [
            (False, "ok modules\r\nsummary: 17 passed, 0 failed\r\nme\r\nmem-ending\r\n"),
            (True, "ok modules\r\nsummary: 17 passed, 0 failed\r\n" + short + "\r\n" + short
             + "\nmem-end\r\nme\r\nmem-ending\r\n"),
        ]
        for show, expected in cases:
            for size in (1, 3, 5, 4096, len(data)):
                with self.subTest(show=show, size=size):
                    dump = session.DumpFilter(show)
                    out = b"".join(dump.feed(data[i:i + size])
                                   for i in range(0, len(data), size))
                    self.assertEqual(out.decode(), expected)

    def test_clean_echo_leaves_the_dump_out_unless_asked(self):
        text = self.SERIAL.replace("\r", "")
        short = self.DUMP[:session.DUMP_ECHO_WIDTH] + " ..."
        cases = [
            (False, "ok modules\nsummary: 17 passed, 0 failed\nme\nmem-ending\n"),
            (True, "ok modules\nsummary: 17 passed, 0 failed\n%s\n%s\nmem-end\nme\n"
             "mem-ending\n" % (short, short)),
        ]
        for show, expected in cases:
            with self.subTest(show=show):
                out = io.StringIO()
                echo = session.LineEcho(out, show)
                for i in range(0, len(text), 1000):
                    echo.write(text[i:i + 1000])
                echo.close()
                self.assertEqual(out.getvalue(), expected)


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
# debug-exit device with value 3 (exit status 7), 'z' resets the machine
# (QEMU ends with status 0 under -no-reboot), 'e' fails like QEMU.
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
        if data == b"z":
            sys.exit(0)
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
        self.assertEqual(verdict.message, 'saw "got 70": got 70')

    def test_reset(self):
        cases = [
            ("reset after the text", "z", ["got 7a"], True,
             'the machine reset or shut down; did 1 step; saw "got 7a"'),
            ("no reset", "x", ["got 78"], False,
             "the guest ended the run with debug-exit code 3, expected a reset"),
        ]
        for name, key, texts, passed, message in cases:
            with self.subTest(name):
                verdict, _ = self.run_session(
                    session.Expectations(texts, expect_reset=True),
                    [session.Step(after="Welcome", keys=keys.parse(key), typed=key)])
                self.assertEqual(verdict.passed, passed, verdict.message)
                self.assertEqual(verdict.message, message)

    def test_actions_run_in_step_order(self):
        done = []

        def action(name, error=None):
            def run(_session):
                done.append(name)
                return error
            return run
        verdict, log = self.run_session(
            session.Expectations(["got 62"]),
            [session.Step(after="Welcome", keys=keys.parse("a"), typed="a"),
             session.Step(after="got 61", action=action("first"), what="first"),
             session.Step(keys=keys.parse("b"), typed="b"),
             session.Step(after="got 62", action=action("second"), what="second")])
        self.assertTrue(verdict.passed, verdict.message)
        self.assertEqual(done, ["first", "second"])

        done.clear()
        verdict, _ = self.run_session(
            session.Expectations(["got 62"]),
            [session.Step(action=action("broken", "no display"), what="dump"),
             session.Step(keys=keys.parse("b"), typed="b")])
        self.assertFalse(verdict.passed)
        self.assertEqual(verdict.message, "dump: no display")
        self.assertEqual(done, ["broken"])

    def test_steps_not_done_fail_the_run(self):
        taken = []

        def dump(_session):
            taken.append("dump")
            return None
        waits_for_never = 'keys \'b\' waiting for "NEVER"'
        cases = [
            ("the guest exits before a wait", session.Expectations(expect_exit=3),
             [session.Step(keys=keys.parse("x"), typed="x"),
              session.Step(after="NEVER", keys=keys.parse("b"), typed="b")],
             "the guest ended the run with debug-exit code 3; missing: " + waits_for_never),
            ("a screen dump never taken", session.Expectations(),
             [session.Step(after="Welcome", keys=keys.parse("z"), typed="z"),
              session.Step(after="NEVER", action=dump, what="screen dump x.png")],
             'the machine reset or shut down; missing: screen dump x.png waiting for '
             '"NEVER"'),
            ("a final wait never met", session.Expectations(),
             [session.Step(keys=keys.parse("z"), typed="z"), session.Step(after="NEVER")],
             'the machine reset or shut down; missing: "NEVER"'),
            ("--until before the steps", session.Expectations(until="got 61"),
             [session.Step(keys=keys.parse("a"), typed="a"),
              session.Step(after="NEVER", keys=keys.parse("b"), typed="b")],
             'stopped at "got 61"; missing: ' + waits_for_never),
            ("the expected texts seen, a step not", session.Expectations(["Welcome"]),
             [session.Step(after="NEVER", keys=keys.parse("b"), typed="b")],
             "timeout after 2 s; missing: " + waits_for_never),
        ]
        for name, expectations, steps, message in cases:
            with self.subTest(name):
                verdict, _ = self.run_session(expectations, steps, timeout=2)
                self.assertFalse(verdict.passed)
                self.assertEqual(verdict.message, message)
        self.assertEqual(taken, [])

    def test_steps_alone_end_with_the_last_one(self):
        taken = []

        def dump(_session):
            taken.append("dump")
            return None
        verdict, log = self.run_session(
            session.Expectations(),
            [session.Step(after="Welcome", keys=keys.parse("a"), typed="a"),
             session.Step(after="got 61", action=dump, what="screen dump"),
             session.Step(keys=keys.parse("b"), typed="b"),
             session.Step(after="got 62")], timeout=20)
        self.assertTrue(verdict.passed, verdict.message)
        self.assertEqual(verdict.message, "did 4 steps")
        self.assertEqual(taken, ["dump"])
        # the machine was still running: the run did not wait for its end
        self.assertNotIn(b"UiApp", log)

    def test_waiting_for_a_text_after_the_last_step(self):
        verdict, _ = self.run_session(
            session.Expectations(["Welcome"]),
            [session.Step(after="Welcome", keys=keys.parse("a"), typed="a"),
             session.Step(after="got 61")])
        self.assertTrue(verdict.passed, verdict.message)
        # texts that arrive together are found one after the other
        verdict, _ = self.run_session(
            session.Expectations(["Welcome"]),
            [session.Step(after="Welcome", keys=keys.parse("a"), typed="a"),
             session.Step(after="got"), session.Step(after="61")], timeout=5)
        self.assertTrue(verdict.passed, verdict.message)
        # "Welcome" came before the keys: it does not count as after them
        verdict, _ = self.run_session(
            session.Expectations(["got 61"]),
            [session.Step(after="Welcome", keys=keys.parse("a"), typed="a"),
             session.Step(after="Welcome")], timeout=2)
        self.assertFalse(verdict.passed)
        self.assertEqual(verdict.message, 'timeout after 2 s; missing: "Welcome"')


# A dump as the test kernel prints it, of a small record built here with the
# offsets of the kernel contract: the kernel image, one module, two
# processors, a boot volume message and one settings file.
RECORD = 0x7E000000
KERNEL = 0xFFFFFFFF82000000
MODULE = 0xFFFFFFFF82000100
NAMES = 0xFFFFFFFF82000200
SYMBOLS = 0xFFFFFFFF82000300
STRINGS = 0xFFFFFFFF82000400
VOLUME = 0xFFFFFFFF82000500
SETTINGS = 0xFFFFFFFF82000600
TEXT = 0xFFFFFFFF82000700
HEAP = 0xFFFFFFFF82000000
STACKS = (0xFFFFFFFF82010000, 0xFFFFFFFF82015000)


def image(name_address, next_address=0):
    data = bytearray(254)
    struct.pack_into("<QQB", data, 0, next_address, name_address, 2)
    struct.pack_into("<QII", data, 33, STRINGS, 2, 8)
    struct.pack_into("<Q", data, 246, SYMBOLS)
    return bytes(data)


def dump_lines(blocks):
    lines = []
    for address, data in blocks:
        for offset in range(0, len(data), 4096):
            piece = data[offset:offset + 4096]
            lines.append("mem 0x%x %d %s" % (address + offset, len(piece), piece.hex()))
    return "\n".join(lines) + "\nmem-end\n"


def make_dump(patch=None):
    kernel_args = bytearray(3732)
    struct.pack_into("<IIQQ", kernel_args, 0, 3732, 1, KERNEL, MODULE)
    struct.pack_into("<I4Q", kernel_args, 24, 2, 0x100000, 0x1000, 0x300000, 0x1000)
    struct.pack_into("<I2Q", kernel_args, 540, 1, 0x100000, 0x1000)
    struct.pack_into("<I2Q", kernel_args, 1572, 1, HEAP, 0x800)
    struct.pack_into("<I4Q", kernel_args, 1904, 2, STACKS[0], 0x5000, STACKS[1], 0x5000)
    struct.pack_into("<QiQ", kernel_args, 2932, VOLUME, 28, SETTINGS)
    struct.pack_into("<H", kernel_args, 3024, 0x3F8)
    heap = bytearray(0x800)
    heap[0:254] = image(NAMES)
    heap[0x100:0x100 + 254] = image(NAMES + 0x20)
    heap[0x200:0x200 + 14] = b"kernel_x86_64\0"
    heap[0x220:0x220 + 11] = b"kavro_test\0"
    heap[0x400:0x408] = b"\0_start\0"
    volume = bytearray(28)
    struct.pack_into("<Ii", volume, 0, 0x6B4D7347, 28)
    heap[0x500:0x500 + 28] = volume
    settings = bytearray(52)
    settings[8:15] = b"kernel\0"
    struct.pack_into("<QI", settings, 40, TEXT, 3)
    heap[0x600:0x600 + 52] = settings
    heap[0x700:0x704] = b"x y\0"
    if patch:
        patch(kernel_args, heap)
    blocks = [(RECORD, bytes(kernel_args)), (HEAP, bytes(heap))]
    for stack in STACKS:
        blocks += [(stack, bytes(16)), (stack + 0x5000 - 16, bytes(16))]
    return dump_lines(blocks)


class RecordCheck(unittest.TestCase):
    def test_a_sound_record_has_no_problems(self):
        self.assertEqual(record.check_text("ok modules\n" + make_dump()), [])

    def test_faults_are_named(self):
        def put(offset, fmt, value, where="record"):
            def patch(kernel_args, heap):
                struct.pack_into("<" + fmt, kernel_args if where == "record" else heap,
                                 offset, value)
            return patch
        cases = [
            ("record size", put(0, "I", 3700), "record_size 3700"),
            ("kernel name", put(0x200, "B", ord("K"), "heap"), "kernel named 'Kernel_x86_64'"),
            ("kernel record outside the dump", put(8, "Q", KERNEL + 0x10000),
             "kernel image record at"),
            ("unsorted memory", put(28, "Q", 0x400000), "physical_memory not sorted"),
            ("memory below 1 MiB", put(44, "Q", 0x80000), "physical_memory below 1 MiB"),
            ("stack outside the dump", put(1908, "Q", 0x1000), "stack 0 bounds not dumped"),
            ("stack size", put(1916, "Q", 0x4000), "stack 0 of 0x4000 bytes"),
            ("settings text without its NUL", put(0x703, "B", ord("z"), "heap"),
             "settings text of b'kernel'"),
            ("message magic", put(0x500, "I", 0, "heap"), "boot volume message header"),
            ("module symbols", put(0x100 + 41, "I", 0, "heap"),
             "kavro_test symbol table not dumped"),
            ("serial port", put(3024, "H", 0x2F8), "serial_ports[0] 0x2f8"),
        ]
        for name, patch, expected in cases:
            with self.subTest(name):
                problems = record.check_text(make_dump(patch))
                self.assertTrue(any(expected in problem for problem in problems),
                                problems)

    def test_broken_dumps(self):
        whole = make_dump()
        cases = [
            ("no dump", "summary: 1 passed\n", "no mem-end line"),
            ("no end", whole.replace("mem-end", ""), "no mem-end line"),
            ("short line", whole.replace(" 3732 ", " 3733 ", 1), "3733 bytes announced"),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                problems = record.check_text(text)
                self.assertEqual(len(problems), 1)
                self.assertIn(expected, problems[0])


class CommandLine(unittest.TestCase):
    def test_steps_in_order(self):
        args = cli.parser().parse_args([
            "loader.efi", "--keys-after", "Menu", "--keys", "<DOWN>",
            "--screendump", "a.png", "--wait-for", "Again", "--screendump", "b.png",
            "--wait-for", "End"])
        steps = args.steps + [session.Step(after=args.pending_after)]
        self.assertEqual([(s.after, len(s.keys), s.action is not None) for s in steps],
                         [("Menu", 1, False), (None, 0, True), ("Again", 0, True),
                          ("End", 0, False)])
        self.assertTrue(args.needs_monitor)

    def test_monitor_command_step(self):
        class FakeMonitor:
            def __init__(self, answer):
                self.answer = answer
                self.sent = []

            def command(self, name, **arguments):
                self.sent.append((name, arguments))
                return self.answer

        args = cli.parser().parse_args([
            "loader.efi", "--keys-after", "Menu",
            "--monitor", "device_add usb-storage,drive=stick", "--keys", "b"])
        self.assertTrue(args.needs_monitor)
        self.assertEqual([(s.after, s.action is not None) for s in args.steps],
                         [("Menu", True), (None, False)])
        for answer, error in (("", None),
                              ("Error: Bus 'xhci.0' not found\r\n", "Bus 'xhci.0'")):
            with self.subTest(answer):
                run = type("Run", (), {})()
                run.monitor = FakeMonitor(answer)
                result = args.steps[0].action(run)
                self.assertEqual(run.monitor.sent, [(
                    "human-monitor-command",
                    {"command-line": "device_add usb-storage,drive=stick"})])
                if error is None:
                    self.assertIsNone(result)
                else:
                    self.assertIn(error, result)

    def test_reset_and_reboot_exclude_each_other(self):
        with self.assertRaises(SystemExit):
            cli.main(["loader.efi", "--expect-reset", "--reboot", "--batch"])


class NetworkBoot(unittest.TestCase):
    """--netboot and --http-dir: QEMU's arguments, the checks before a run and
    the HTTP server the guest fetches from."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tftp = os.path.join(self.dir.name, "srv,1")
        os.makedirs(os.path.join(self.tftp, "fleet"))
        for name in ("BOOTX64.EFI", "fleet/BOOTX64.EFI"):
            with open(os.path.join(self.tftp, name), "wb") as out:
                out.write(b"MZ")
        self.archive = bytes(range(256)) * 40
        with open(os.path.join(self.tftp, "kavro.tgz"), "wb") as out:
            out.write(self.archive)
        self.disk = os.path.join(self.dir.name, "extra.img")
        with open(self.disk, "wb") as out:
            out.write(b"\0" * 4096)

    def tearDown(self):
        self.dir.cleanup()

    def command(self, **settings):
        vm = machine.Machine("code.fd", "vars.fd", [self.disk], **settings)
        with mock.patch.object(machine, "find_qemu", return_value="qemu"):
            return vm.command()

    def test_qemu_arguments(self):
        command = self.command(netboot=machine.NetBoot(self.tftp, "fleet/BOOTX64.EFI"))
        self.assertNotIn("-nic", command)
        netdev = command[command.index("-netdev") + 1]
        # a comma in the directory is doubled, as QEMU's option syntax wants
        self.assertEqual(netdev, "user,id=net0,tftp=%s,bootfile=fleet/BOOTX64.EFI"
                         % self.tftp.replace(",", ",,"))
        devices = [command[i + 1] for i, arg in enumerate(command) if arg == "-device"]
        # OVMF's own driver and PXE, no iPXE ROM; the NIC first in the boot
        # order, the disk after it
        self.assertIn("virtio-net-pci,netdev=net0,romfile=,bootindex=0", devices)
        self.assertIn("ide-hd,drive=disk0,bus=ide.0,bootindex=1", devices)
        plain = self.command()
        self.assertEqual(plain[plain.index("-nic") + 1], "none")
        self.assertNotIn("-netdev", plain)

    def test_what_a_run_is_checked_for(self):
        ok = [
            (["--netboot", self.tftp], []),
            (["--netboot", self.tftp, "--boot-file", "fleet/BOOTX64.EFI",
              "--disk", self.disk], [self.disk]),
        ]
        for argv, disks in ok:
            with self.subTest(argv=argv):
                args = cli.parser().parse_args(argv)
                self.assertEqual(cli._build_disks(args, self.dir.name), (disks, None))
        bad = [
            (["loader.efi", "--netboot", self.tftp], "takes no loader"),
            (["--image", self.disk, "--netboot", self.tftp], "takes no loader"),
            (["--netboot", self.tftp, "--cdrom", self.disk], "takes no --cdrom"),
            (["--netboot", self.tftp + "-missing"], "no such directory"),
            (["--netboot", self.tftp, "--boot-file", "nope.efi"],
             "no boot file nope.efi in"),
            (["--netboot", self.tftp, "--boot-file", "../srv,1/BOOTX64.EFI"],
             "a relative path in DIR"),
            (["--netboot", self.tftp, "--disk", self.disk + "-missing"],
             "no such disk image"),
        ]
        for argv, message in bad:
            with self.subTest(argv=argv):
                args = cli.parser().parse_args(argv)
                with self.assertRaises(disk.DiskError) as caught:
                    cli._build_disks(args, self.dir.name)
                self.assertIn(message, str(caught.exception))
        busy = httpserve.HttpServer(self.tftp)
        try:
            for argv, message in [
                    (["--http-dir", self.tftp], "needs --netboot"),
                    (["--netboot", self.tftp, "--http-port", "80"], "go with --http-dir"),
                    (["--netboot", self.tftp, "--http-dir", self.tftp + "-missing"],
                     "no such directory"),
                    (["--netboot", self.tftp, "--http-dir", self.tftp,
                      "--http-port", str(busy.port)], "cannot listen on 127.0.0.1:%d"
                     % busy.port)]:
                with self.subTest(argv=argv):
                    args = cli.parser().parse_args(argv)
                    with self.assertRaises(disk.DiskError) as caught:
                        cli._start_http(args, self.dir.name)
                    self.assertIn(message, str(caught.exception))
        finally:
            busy.stop()

    def get(self, server, path, method="GET"):
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        try:
            connection.request(method, path)
            response = connection.getresponse()
            try:
                body = response.read()
            except http.client.IncompleteRead as cut:
                body = cut
            return response.status, response.getheader("Content-Length"), body
        finally:
            connection.close()

    def test_http_server(self):
        lines = []
        server = httpserve.HttpServer(self.tftp, log=lines.append)
        try:
            self.assertEqual(server.guest_url(), "http://10.0.2.2:%d/" % server.port)
            length = str(len(self.archive))
            self.assertEqual(self.get(server, "/kavro.tgz"), (200, length, self.archive))
            self.assertEqual(self.get(server, "/kavro.tgz", "HEAD"), (200, length, b""))
            self.assertEqual(self.get(server, "/missing.tgz")[0], 404)
        finally:
            server.stop()
        self.assertTrue(any('"GET /kavro.tgz HTTP/1.1" 200' in line for line in lines),
                        lines)
        # a transfer cut half-way: the whole length announced, 1000 bytes
        # sent, the connection closed
        server = httpserve.HttpServer(self.tftp, stop_after=1000, log=lines.append)
        try:
            status, announced, body = self.get(server, "/kavro.tgz")
        finally:
            server.stop()
        self.assertEqual((status, announced), (200, str(len(self.archive))))
        self.assertIsInstance(body, http.client.IncompleteRead)
        self.assertEqual(body.partial, self.archive[:1000])
        self.assertIn("stopped the body after 1000 bytes", lines[-1])


class ScreenFiles(unittest.TestCase):
    def test_ppm_to_png_and_back(self):
        with tempfile.TemporaryDirectory() as work:
            ppm = os.path.join(work, "screen.ppm")
            pixels = bytes(range(256)) * 3 + bytes(16 * 3)
            with open(ppm, "wb") as out:
                out.write(b"P6\n# QEMU\n16 17\n255\n" + pixels)
            image = screen.read_ppm(ppm)
            self.assertEqual((image.width, image.height), (16, 17))
            self.assertEqual(image.pixel(1, 0), (3, 4, 5))
            self.assertEqual(image.pixel(15, 16), (0, 0, 0))
            png = os.path.join(work, "screen.png")
            screen.write_png(image, png)
            again = screen.read_png(png)
            self.assertEqual((again.width, again.height), (16, 17))
            self.assertEqual(again.rows, image.rows)
            self.assertEqual(again.crop(1, 0, 2, 1).rows, [bytes(range(3, 9))])

    def test_filtered_png(self):
        # rows with the Sub, Up, Average and Paeth filters, as other writers
        # make them
        import struct
        import zlib
        width = 2
        rows = [(1, [10, 20, 30, 5, 5, 5]), (2, [1, 1, 1, 1, 1, 1]),
                (3, [2, 2, 2, 2, 2, 2]), (4, [0, 0, 0, 3, 3, 3])]
        raw = b"".join(bytes([kind] + data) for kind, data in rows)

        def chunk(kind, payload):
            return (struct.pack(">I", len(payload)) + kind + payload
                    + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))
        data = (screen.PNG_SIGNATURE
                + chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "f.png")
            with open(path, "wb") as out:
                out.write(data)
            image = screen.read_png(path)
        self.assertEqual(image.rows[0], bytes([10, 20, 30, 15, 25, 35]))
        self.assertEqual(image.rows[1], bytes([11, 21, 31, 16, 26, 36]))
        self.assertEqual(image.rows[2], bytes([7, 12, 17, 13, 21, 28]))
        self.assertEqual(image.rows[3], bytes([7, 12, 17, 16, 24, 31]))

    def test_bad_files(self):
        with tempfile.TemporaryDirectory() as work:
            for name, data in (("short.ppm", b"P6\n4 4\n255\n" + bytes(10)),
                               ("p3.ppm", b"P3\n1 1\n255\n0 0 0\n"),
                               ("not.png", b"GIF89a")):
                with self.subTest(name):
                    path = os.path.join(work, name)
                    with open(path, "wb") as out:
                        out.write(data)
                    reader = screen.read_png if name.endswith(".png") else screen.read_ppm
                    self.assertRaises(screen.ScreenError, reader, path)


class SecureBootStore(unittest.TestCase):
    """db and dbx entries written into a copy of OVMF's store with test keys."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kavro-runner-sb-")
        self.store = os.path.join(self.work, "vars.fd")
        with open(machine.SECURE_BOOT_VARS, "rb") as source, open(self.store, "wb") as out:
            out.write(source.read())
        self.cert = os.path.join(self.work, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                        "30", "-subj", "/CN=runner test/", "-keyout",
                        os.path.join(self.work, "key.pem"), "-out", self.cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.der = subprocess.run(["openssl", "x509", "-in", self.cert, "-outform", "der"],
                                  check=True, stdout=subprocess.PIPE).stdout

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_entries_added_once_and_the_rest_kept(self):
        before = ovmf_vars.Store.read(self.store)
        kernel = os.path.join(self.work, "kernel")
        with open(kernel, "wb") as out:
            out.write(b"kernel bytes")
        args = cli.parser().parse_args(["x.efi", "--db-cert", self.cert, "--dbx-cert", self.cert,
                                        "--dbx-cert-hash", self.cert, "--dbx-hash", kernel])
        for _ in range(2):
            cli._add_signatures(args, self.store)
        after = ovmf_vars.Store.read(self.store)
        database = ovmf_vars.IMAGE_SECURITY_GUID
        old_db = ovmf_vars.signatures(before.get("db", database).data)
        self.assertEqual(ovmf_vars.signatures(after.get("db", database).data),
                         old_db + [(ovmf_vars.CERT_X509_GUID, self.der)])
        # the TBSCertificate as openssl's parser delimits it
        parse = subprocess.run(["openssl", "asn1parse", "-inform", "der"], input=self.der,
                               check=True, stdout=subprocess.PIPE).stdout.decode()
        second = re.match(r"\s*(\d+):d=1\s+hl=(\d+)\s+l=\s*(\d+) cons: SEQUENCE",
                          parse.splitlines()[1])
        offset, header, length = (int(value) for value in second.groups())
        tbs = self.der[offset:offset + header + length]
        old_dbx = ovmf_vars.signatures(before.get("dbx", database).data)
        self.assertEqual(ovmf_vars.signatures(after.get("dbx", database).data), old_dbx + [
            (ovmf_vars.CERT_X509_GUID, self.der),
            (ovmf_vars.CERT_X509_SHA256_GUID, hashlib.sha256(tbs).digest() + bytes(16)),
            (ovmf_vars.CERT_SHA256_GUID, hashlib.sha256(b"kernel bytes").digest())])
        # every variable kept, the authenticated ones with their write times
        self.assertEqual(sorted(before.variables), sorted(after.variables))
        for key, variable in before.variables.items():
            kept = after.variables[key]
            self.assertEqual((kept.attributes, kept.count, kept.time, kept.key_index),
                             (variable.attributes, variable.count, variable.time,
                              variable.key_index), key)
            if key[1] not in ("db", "dbx"):
                self.assertEqual(kept.data, variable.data, key)
        self.assertNotEqual(after.get("PK", uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c"))
                            .time, bytes(16))

    def test_bad_files_are_machine_errors(self):
        for option, path in (("--db-cert", os.path.join(self.work, "missing.pem")),
                             ("--dbx-cert", self.store)):
            with self.subTest(option):
                args = cli.parser().parse_args(["x.efi", option, path])
                with self.assertRaises(machine.MachineError) as caught:
                    cli._add_signatures(args, self.store)
                self.assertIn(path, str(caught.exception))

    def test_secure_boot_machine_has_smm(self):
        command = machine.Machine("code.fd", "vars.fd", [], secure_boot=True).command()
        self.assertEqual(command[command.index("-machine") + 1], "q35,smm=on")
        self.assertIn("driver=cfi.pflash01,property=secure,value=on", command)
        command = machine.Machine("code.fd", "vars.fd", []).command()
        self.assertEqual(command[command.index("-machine") + 1], "q35")


if __name__ == "__main__":
    unittest.main(verbosity=2)
