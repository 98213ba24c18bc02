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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "qemu"))

from kavroqemu import cli, console, disk, keys, screen, session  # noqa: E402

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
        self.assertEqual(verdict.message, 'saw "got 70"')


    def test_reset(self):
        cases = [
            ("reset after the text", "z", ["got 7a"], True,
             'the machine reset or shut down; saw "got 7a"'),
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
        self.assertTrue(args.screendumps)

    def test_reset_and_reboot_exclude_each_other(self):
        with self.assertRaises(SystemExit):
            cli.main(["loader.efi", "--expect-reset", "--reboot", "--batch"])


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


if __name__ == "__main__":
    unittest.main(verbosity=2)
