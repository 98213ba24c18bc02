#!/usr/bin/env python3
"""Boots that remember: one OVMF variable store across several boots of a
packaged volume with an older state, the loader settings' menu_timeout 1
letting each boot go on alone. Between boots the test plays the operating
system with kavro-vars (marks a trial, confirms, asks for a one-time boot,
damages a record).

  updates_boot_test.py KAVRO_QEMU KAVRO_VARS IMAGE WORKDIR
"""

import os
import subprocess
import sys

OLD_STATE = "state_2026-12-01_09:30:00"
KERNEL_VERDICT = ["--expect-exit", "16", "--fail-on", "FAIL ", "--expect", "summary: "]


def main(qemu, kavro_vars, image, workdir):
    os.makedirs(workdir, exist_ok=True)
    store = os.path.join(workdir, "OVMF_VARS.fd")
    if os.path.exists(store):
        os.remove(store)
    failures = []
    boots = [0]

    def boot(name, expect, extra=()):
        boots[0] += 1
        log = os.path.join(workdir, "%02d-%s.log" % (boots[0], name))
        command = [sys.executable, qemu, "--image", image, "--snapshot", "--batch",
                   "--vars", store, "--timeout", "120", "--log", log]
        for text in expect:
            command += ["--expect", text]
        command += list(extra) + KERNEL_VERDICT
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                universal_newlines=True)
        verdict = result.stdout.strip().splitlines()[-1:] or ["(no output)"]
        print("boot %d (%s): %s" % (boots[0], name, verdict[0]))
        if result.returncode != 0:
            failures.append("boot %d (%s): %s (log %s)" % (boots[0], name, verdict[0], log))

    def tool(*args):
        result = subprocess.run([sys.executable, kavro_vars, store] + list(args),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                universal_newlines=True)
        if result.returncode != 0:
            failures.append("kavro-vars %s: %s" % (" ".join(args), result.stdout.strip()))
        return result.stdout

    def expect_listing(text, present=True):
        listing = tool("list")
        if (text in listing) != present:
            failures.append("%s %r in the store:\n%s" % (
                "expected" if present else "did not expect", text, listing))

    current = "info boot_volume packaged=yes packages_state=(current)"
    older = "info boot_volume packaged=yes packages_state=" + OLD_STATE

    # the first boot makes the store; the system then marks its state for trial
    boot("plain", [current])
    tool("set-trial", "Kavro", "", "2")
    boot("trial-1", [current, "trial boot 1, 1 left"])
    boot("trial-2", [current, "trial boot 2, 0 left"])
    expect_listing("tries_left=0 tries_done=2")
    boot("fell-back", [older, "has no tries left after 2 boots",
                       "Fell back: \"Latest version\" did not confirm its boot"])
    boot("still-fallen-back", [older])

    # a trial confirmed by the system keeps the new state
    tool("set-trial", "Kavro", "", "1")
    boot("trial-confirmed", [current, "trial boot 1, 0 left"])
    tool("delete", "KavroTrial")
    boot("after-confirmation", [current])

    # a one-time choice boots once
    tool("set-once", "Kavro", OLD_STATE)
    boot("one-time", [older])
    expect_listing("KavroOneShot", present=False)
    boot("after-one-time", [current])

    # "Always boot this" on the older state, from the menu; it survives a reboot
    boot("remember", ["loader variables: default \"Kavro\", state \"%s\": remembered" % OLD_STATE,
                      older],
         ["--keys-after", "Continue booting", "--keys", "<HOME><ENTER>",
          "--keys-after", "Select Boot Volume", "--keys", "<ENTER>",
          "--keys-after", "Select Kavro version", "--keys", "<DOWN><ENTER>",
          "--keys-after", "Kavro (Current: 2026-12-01 09:30:00)",
          "--keys", "<END><UP><UP><UP><ENTER>",
          "--keys-after", "Select boot volume (Current: Kavro (2026-12-01 09:30:00))",
          "--keys", "b"])
    expect_listing("KavroDefault 0x7 136 volume=Kavro state=" + OLD_STATE)
    boot("remembered", [older])
    # ... and is cleared from the menu
    boot("forget", ["loader variables: all forgotten"],
         ["--keys-after", "Continue booting", "--keys", "<HOME><ENTER>",
          "--keys-after", "Forget remembered choices", "--keys", "<END><UP><UP><ENTER>",
          "--keys-after", "Select boot volume", "--keys", "b"])
    expect_listing("KavroDefault", present=False)
    boot("forgotten", [current])

    # damaged records are ignored
    tool("set-hex", "KavroDefault", "01")
    tool("set-hex", "KavroTrial", "00" * 144)
    boot("damaged", [current, "\"KavroDefault\" ignored: 1 bytes instead of 136",
                     "\"KavroTrial\" ignored: damaged record"])

    for failure in failures:
        print("FAIL: " + failure)
    print("%d boots, %s" % (boots[0], "all as expected" if not failures else
                             "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
