#!/usr/bin/env python3
"""Measured boot under OVMF with a software TPM: the PCR values the loader
reads back from the TPM just before the hand-off equal kavro-pcr's
prediction for the same disk and menu choices, and the firmware's event log
holds the loader's entries, those of the prediction. A case that changes one
thing (a module's byte, a settings line, a menu choice) changes the PCR that
measures it and leaves the other as it was.

  measured_boot_test.py CASE KAVRO_QEMU KAVRO_PCR KAVRO_MKDISK MKYFS MKKPAR
      LOADER TESTKERNEL_ROOT WORKDIR

CASE: plain, packaged, older_state, safe_mode, module_byte, settings_line,
menu_choice, or no_tpm (the same disk booted without a TPM: nothing is
measured and the log says so once).
"""

import os
import re
import shutil
import subprocess
import sys

KERNEL_VERDICT = ["--expect-exit", "16", "--fail-on", "FAIL ", "--expect", "summary: ",
                  "--fail-on", "PANIC"]
REPORT = "measured_boot_report true\n"
OLDER_STATE = "2026-12-01_09:30:00"

# (text to wait for, keys) of the menu; kavro-pcr gets the keys alone
CONTINUE = [("Continue booting", "b")]
# Safe mode options: "Safe mode" and "Disable IDE DMA" marked, back, boot
SAFE_MODE = [("Continue booting", "<HOME><DOWN><ENTER>"),
             ("Safe Mode Options", "<SPACE><DOWN><DOWN><SPACE>"),
             ("[x] Disable IDE DMA", "<END><ENTER>"),
             ("Select safe mode options", "b")]
# the same with "Safe mode" alone: one menu choice less
SAFE_MODE_ONLY = [("Continue booting", "<HOME><DOWN><ENTER>"),
                  ("Safe Mode Options", "<SPACE>"),
                  ("[x] Safe mode", "<END><ENTER>"),
                  ("Select safe mode options", "b")]
OLDER = [("Continue booting", "<HOME><ENTER>"),
         ("Select Boot Volume", "<ENTER>"),
         ("Select Kavro version", "<DOWN><ENTER>"),
         ("Kavro (Current: 2026-12-01 09:30:00)", "<ESC>"),
         ("Select boot volume (Current: Kavro (2026-12-01 09:30:00))", "b")]


