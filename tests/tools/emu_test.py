"""kavro-emu on the demo volume, the packaged demo disk and on disks made
here from the test kernel's tree (plain and packaged volumes, older
activation states, a FAT volume for the syslog): menu flows driven by
--keys, the record it prints at the hand-off, how runs without a kernel
end, and the menu in a terminal under tmux.

usage: emu_test.py KAVRO_EMU MKYFS MKKPAR TESTKERNEL_ROOT DEMO_IMAGE DEMO_DISK
MKKPAR and DEMO_DISK may be "-" where the build has none.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

EMU, MKYFS, MKKPAR, ROOT, DEMO, DEMO_DISK = sys.argv[1:7]
del sys.argv[1:7]
MKDISK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                      "kavro-mkdisk", "kavro-mkdisk")
MODULES = ["kavro_test_alpha", "kavro_test_beta", "kavro_test_gamma"]
BOOT_MODULES = "system/add-ons/kernel/boot"

# the older state of the demo disk, and of the disks made here, picked in
# "Select Kavro version" and the main menu reached again
DEMO_STATE = "2026-12-01_09:30:00"
OLDER_STATE = "2026-11-02_08:15:00"
OLDER_STATE_KEYS = ["<HOME><ENTER>", "<ENTER>", "<DOWN><ENTER>", "<ESC>", "b"]
# Safe mode options, Blacklist entries, add-ons/ kernel/ boot/, the second
# module marked, and back out to the main menu
BLACKLIST_KEYS = ["<HOME><DOWN><ENTER>", "<END><UP><ENTER>", "<HOME><ENTER>", "<HOME><ENTER>",
                  "<HOME><ENTER>", "<DOWN><SPACE>", "<ESC><ESC><ESC><ESC><ESC>", "b"]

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

    def disk(self, name, *volume_args):
        """A GPT disk of kavro-mkdisk; the EFI system partition's loader is
        never started here, so any file stands in for it."""
        loader = os.path.join(self.dir, "loader.efi")
        with open(loader, "wb") as f:
            f.write(b"MZ")
        image = os.path.join(self.dir, name + ".disk")
        tools = ["--mkyfs", MKYFS] + (["--mkkpar", MKKPAR] if MKKPAR != "-" else [])
        subprocess.run([sys.executable, MKDISK, "--force", "--quiet", "--loader", loader]
                       + tools + [image] + list(volume_args), check=True)
        return image

    def tree(self, name, change):
        tree = os.path.join(self.dir, name)
        shutil.copytree(ROOT, tree, symlinks=True)
        change(tree)
        return tree

    def remove(self):
        shutil.rmtree(self.dir)


def fields_of(report):
    return {f["name"]: f["values"] for f in report["boot_volume"]["fields"]}


def module_names(report):
    return sorted(m["name"] for m in report["modules"])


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

    def test_kernel_loaded_in_the_boot_key_window(self):
        # Without a menu the kernel is loaded while the window is open. The
        # kernel receives what a boot that loads it after a window of 0
        # gives it; when a key in the window brings up the menu, what the
        # kernel receives after "Continue booting" is what the menu asked
        # for at the start gives. The two disks' settings texts differ in
        # one digit, the disk identifier's last sample changes from run to
        # run, and the counter's rate is measured over the loader's work up
        # to where it is first needed, which the window moves (each within
        # 200 ppm of the simulated 2 GHz).
        def comparable(report):
            record = report["kernel_args"]
            self.assertAlmostEqual(record["cpu_clock_speed"] / 2e9, 1.0, delta=2e-4)
            record["cpu_clock_speed"] = None
            record["time_conversion_factor"] = None
            for settings_file in report["driver_settings"]:
                if settings_file["name"] == "loader":
                    settings_file["text"] = None
            for field in report["boot_volume"]["fields"]:
                if field["name"] == "disk identifier":
                    field["values"] = None
            report["frame_buffer"]["buffer"]["start"] = None
            return report

        def run(disk, *args):
            log = disk + ".log"
            report = comparable(self.hand_off(disk, "--log", log, *args))
            with open(log, errors="replace") as f:
                text = f.read()
            return report, "kernel ahead" in text, "dropping the kernel" in text

        packagings = [[]] + ([["--packaged"]] if MKKPAR != "-" else [])
        for packaging in packagings:
            with self.subTest(packaging):
                disks = {}
                for window in ["000", "500"]:
                    path = os.path.join(self.volumes.dir, "loader-" + window)
                    with open(path, "w") as f:
                        f.write("menu_timeout 0\nboot_key_window %s\n" % window)
                    disks[window] = self.volumes.disk(
                        "window" + window + "".join(packaging),
                        "--volume", "Kavro=" + ROOT, *packaging,
                        "--settings-file", "loader=" + path)

                after, ahead, dropped = run(disks["000"])
                self.assertEqual((ahead, dropped), (False, False))
                during, ahead, dropped = run(disks["500"])
                self.assertEqual((ahead, dropped), (True, False))
                self.assertEqual(during, after)

                menu, ahead, dropped = run(disks["500"], "--boot-key", "SPACE",
                                           "--keys", "b")
                self.assertEqual((ahead, dropped), (False, False))
                again, ahead, dropped = run(disks["500"], "--window-key", "SPACE",
                                            "--keys", "b")
                self.assertEqual((ahead, dropped), (True, True))
                self.assertEqual(again, menu)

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

    def test_splash_picture(self):
        # --splash writes the frame buffer as drawn; it must match the layout
        # of the splash for the mode the loader chose
        repo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        images = os.path.join(repo, "src", "system", "boot", "uefi", "images")
        with tempfile.TemporaryDirectory() as work:
            picture = os.path.join(work, "splash.png")
            report = self.hand_off(DEMO, "--no-menu", "--splash", picture)
            check = subprocess.run(
                [sys.executable, "-B", os.path.join(repo, "tests", "e2e", "check_splash.py"),
                 picture, os.path.join(images, "splash_logo.txt"),
                 os.path.join(images, "splash_icons.txt")],
                capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
            self.assertIn("%dx%d" % (report["frame_buffer"]["width"],
                                     report["frame_buffer"]["height"]),
                          check.stdout + check.stderr)

    def test_another_volume_chosen_in_the_menu(self):
        # the boot disk's volume has no kernel; the second disk's is chosen
        report = self.hand_off(self.no_kernel, self.other, *keys(
            ["<HOME><ENTER>", "<DOWN><ENTER>", "b"]))
        self.assertEqual(report["kernel"]["name"], "kernel_x86_64")
        fields = {f["name"]: f["values"] for f in report["boot_volume"]["fields"]}
        self.assertIn("user selected", fields)

    def test_runs_without_a_kernel(self):
        waits = "kavro-emu: the loader waits for a key and none is left\n"
        no_volume = ("kavro-emu: no boot volume holds a kernel (system/kernel_x86_64); the "
                     "loader waits in its menu for a key and none is left\n")
        cases = [
            ("no keys: the menu waits", [DEMO], 3,
             "Select boot volume (Current: Kavro)", waits),
            ("Reboot", [DEMO, "--keys", "r"], 4, None,
             "kavro-emu: the loader reset the machine (cold)\n"),
            ("a kernel that is not ELF: the menu again, the volume still listed",
             [self.not_elf, "--keys", "b"], 3, "Select boot volume (Current: None)", waits),
            ("no kernel", [self.no_kernel, "--no-menu"], 3,
             "Select boot volume (Current: None)", no_volume),
        ]
        for name, args, expected, screen, last in cases:
            with self.subTest(name):
                status, out, err = emu("--screen", *args)
                self.assertEqual(status, expected, out + err)
                if screen:
                    self.assertIn(screen, out)
                self.assertTrue(out.endswith(last), out[-300:])

    def test_log_and_usage(self):
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "loader.log")
            self.hand_off(DEMO, "--no-menu", "--log", log)
            with open(log) as f:
                text = f.read()
            self.assertIn("Welcome to the Kavro boot loader!", text)
            self.assertIn("Calling ExitBootServices. So long, EFI!", text)
        cases = [[], [DEMO, "--keys", "<NOPE>"], [DEMO, "--keys", "a<b"],
                 [DEMO, "--previous-syslog", os.path.join(ROOT, "missing")],
                 [DEMO, "--cpus", "0"], [DEMO, "--memory", "2G"],
                 [os.path.join(ROOT, "missing.img")]]
        for args in cases:
            with self.subTest(args):
                status, _, err = emu(*args)
                self.assertEqual(status, 2)
                self.assertIn("kavro-emu: ", err)

    def test_images_that_are_none(self):
        """What is not a disk image is a usage error of one line, whatever
        the keys."""
        with tempfile.TemporaryDirectory() as scratch:
            text = os.path.join(scratch, "notes.txt")
            with open(text, "w") as f:
                f.write("not a disk\n" * 300)
            empty = os.path.join(scratch, "empty.img")
            open(empty, "w").close()
            cases = [
                ("a directory", [ROOT], ROOT + ": a directory, not a disk image"),
                ("an empty file", [empty], empty + ": an empty file, not a disk image"),
                ("a FIFO", ["/dev/stdin"], None),
                ("a text file", [text], "no partition table or file system recognised "
                 "on " + text),
                ("a text file, straight on", [text, "--no-menu"],
                 "no partition table or file system recognised on " + text),
            ]
            def content(path):
                if not os.path.isfile(path):
                    return None
                with open(path, "rb") as f:
                    return f.read()
            for name, args, message in cases:
                with self.subTest(name):
                    before = content(args[0])
                    status, out, err = emu(*args)
                    self.assertEqual(status, 2, out + err)
                    self.assertEqual(err.count("\n"), 1, err)
                    if message:
                        self.assertEqual(err, "kavro-emu: %s\n" % message)
                    self.assertEqual(content(args[0]), before)

    def test_long_lists_are_reported_whole(self):
        """Settings files past any round count all reach the report."""
        def many_settings(tree):
            drivers = os.path.join(tree, "home/config/settings/kernel/drivers")
            for i in range(300):
                with open(os.path.join(drivers, "extra%03d" % i), "w") as f:
                    f.write("value %d\n" % i)
        volume = self.volumes.make("many_settings", many_settings)
        report = self.hand_off(volume, "--no-menu")
        names = [entry["name"] for entry in report["driver_settings"]]
        self.assertEqual(len([n for n in names if n.startswith("extra")]), 300)
        self.assertEqual(report["page_tables"]["mismatches"], [])

    @unittest.skipIf(DEMO_DISK == "-" or not os.path.exists(DEMO_DISK),
                     "the demo disk is built with the EFI loader only")
    def test_packaged_demo_disk(self):
        # straight through: the current state, which the message leaves
        # unnamed; the older state picked in the menu is named to the kernel
        cases = [
            ("straight through", ["--no-menu"], None),
            ("the older state", keys(OLDER_STATE_KEYS), "state_" + DEMO_STATE),
        ]
        for name, args, state in cases:
            with self.subTest(name):
                report = self.hand_off(DEMO_DISK, *args)
                self.assertEqual(report["kernel"]["name"], "kernel_x86_64")
                self.assertEqual(module_names(report), MODULES)
                fields = fields_of(report)
                self.assertEqual(fields["packaged"], [True])
                self.assertEqual(fields.get("packages state"), [state] if state else None)
                self.assertEqual(fields["booted from image"], [False])
                self.assertGreater(fields["partition offset"][0], 0)

    @unittest.skipIf(MKKPAR == "-", "mkkpar is not built")
    def test_states_of_a_packaged_volume(self):
        # the older state's system lacks a module, so what is loaded shows
        # which state's package the kernel and modules came from; a plain
        # volume after the state choice boots unpackaged
        older = self.volumes.tree("older", lambda t: os.remove(
            os.path.join(t, BOOT_MODULES, "kavro_test_gamma")))
        disk = self.volumes.disk(
            "states", "--volume", "Kavro=" + ROOT, "--packaged", "--level", "1",
            "--state", "%s=%s/system" % (OLDER_STATE, older), "--volume", "Spare=" + ROOT)
        cases = [
            ("the current state", ["--no-menu"], True, None, MODULES),
            ("the older state", keys(OLDER_STATE_KEYS), True, "state_" + OLDER_STATE,
             MODULES[:2]),
            ("the older state, then the plain volume", keys(
                OLDER_STATE_KEYS[:3] + ["<DOWN><ENTER>", "b"]), False, None, MODULES),
        ]
        for name, args, packaged, state, modules in cases:
            with self.subTest(name):
                report = self.hand_off(disk, *args)
                self.assertEqual(report["kernel"]["name"], "kernel_x86_64")
                self.assertEqual(module_names(report), modules)
                fields = fields_of(report)
                self.assertEqual(fields.get("packaged", [False]), [packaged])
                self.assertEqual(fields.get("packages state"), [state] if state else None)

    @unittest.skipIf(MKKPAR == "-", "mkkpar is not built")
    def test_blacklist_of_the_system_package(self):
        # the marked module is hidden from the loader's own view of the
        # system package (it is not loaded) and named to the kernel in the
        # safe-mode settings, which hides it too
        disk = self.volumes.disk("blacklist", "--volume", "Kavro=" + ROOT, "--packaged",
                                 "--level", "1")
        report = self.hand_off(disk, *keys(BLACKLIST_KEYS))
        self.assertEqual(report["safe_mode_settings"],
                         "EntryBlacklist {\nadd-ons/kernel/boot/kavro_test_beta\n}\n")
        self.assertEqual(module_names(report), ["kavro_test_alpha", "kavro_test_gamma"])
        self.assertEqual(report["kernel"]["name"], "kernel_x86_64")

        # with safe mode marked as well, both reach the kernel in one text
        report = self.hand_off(disk, *keys(
            ["<HOME><DOWN><ENTER>", "<SPACE>"] + BLACKLIST_KEYS[1:]))
        self.assertEqual(report["safe_mode_settings"], "safemode true\nEntryBlacklist {\n"
                         "add-ons/kernel/boot/kavro_test_beta\n}\n")

    @unittest.skipUnless(shutil.which("mkfs.fat") and shutil.which("mdir"),
                         "mkfs.fat and mtools are needed (tools/setup/install-deps)")
    def test_previous_syslog(self):
        # the debug menu offers the previous session's syslog only when one
        # is in memory; its text is paged in order although the ring holds
        # it in two pieces
        with tempfile.TemporaryDirectory() as scratch:
            syslog = os.path.join(scratch, "previous")
            with open(syslog, "w") as f:
                f.write("".join("syslog line %d of the last session\n" % i for i in range(12)))
            layout = os.path.join(scratch, "layout.json")
            disk = self.volumes.disk("syslog", "--layout", layout, "--volume", "Kavro=" + ROOT)
            debug_menu = ["--keys", "<HOME><DOWN><DOWN><ENTER>"]
            entries = ["Display syslog from previous session", "Save syslog from previous session"]
            cases = [("no previous syslog", [], False), ("a previous syslog",
                                                       ["--previous-syslog", syslog], True)]
            for name, args, shown in cases:
                with self.subTest(name):
                    status, out, err = emu("--screen", disk, *(args + debug_menu))
                    self.assertEqual(status, 3, err)
                    for entry in entries:
                        self.assertEqual(entry in out, shown, out)

            status, out, err = emu("--screen", disk, "--previous-syslog", syslog,
                                   *(debug_menu + ["--keys", "<END><UP><UP><UP><ENTER>"]))
            rows = [row.split("|", 1)[1] for row in out.splitlines()[:12]]
            self.assertEqual(rows, ["syslog line %d of the last session" % i for i in range(12)])

            # the save lists the FAT32 volume; the firmware's block devices
            # are read-only to the loader, so it says the file could not be
            # made and the disk stays as it was, even with --write
            copy = os.path.join(scratch, "copy.img")
            shutil.copyfile(disk, copy)
            status, out, err = emu("--screen", "--write", copy, "--previous-syslog", syslog,
                                   *(debug_menu + ["--keys", "<END><UP><UP><ENTER>",
                                                   "--keys", "<HOME><ENTER>"]))
            self.assertEqual(status, 3, err)
            self.assertIn('Writing syslog to file "SYSLOG00.TXT" ...', out)
            self.assertIn("Failed to create syslog file!", out)
            with open(layout) as f:
                esp = json.load(f)[0]
            self.assertEqual(esp["type"], "ef00")
            listing = subprocess.run(["mdir", "-b", "-i", "%s@@%d" % (
                copy, esp["first_sector"] * 512), "::/"], capture_output=True, text=True)
            self.assertEqual(listing.returncode, 0, listing.stderr)
            self.assertNotIn("SYSLOG", listing.stdout.upper())
            with open(disk, "rb") as a, open(copy, "rb") as b:
                self.assertTrue(a.read() == b.read(), "the disk was written")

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


PCR_TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                        "kavro-pcr", "kavro-pcr")


def folded(events, pcr):
    """PCR pcr from zero, extended with the SHA-256 digests of its events"""
    value = bytes(32)
    for event in events:
        if event["pcr"] == pcr:
            value = hashlib.sha256(value + bytes.fromhex(event["sha256"])).digest()
    return value.hex()


def pcr_values(*args):
    run = subprocess.run([sys.executable, PCR_TOOL, "--emu", EMU] + list(args),
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    return run.returncode, dict(re.findall(r"^PCR (\d+) sha256 ([0-9a-f]{64})$", run.stdout,
                                           re.M)), run.stderr


class MeasuredBootTest(unittest.TestCase):
    """kavro-emu --tpm and kavro-pcr: what the loader measures, in which
    order, into which PCR, and the values that follow."""

    @classmethod
    def setUpClass(cls):
        cls.volumes = Volumes()
        cls.plain = cls.volumes.make("plain")

        def module_byte(tree):
            path = os.path.join(tree, BOOT_MODULES, "kavro_test_beta")
            with open(path, "rb") as f:
                data = bytearray(f.read())
            at = data.find(b"GCC: ")
            data[at + 1] ^= 0x20
            os.remove(path)
            with open(path, "wb") as f:
                f.write(data)
        cls.module_byte = cls.volumes.make("module_byte", module_byte)

        def settings_line(tree):
            with open(os.path.join(tree, "home/config/settings/kernel/drivers/kernel"),
                      "a") as f:
                f.write("one_more_line 1\n")
        cls.settings_line = cls.volumes.make("settings_line", settings_line)

        def report(tree):
            with open(os.path.join(tree, "home/config/settings/kernel/drivers/loader"),
                      "w") as f:
                f.write("measured_boot_report true\n")
        cls.report = cls.volumes.make("report", report)

    @classmethod
    def tearDownClass(cls):
        cls.volumes.remove()

    def measured(self, *args):
        status, out, err = emu("--json", "--tpm", *args)
        self.assertEqual(status, 0, err)
        return json.loads(out)["tpm"]

    def test_every_object_handed_over_is_measured_once(self):
        tpm = self.measured("--no-menu", self.plain)
        events = tpm["events"]
        described = [(e["pcr"], e["type"], e["description"]) for e in events]
        self.assertEqual(described[0], (9, "EV_IPL", "kernel kernel_x86_64"))
        modules = [d for _, _, d in described if d.startswith("module ")]
        for module in MODULES:
            self.assertEqual(modules.count("module " + module), 1, modules)
        self.assertIn((8, "EV_IPL", "driver settings kernel"), described)
        # the separators close PCRs 8 and 9, after everything else
        self.assertEqual(described[-2:], [(8, "EV_SEPARATOR", "00000000"),
                                          (9, "EV_SEPARATOR", "00000000")])
        self.assertEqual(described[-3], (8, "EV_IPL", "boot volume"))
        self.assertEqual(sorted({pcr for pcr, _, _ in described}), [8, 9])

        # the kernel's and the settings' bytes as they lie in the tree
        with open(os.path.join(ROOT, "system/kernel_x86_64"), "rb") as f:
            self.assertEqual(events[0]["sha256"], hashlib.sha256(f.read()).hexdigest())
        with open(os.path.join(ROOT, "home/config/settings/kernel/drivers/kernel"),
                  "rb") as f:
            kernel_settings = hashlib.sha256(f.read()).hexdigest()
        self.assertIn(kernel_settings, [e["sha256"] for e in events
                                        if e["description"] == "driver settings kernel"])
        for pcr in ("8", "9"):
            self.assertEqual(tpm["pcrs"][pcr]["sha256"], folded(events, int(pcr)))

    def test_boot_volume_fields(self):
        events = self.measured("--no-menu", self.plain)["events"]
        volume = [e for e in events if e["description"] == "boot volume"][0]
        # a bare YFS image: no partition map, the volume at offset 0
        text = b"volume Kavro\npartition offset 0\npackaged false\n"
        self.assertEqual(volume["sha256"], hashlib.sha256(text).hexdigest())
        self.assertEqual(volume["size"], len(text))

    def test_safe_mode_settings_are_measured(self):
        events = self.measured(*keys(SAFE_MODE_KEYS), self.plain)["events"]
        safe = [e for e in events if e["description"] == "safe-mode settings"]
        self.assertEqual(len(safe), 1)
        text = b"safemode true\ndisable_ide_dma true\n"
        self.assertEqual(safe[0]["sha256"], hashlib.sha256(text).hexdigest())

    def test_prediction_follows_each_change(self):
        status, base, err = pcr_values(self.plain)
        self.assertEqual(status, 0, err)
        self.assertEqual(base, {k: v["sha256"] for k, v in
                                self.measured("--no-menu", self.plain)["pcrs"].items()})
        cases = [
            ("a module's byte", [self.module_byte], "9"),
            ("a settings line", [self.settings_line], "8"),
            ("a menu choice", keys(SAFE_MODE_KEYS) + [self.plain], "8"),
        ]
        for name, args, changed in cases:
            with self.subTest(name):
                status, values, err = pcr_values(*args)
                self.assertEqual(status, 0, err)
                for pcr in ("8", "9"):
                    self.assertEqual(values[pcr] != base[pcr], pcr == changed, pcr)

    def test_the_report_reads_the_tpm_and_the_log_back(self):
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "log")
            tpm = self.measured("--no-menu", "--log", log, self.report)
            with open(log) as f:
                text = f.read()
        for bank in ("sha256", "sha1"):
            values = dict(re.findall(r"measured boot: PCR (\d+) %s ([0-9a-f]+)\n" % bank,
                                     text))
            self.assertEqual(values, {pcr: tpm["pcrs"][pcr][bank] for pcr in ("8", "9")})
        logged = re.findall(r"measured boot: log: PCR (\d+) type 0x([0-9a-f]+) sha256 "
                            r"([0-9a-f]{64}) ?(.*)", text)
        self.assertEqual(logged, [(str(e["pcr"]), "d" if e["type"] == "EV_IPL" else "4",
                                   e["sha256"], e["description"] if e["type"] == "EV_IPL"
                                   else "") for e in tpm["events"]])
        self.assertIn("measured boot: the event log holds %d entries, %d of them in PCRs 8 "
                      "and 9" % (len(logged), len(logged)), text)

    def test_without_a_tpm_nothing_changes_and_the_log_says_so_once(self):
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "log")
            status, out, err = emu("--json", "--no-menu", "--log", log, self.plain)
            self.assertEqual(status, 0, err)
            self.assertNotIn("tpm", json.loads(out))
            with open(log) as f:
                lines = [line for line in f.read().splitlines() if "measured boot" in line]
        self.assertEqual(lines, ["measured boot: no TPM, nothing measured"])

    def test_a_boot_that_does_not_reach_the_kernel_predicts_nothing(self):
        status, values, err = pcr_values("--keys", "r", self.plain)
        self.assertEqual((status, values), (1, {}))
        self.assertIn("does not reach the kernel", err)


if __name__ == "__main__":
    unittest.main()
