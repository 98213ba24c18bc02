"""kavro-emu on the demo volume and on volumes made here from the test
kernel's tree: menu flows driven by --keys, the record it prints at the
hand-off, how runs without a kernel end, and the menu in a terminal under
tmux.

usage: emu_test.py KAVRO_EMU MKYFS TESTKERNEL_ROOT DEMO_IMAGE
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

EMU, MKYFS, ROOT, DEMO = sys.argv[1:5]
del sys.argv[1:5]

SAFE_MODE_KEYS = ["<HOME><DOWN><ENTER>", "<SPACE><DOWN><DOWN><SPACE>", "<END><ENTER>", "b"]


def emu(*args):
    """(exit status, stdout, stderr) of one run."""
    run = subprocess.run([EMU] + list(args), stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=60)
    return run.returncode, run.stdout, run.stderr


def keys(sequence):
    args = []
    for part in sequence:
        args += ["--keys", part]
    return args


class Volumes:
    """System volumes that differ from the demo's in one thing each."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kavro-emu-test-")

    def make(self, name, change=None, label="Kavro"):
        tree = os.path.join(self.dir, name)
        shutil.copytree(ROOT, tree, symlinks=True)
        if change:
            change(tree)
        image = tree + ".img"
        subprocess.run([MKYFS, "--force", "--quiet", "--name", label, "--size", "16M",
                        image, tree], check=True)
        return image

    def remove(self):
        shutil.rmtree(self.dir)


def settings(report, name):
    return [f["text"] for f in report["driver_settings"] if f["name"] == name]


class EmuTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.volumes = Volumes()
        kernel = "system/kernel_x86_64"
        cls.no_kernel = cls.volumes.make("no_kernel",
                                         lambda t: os.remove(os.path.join(t, kernel)))
        cls.other = cls.volumes.make("other", label="Other")

        def not_elf(tree):
            with open(os.path.join(tree, kernel), "w") as f:
                f.write("#!/bin/sh\necho not a kernel\n")
        cls.not_elf = cls.volumes.make("not_elf", not_elf)

    @classmethod
    def tearDownClass(cls):
        cls.volumes.remove()

    def hand_off(self, *args):
        status, out, err = emu("--json", *args)
        self.assertEqual(status, 0, err)
        report = json.loads(out)
        self.assertEqual(report["end"], "kernel entry")
        self.assertEqual(report["page_tables"]["mismatches"], [])
        return report

    def test_hand_off_record(self):
        cases = [
            ("the demo, straight through", ["--no-menu"], 1, None),
            ("four processors", ["--no-menu", "--cpus", "4"], 4, None),
            ("safe mode options from the menu", keys(SAFE_MODE_KEYS), 1,
             "safemode true\ndisable_ide_dma true\n"),
            ("Disable SMP in the safe mode menu", ["--cpus", "4"] + keys(
                ["<HOME><DOWN><ENTER>", "<END><UP><UP><SPACE>", "<END><ENTER>", "b"]), 1,
             "disable_smp true\n"),
        ]
        for name, args, cpus, safe_mode in cases:
            with self.subTest(name):
                report = self.hand_off(DEMO, *args)
                self.assertEqual(report["kernel"]["name"], "kernel_x86_64")
                self.assertEqual(sorted(m["name"] for m in report["modules"]),
                                 ["kavro_test_alpha", "kavro_test_beta", "kavro_test_gamma"])
                self.assertGreater(report["kernel"]["symbols"], 0)
                self.assertEqual(report["kernel_args"]["record_size"], 3732)
                self.assertEqual(len(settings(report, "kernel")), 1)
                self.assertEqual(report["safe_mode_settings"], safe_mode)
                processors = report["processors"]
                self.assertEqual(len(processors), cpus)
                self.assertTrue(all(p["started"] for p in processors))
                fields = {f["name"]: f["values"] for f in report["boot_volume"]["fields"]}
                self.assertEqual(fields["partition offset"], [0])
                self.assertEqual(fields["booted from image"], [False])

    def test_frame_buffer_at_the_hand_off(self):
        # graphics boots describe the mode the splash was drawn in; a text
        # boot (Escape held) sets no mode and must not claim a frame buffer
        graphics = self.hand_off(DEMO, "--no-menu")["frame_buffer"]
        self.assertTrue(graphics["enabled"])
        self.assertGreater(graphics["width"], 0)
        self.assertLessEqual(graphics["bytes_per_row"] * graphics["height"],
                             int(graphics["buffer"]["size"], 0))
        text = self.hand_off(DEMO, "--no-menu", "--boot-key", "ESC")["frame_buffer"]
        self.assertFalse(text["enabled"])
        self.assertEqual(text["width"], 0)

    def test_another_volume_chosen_in_the_menu(self):
        # the boot disk's volume has no kernel; the second disk's is chosen
        report = self.hand_off(self.no_kernel, self.other, *keys(
            ["<HOME><ENTER>", "<DOWN><ENTER>", "b"]))
        self.assertEqual(report["kernel"]["name"], "kernel_x86_64")
        fields = {f["name"]: f["values"] for f in report["boot_volume"]["fields"]}
        self.assertIn("user selected", fields)

    def test_runs_without_a_kernel(self):
        cases = [
            ("no keys: the menu waits", [DEMO], 3,
             "Select boot volume (Current: Kavro)"),
            ("Reboot", [DEMO, "--keys", "r"], 4, None),
            ("a kernel that is not ELF: the menu again, without a volume",
             [self.not_elf, "--keys", "b"], 3, "Select boot volume (Current: None)"),
            ("no kernel", [self.no_kernel, "--no-menu"], 3,
             "Select boot volume (Current: None)"),
        ]
        for name, args, expected, screen in cases:
            with self.subTest(name):
                status, out, err = emu("--screen", *args)
                self.assertEqual(status, expected, out + err)
                if screen:
                    self.assertIn(screen, out)

    def test_log_and_usage(self):
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "loader.log")
            self.hand_off(DEMO, "--no-menu", "--log", log)
            with open(log) as f:
                text = f.read()
            self.assertIn("Welcome to the Kavro boot loader!", text)
            self.assertIn("Calling ExitBootServices. So long, EFI!", text)
        cases = [[], [DEMO, "--keys", "<NOPE>"], [DEMO, "--keys", "a<b"],
                 [DEMO, "--cpus", "0"], [DEMO, "--memory", "2G"],
                 [os.path.join(ROOT, "missing.img")]]
        for args in cases:
            with self.subTest(args):
                status, _, err = emu(*args)
                self.assertEqual(status, 2)
                self.assertIn("kavro-emu: ", err)

    @unittest.skipUnless(shutil.which("tmux"), "tmux is needed (tools/setup/install-deps)")
    def test_menu_in_a_terminal(self):
        session = "kavro-emu-test-%d" % os.getpid()
        subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", "100", "-y", "30",
                        "%s %s; sleep 30" % (EMU, DEMO)], check=True)
        try:
            def screen():
                return subprocess.run(["tmux", "capture-pane", "-p", "-t", session],
                                      capture_output=True, text=True).stdout

            def wait_for(text):
                deadline = time.time() + 20
                while time.time() < deadline:
                    if text in screen():
                        return
                    time.sleep(0.1)
                self.fail("%r never appeared:\n%s" % (text, screen()))

            wait_for("Continue booting")
            subprocess.run(["tmux", "send-keys", "-t", session, "Home", "Down", "Enter"],
                           check=True)
            wait_for("Safe Mode Options")
            subprocess.run(["tmux", "send-keys", "-t", session, "Space"], check=True)
            wait_for("[x] Safe mode")
            subprocess.run(["tmux", "send-keys", "-t", session, "End", "Enter"], check=True)
            wait_for("Select safe mode options")
            subprocess.run(["tmux", "send-keys", "-t", session, "b"], check=True)
            # the report follows the screen; its end is what the pane shows
            wait_for("page_tables:")
            self.assertIn("mismatches: []", screen())
        finally:
            subprocess.run(["tmux", "kill-session", "-t", session])


if __name__ == "__main__":
    unittest.main()
