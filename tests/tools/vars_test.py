"""The loader's variables on the host: kavro-vars over OVMF variable store
files (what it writes read back, bad inputs leaving the file as it was) and
kavro-emu --vars keeping a one-time choice and a trial from run to run.

usage: vars_test.py KAVRO_VARS KAVRO_EMU DEMO_DISK
DEMO_DISK (a packaged volume with the older state 2026-12-01_09:30:00) may be
"-" where the build has none.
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

VARS, EMU, DEMO_DISK = sys.argv[1:4]
del sys.argv[1:4]
OLD_STATE = "state_2026-12-01_09:30:00"
TEMPLATES = ["/usr/share/OVMF/OVMF_VARS_4M.fd", "/usr/share/OVMF/OVMF_VARS.fd"]
LOADER_GUID = "c6479e16-431b-4deb-b0c1-a407d43e911a"


def run(*args):
    result = subprocess.run([sys.executable, VARS] + list(args), capture_output=True,
                            text=True, timeout=30)
    return result.returncode, result.stdout, result.stderr


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def choice(volume, state=""):
    return struct.pack("<II16s48s64s", 1, 0, bytes(16), volume.encode(), state.encode())


class KavroVarsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kavro-vars-test-")
        template = next((t for t in TEMPLATES if os.path.exists(t)), None)
        self.assertIsNotNone(template, "no OVMF variable store template (ovmf package)")
        self.store = os.path.join(self.dir, "vars.fd")
        shutil.copyfile(template, self.store)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_records_written_are_read_back(self):
        for args in (["set-default", "Kavro", OLD_STATE], ["set-once", "Data"],
                     ["set-trial", "Kavro", "", "3"]):
            self.assertEqual(run(self.store, *args)[0], 0, args)
        status, out, _ = run(self.store, "list")
        self.assertEqual(status, 0)
        self.assertEqual(out.splitlines(), [
            "KavroDefault 0x7 136 volume=Kavro state=" + OLD_STATE,
            "KavroOneShot 0x7 136 volume=Data state=(current)",
            "KavroTrial 0x7 144 volume=Kavro state=(current) tries_left=3 tries_done=0",
        ])
        self.assertEqual(run(self.store, "get", "KavroOneShot")[1].strip(),
                         choice("Data").hex())
        self.assertEqual(run(self.store, "delete", "KavroOneShot")[0], 0)
        self.assertNotIn("KavroOneShot", run(self.store, "list")[1])
        self.assertEqual(run(self.store, "clear")[0], 0)
        self.assertEqual(run(self.store, "list")[1], "")
        # the firmware's own variables are listed with --all, and kept
        self.assertEqual(run(self.store, "list", "--all")[0], 0)

    def test_bad_inputs_leave_the_file_as_it_was(self):
        text = os.path.join(self.dir, "notes.txt")
        with open(text, "w") as f:
            f.write("not a variable store\n" * 10)
        run(self.store, "set-default", "Kavro")
        cases = [
            ([self.store, "frobnicate"], 2, "unknown command"),
            ([self.store, "set-trial", "Kavro", "", "many"], 2, "TRIES must be a number"),
            ([self.store, "set-trial", "Kavro", "", "-1"], 2, "TRIES must be a number"),
            ([self.store, "set-hex", "KavroTrial", "xyz"], 2, "HEX must be"),
            ([self.store, "set-default", "V" * 48], 1, "at most 47 bytes"),
            ([self.store, "delete", "KavroNothing"], 1, "no such variable"),
            ([self.store, "get", "KavroNothing"], 1, "no such variable"),
            ([text, "list"], 1, "not a firmware volume"),
            ([text, "set-default", "Kavro"], 1, "not a firmware volume"),
            ([os.path.join(self.dir, "missing.fd"), "list"], 1, "No such file"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args[1:]):
                before = {path: digest(path) for path in (self.store, text)}
                code, out, err = run(*args)
                self.assertEqual(code, status, err)
                self.assertIn(message, err)
                self.assertEqual(len(err.strip().splitlines()),
                                 1 if status == 1 else 2, err)
                self.assertEqual({path: digest(path) for path in before}, before)
                self.assertEqual(sorted(os.listdir(self.dir)), ["notes.txt", "vars.fd"])

    def test_help_and_version(self):
        for flag in ("--help", "--version"):
            code, out, _ = run(flag)
            self.assertEqual(code, 0)
            self.assertTrue(out.startswith("kavro-vars"), out)


@unittest.skipIf(DEMO_DISK == "-", "the build has no packaged demo disk")
class EmuVarsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kavro-emu-vars-test-")
        self.vars = os.path.join(self.dir, "vars.txt")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def boot(self):
        result = subprocess.run([EMU, DEMO_DISK, "--no-menu", "--json", "--vars", self.vars],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        fields = json.loads(result.stdout)["boot_volume"]["fields"]
        state = [f["values"][0] for f in fields if f["name"] == "packages state"]
        return state[0] if state else ""

    def variables(self):
        with open(self.vars) as f:
            return [line.split()[1] for line in f if not line.startswith("#")]

    def test_one_time_choice_and_trial_from_run_to_run(self):
        # no file yet: made at the end of the run, without the volatile ones
        self.assertEqual(self.boot(), "")
        self.assertEqual(self.variables(), [])

        trial = choice("Kavro") + struct.pack("<II", 1, 0)
        with open(self.vars, "w") as f:
            f.write("%s KavroOneShot 7 %s\n" % (LOADER_GUID, choice("Kavro", OLD_STATE).hex()))
            f.write("%s KavroTrial 7 %s\n" % (LOADER_GUID, trial.hex()))
        self.assertEqual(self.boot(), OLD_STATE)
        self.assertEqual(self.variables(), ["KavroTrial"])
        # the trial's one try, then the state before it
        self.assertEqual(self.boot(), "")
        self.assertEqual(self.boot(), OLD_STATE)
        self.assertEqual(self.boot(), OLD_STATE)

    def test_a_damaged_file_is_a_usage_error(self):
        with open(self.vars, "w") as f:
            f.write("this is not a variable line\n")
        result = subprocess.run([EMU, DEMO_DISK, "--no-menu", "--vars", self.vars],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn("not a variable line", result.stderr)


if __name__ == "__main__":
    unittest.main()