class Case:
    def __init__(self, qemu, pcr, mkdisk, mkyfs, mkkpar, loader, root, workdir):
        self.qemu, self.pcr, self.mkdisk = qemu, pcr, mkdisk
        self.mkyfs, self.mkkpar, self.loader, self.root = mkyfs, mkkpar, loader, root
        self.workdir = workdir
        self.failures = []
        for tool in ("swtpm",):
            if shutil.which(tool) is None:
                self.fail("%s is missing (run tools/setup/install-deps)" % tool)

    def fail(self, text):
        self.failures.append(text)
        print("FAIL: " + text)

    def tree(self, name, change=None):
        tree = os.path.join(self.workdir, name + "-tree")
        if os.path.exists(tree):
            shutil.rmtree(tree)
        shutil.copytree(self.root, tree, symlinks=True)
        if change:
            change(tree)
        return tree

    def disk(self, name, tree, packaged=False, state=False):
        settings = os.path.join(self.workdir, "loader-settings")
        with open(settings, "w") as out:
            out.write(REPORT)
        image = os.path.join(self.workdir, name + ".img")
        command = [sys.executable, self.mkdisk, "--force", "--quiet", "--loader", self.loader,
                   "--mkyfs", self.mkyfs, "--mkkpar", self.mkkpar, image,
                   "--volume", "Kavro=" + tree, "--settings-file", "loader=" + settings]
        if packaged:
            command.append("--packaged")
        if state:
            command += ["--state", OLDER_STATE + "=" + os.path.join(tree, "system")]
        subprocess.run(command, check=True)
        return image

    def predict(self, image, steps):
        """[(pcr, type, sha256, description)], {pcr: sha256}, {pcr: sha1}"""
        results = {}
        for bank in ("sha256", "sha1"):
            command = [sys.executable, self.pcr, "--events", "--bank", bank]
            for _, keys in steps:
                command += ["--keys", keys]
            run = subprocess.run(command + [image], capture_output=True, text=True)
            if run.returncode != 0:
                self.fail("kavro-pcr: %s%s" % (run.stdout, run.stderr))
                return [], {}, {}
            events, values = [], {}
            for line in run.stdout.splitlines():
                match = re.match(r"event PCR (\d+) (\S+) ([0-9a-f]+) (.*)$", line)
                if match:
                    kind = {"EV_IPL": "0xd", "EV_SEPARATOR": "0x4"}[match.group(2)]
                    description = match.group(4) if kind == "0xd" else ""
                    events.append((match.group(1), kind, match.group(3), description))
                match = re.match(r"PCR (\d+) %s ([0-9a-f]+)$" % bank, line)
                if match:
                    values[match.group(1)] = match.group(2)
            results[bank] = events, values
        return results["sha256"][0], results["sha256"][1], results["sha1"][1]

    def boot(self, name, image, steps, tpm=True):
        log = os.path.join(self.workdir, name + ".log")
        command = [sys.executable, self.qemu, "--image", image, "--snapshot", "--batch",
                   "--timeout", "240", "--log", log]
        if tpm:
            command += ["--tpm", "--expect", "measured boot: the event log holds"]
        for after, keys in steps:
            command += ["--keys-after", after, "--keys", keys]
        run = subprocess.run(command + KERNEL_VERDICT, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        verdict = (run.stdout.strip().splitlines() or ["(no output)"])[-1]
        print("boot %s: %s" % (name, verdict))
        if run.returncode != 0:
            self.fail("boot %s: %s (log %s)" % (name, verdict, log))
        with open(log, errors="replace") as source:
            text = source.read().replace("\r", "")
        return text

    def measured(self, text, bank="sha256"):
        values = dict(re.findall(r"measured boot: PCR (\d+) %s ([0-9a-f]+)\n" % bank, text))
        logged = [tuple(entry) for entry in re.findall(
            r"measured boot: log: PCR (\d+) type (0x[0-9a-f]+) sha256 ([0-9a-f]{64}) ?(.*)",
            text)]
        return values, logged

    def check_boot(self, name, image, steps):
        """Boots, compares with the prediction; the predicted values."""
        events, predicted, predicted_sha1 = self.predict(image, steps)
        print("predicted %s: %s" % (name, predicted))
        text = self.boot(name, image, steps)
        values, logged = self.measured(text)
        print("TPM %s: %s" % (name, values))
        if not predicted or values != predicted:
            self.fail("%s: the TPM's PCRs %s, predicted %s" % (name, values, predicted))
        # swtpm has its SHA-1 bank on too
        sha1 = self.measured(text, "sha1")[0]
        if not predicted_sha1 or sha1 != predicted_sha1:
            self.fail("%s: the TPM's SHA-1 PCRs %s, predicted %s"
                      % (name, sha1, predicted_sha1))
        if logged != events:
            self.fail("%s: the firmware's log holds %s, predicted %s"
                      % (name, logged, events))
        if not any(event[3].startswith("kernel ") for event in events):
            self.fail("%s: no kernel among the events" % name)
        phases = re.findall(r"boot phases: .*", text)
        if phases:
            print("%s %s" % (name, phases[-1]))
        return predicted

    def compare(self, name, base, changed, which):
        """changed differs from base in PCR `which` alone"""
        for pcr in ("8", "9"):
            same = base.get(pcr) == changed.get(pcr)
            if same == (pcr == which):
                self.fail("%s: PCR %s %s" % (name, pcr, "did not change" if same
                                               else "changed too"))


def change_module_byte(tree):
    """One byte of a module, in its compiler's note, which nothing loads."""
    path = os.path.join(tree, "system", "add-ons", "kernel", "boot", "kavro_test_beta")
    with open(path, "rb") as source:
        data = bytearray(source.read())
    at = data.find(b"GCC: ")
    if at < 0:
        raise SystemExit("no compiler note in %s" % path)
    data[at + 1] ^= 0x20
    os.remove(path)
    with open(path, "wb") as out:
        out.write(data)


def change_settings_line(tree):
    path = os.path.join(tree, "home", "config", "settings", "kernel", "drivers", "kernel")
    with open(path) as source:
        text = source.read()
    os.remove(path)
    with open(path, "w") as out:
        out.write(text + "measured_boot_test_line 1\n")


def main(name, *args):
    case = Case(*args)
    os.makedirs(case.workdir, exist_ok=True)
    if case.failures:
        return 1
    plain = lambda: case.disk("plain", case.tree("plain"))  # noqa: E731
    if name == "plain":
        case.check_boot(name, plain(), CONTINUE)
    elif name == "packaged":
        case.check_boot(name, case.disk(name, case.tree(name), packaged=True), CONTINUE)
    elif name == "older_state":
        image = case.disk(name, case.tree(name), packaged=True, state=True)
        current = case.predict(image, CONTINUE)[1]
        older = case.check_boot(name, image, OLDER)
        # the same kernel and modules, another state in the boot volume's fields
        case.compare(name, current, older, "8")
    elif name == "safe_mode":
        image = plain()
        base = case.predict(image, CONTINUE)[1]
        case.compare(name, base, case.check_boot(name, image, SAFE_MODE), "8")
    elif name == "module_byte":
        base = case.predict(plain(), CONTINUE)[1]
        image = case.disk(name, case.tree(name, change_module_byte))
        case.compare(name, base, case.check_boot(name, image, CONTINUE), "9")
    elif name == "settings_line":
        base = case.predict(plain(), CONTINUE)[1]
        image = case.disk(name, case.tree(name, change_settings_line))
        case.compare(name, base, case.check_boot(name, image, CONTINUE), "8")
    elif name == "menu_choice":
        image = plain()
        base = case.predict(image, SAFE_MODE)[1]
        case.compare(name, base, case.check_boot(name, image, SAFE_MODE_ONLY), "8")
    elif name == "no_tpm":
        text = case.boot(name, plain(), CONTINUE, tpm=False)
        lines = [line for line in text.splitlines() if "measured boot" in line]
        if lines != ["measured boot: no TPM, nothing measured"]:
            case.fail("no_tpm: the log's measured-boot lines are %s" % lines)
    else:
        sys.stderr.write(__doc__)
        return 2
    print("%s: %s" % (name, "as predicted" if not case.failures
                      else "%d failures" % len(case.failures)))
    return 1 if case.failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 10:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
