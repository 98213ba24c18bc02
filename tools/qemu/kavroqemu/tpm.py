"""A software TPM 2.0 for the machine: swtpm with its state in a temporary
directory, attached to QEMU as a CRB device, which OVMF offers to the loader
through the TCG2 protocol."""

import os
import shutil
import subprocess
import tempfile
import time

from .machine import MachineError

SWTPM = "swtpm"


class SoftwareTpm:
    """One swtpm process for one QEMU run: a fresh TPM whose PCRs start as
    at a power-on; it ends with the run (or at stop())."""

    def __init__(self):
        self.directory = None
        self.process = None

    def start(self):
        if shutil.which(SWTPM) is None:
            raise MachineError("swtpm not found (packages swtpm and swtpm-tools; "
                               "run tools/setup/install-deps)")
        # a short path: Unix socket names have a small limit
        self.directory = tempfile.mkdtemp(prefix="kavro-tpm-")
        self.process = subprocess.Popen(
            [SWTPM, "socket", "--tpm2", "--tpmstate", "dir=" + self.directory,
             "--ctrl", "type=unixio,path=" + self.socket(), "--terminate",
             "--log", "file=" + os.path.join(self.directory, "swtpm.log")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.socket()):
            if self.process.poll() is not None:
                error = self.process.stderr.read().decode(errors="replace").strip()
                self.stop()
                raise MachineError("swtpm did not start: %s" % error)
            if time.monotonic() > deadline:
                self.stop()
                raise MachineError("swtpm did not open its socket")
            time.sleep(0.02)
        return self

    def socket(self):
        return os.path.join(self.directory, "swtpm-sock")

    def qemu_args(self):
        return ["-chardev", "socket,id=chrtpm,path=" + self.socket(),
                "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                "-device", "tpm-crb,tpmdev=tpm0"]

    def stop(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            if self.process.stderr:
                self.process.stderr.close()
            self.process = None
        if self.directory is not None:
            shutil.rmtree(self.directory, ignore_errors=True)
            self.directory = None
