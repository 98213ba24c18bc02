"""Every tool in build/bin: `--version` prints its name and the project's
version (the file VERSION), `--help` explains it, both exit 0 without doing
anything else, and a manual page of its name is in docs/man.

    python3 tool_versions_test.py BIN_DIR
"""

import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.join(HERE, "..", "..")
BIN = None
# every tool the build puts in build/bin
TOOLS = ["fuzz", "kavro-emu", "kavro-inspect", "kavro-mkdisk", "kavro-pcr", "kavro-qemu",
         "kavro-splash", "kavro-vars", "mkkpar", "mkyfs", "run-demo", "run-tests"]


def project_version():
    with open(os.path.join(REPO, "VERSION")) as source:
        return source.readline().strip()


class ToolVersions(unittest.TestCase):
    def test_bin_holds_the_tools(self):
        self.assertEqual(sorted(os.listdir(BIN)), TOOLS)

    def test_version_help_and_manual(self):
        version = project_version()
        self.assertRegex(version, r"^\d+\.\d+(\.\d+)?$")
        for tool in TOOLS:
            with self.subTest(tool):
                run = subprocess.run([os.path.join(BIN, tool), "--version"],
                                     stdin=subprocess.DEVNULL, capture_output=True,
                                     text=True, timeout=60)
                self.assertEqual((run.returncode, run.stdout, run.stderr),
                                 (0, "%s %s\n" % (tool, version), ""))
                run = subprocess.run([os.path.join(BIN, tool), "--help"],
                                     stdin=subprocess.DEVNULL, capture_output=True,
                                     text=True, timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, "")
                self.assertGreater(len(run.stdout.splitlines()), 3, run.stdout)
                self.assertTrue(os.path.isfile(os.path.join(REPO, "docs", "man",
                                                            tool + ".1")))

    def test_fuzz_manual_lists_every_target(self):
        targets = subprocess.run([os.path.join(BIN, "fuzz"), "--list"], capture_output=True,
                                 text=True, check=True).stdout.split()
        self.assertEqual(len(targets), 12)
        with open(os.path.join(REPO, "docs", "man", "fuzz.1")) as page:
            text = page.read()
        self.assertIn("The 12\ntargets:", text)
        listed = re.findall(r"^\.BR? (\w+)(?: \", \" (\w+))?$", text, re.M)
        self.assertEqual(sorted(name for pair in listed for name in pair
                                if name in targets), sorted(targets))


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main()
