"""The virtual machine: firmware files, accelerator and QEMU's command line."""

import os
import selectors
import shutil
import subprocess
import time

QEMU = "qemu-system-x86_64"

# (code, variables template); the first pair that exists is used
OVMF_CANDIDATES = [
    ("/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"),
    ("/usr/share/OVMF/OVMF_CODE.fd", "/usr/share/OVMF/OVMF_VARS.fd"),
]

# Secure Boot: OVMF built with SMM (the variables only its SMM code may
# write), and the store whose PK, KEK and db hold Debian's test key
# (/usr/share/ovmf/PkKek-1-snakeoil.key, password "snakeoil"), Secure Boot on
SECURE_BOOT_CODE = "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd"
SECURE_BOOT_VARS = "/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd"

# The guest writes a byte v to this port to end the run; QEMU then exits
# with status (v << 1) | 1.
DEBUG_EXIT_PORT = 0xF4

# AHCI ports of the q35 machine; further disks go on virtio
AHCI_PORTS = 6

# kinds of removable media (Machine's media)
MEDIA_KINDS = ("cdrom", "scsi-cdrom", "usb-stick")


# the boot file of a network boot, as removable media carry it
NETBOOT_FILE = "BOOTX64.EFI"


class MachineError(Exception):
    pass


class NetBoot:
    """A network boot: QEMU's user networking answers DHCP with boot_file and
    serves tftp_dir by TFTP (read only), on a NIC that boots first."""

    def __init__(self, tftp_dir, boot_file=NETBOOT_FILE):
        self.tftp_dir = tftp_dir
        self.boot_file = boot_file

    def args(self):
        netdev = "user,id=net0,tftp=%s,bootfile=%s" % (
            _path(self.tftp_dir), self.boot_file.replace(",", ",,"))
        # OVMF drives virtio-net itself; romfile= keeps QEMU's iPXE option
        # ROM off the NIC, so that OVMF's own PXE base code, which the
        # loader fetches its archive through, is what starts the loader.
        # Boot index 0 puts the NIC before every disk.
        return ["-netdev", netdev,
                "-device", "virtio-net-pci,netdev=net0,romfile=,bootindex=0"]


def _path(path):
    """A file name as a QEMU option value: absolute, commas doubled."""
    return os.path.abspath(path).replace(",", ",,")


def find_firmware():
    code = os.environ.get("KAVRO_OVMF_CODE")
    variables = os.environ.get("KAVRO_OVMF_VARS")
    if code or variables:
        if not (code and variables and os.path.isfile(code) and os.path.isfile(variables)):
            raise MachineError("KAVRO_OVMF_CODE and KAVRO_OVMF_VARS must both name files")
        return code, variables
    for code, variables in OVMF_CANDIDATES:
        if os.path.isfile(code) and os.path.isfile(variables):
            return code, variables
    raise MachineError("OVMF firmware not found under /usr/share/OVMF "
                       "(package ovmf; run tools/setup/install-deps)")


def find_secure_boot_firmware():
    code = os.environ.get("KAVRO_OVMF_SECBOOT_CODE", SECURE_BOOT_CODE)
    variables = os.environ.get("KAVRO_OVMF_SECBOOT_VARS", SECURE_BOOT_VARS)
    for path in (code, variables):
        if not os.path.isfile(path):
            raise MachineError("%s not found (OVMF's Secure Boot build, package ovmf; "
                               "run tools/setup/install-deps)" % path)
    return code, variables


def find_qemu():
    if shutil.which(QEMU) is None:
        raise MachineError("%s not found (package qemu-system-x86; run "
                           "tools/setup/install-deps)" % QEMU)
    return QEMU


def _probe_rom(path):
    """A 64 KiB ROM whose reset vector runs one x87 instruction and then ends
    the run through the debug-exit port with the value 0x31."""
    code = bytes([
        0x9B, 0xDB, 0xE3,           # finit: an instruction some broken
                                    # nested KVM set-ups cannot run
        0xB0, 0x31,                 # mov al, 0x31
        0xE6, DEBUG_EXIT_PORT,      # out 0xf4, al
        0xF4,                       # hlt
        0xEB, 0xFD,                 # jmp to the hlt
    ])
    rom = bytearray(b"\xff" * 65536)
    rom[-16:-16 + len(code)] = code
    with open(path, "wb") as out:
        out.write(rom)


def kvm_usable(workdir):
    """True when /dev/kvm opens and a tiny guest actually runs under it.

    Opening the device is not enough: under some nested set-ups KVM starts
    guests but fails on the first floating-point instruction of the
    firmware, so a probe guest is run once.
    """
    try:
        fd = os.open("/dev/kvm", os.O_RDWR)
        os.close(fd)
    except OSError:
        return False
    rom = os.path.join(workdir, "kvm-probe.rom")
    _probe_rom(rom)
    probe = subprocess.Popen(
        [find_qemu(), "-machine", "q35", "-accel", "kvm", "-cpu", "host",
         "-nodefaults", "-display", "none", "-bios", rom,
         "-device", "isa-debug-exit,iobase=0x%x,iosize=0x04" % DEBUG_EXIT_PORT],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    said = b""
    deadline = time.monotonic() + 15
    try:
        with selectors.DefaultSelector() as selector:
            selector.register(probe.stderr, selectors.EVENT_READ)
            while b"KVM internal error" not in said and time.monotonic() < deadline:
                if not selector.select(max(0.0, deadline - time.monotonic())):
                    continue
                data = os.read(probe.stderr.fileno(), 4096)
                if not data:
                    probe.wait()
                    return probe.returncode == (0x31 << 1) | 1
                said += data
        return False
    finally:
        if probe.poll() is None:
            probe.kill()
            probe.wait()
        probe.stderr.close()


def choose_accel(requested, workdir):
    if requested == "auto":
        return "kvm" if kvm_usable(workdir) else "tcg"
    return requested


def window_display():
    """The QEMU display back end for --window, or raise why there is none."""
    if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        raise MachineError("--window needs a graphical display "
                           "(neither DISPLAY nor WAYLAND_DISPLAY is set)")
    result = subprocess.run([find_qemu(), "-display", "help"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, universal_newlines=True)
    available = result.stdout.split()
    for backend in ("gtk", "sdl"):
        if backend in available:
            return backend
    raise MachineError("QEMU has no window back end (package qemu-system-gui; "
                       "run tools/setup/install-deps --gui)")


class Machine:
    """Settings of one run, turned into QEMU's arguments by command()."""

    def __init__(self, firmware_code, firmware_vars, disks, accel="tcg",
                 memory_mib=512, cpus=1, display="none", no_reboot=True,
                 snapshot=False, bus="ahci", gdb_port=None, extra_args=(),
                 qmp_socket=None, blkdebug_configs=None, media=(), media_first=False,
                 netboot=None, secure_boot=False):
        self.firmware_code = firmware_code
        self.firmware_vars = firmware_vars
        self.disks = disks
        self.accel = accel
        self.memory_mib = memory_mib
        self.cpus = cpus
        self.display = display
        self.no_reboot = no_reboot
        self.snapshot = snapshot
        self.bus = bus
        self.gdb_port = gdb_port
        self.extra_args = list(extra_args)
        self.qmp_socket = qmp_socket
        # disk index -> blkdebug configuration (disk.write_blkdebug_config)
        self.blkdebug_configs = dict(blkdebug_configs or {})
        # (kind, image) of the removable media: ATAPI CD-ROMs on the AHCI
        # ports the disks leave, SCSI CD-ROMs on virtio-scsi, USB sticks
        # (usb-storage) on xHCI; before the disks in the boot order when
        # media_first
        self.media = list(media)
        self.media_first = media_first
        # a NetBoot, or None for a machine without a network
        self.netboot = netboot
        # the firmware's SMM code guards its variables: the machine needs SMM
        # and a flash that only SMM may write
        self.secure_boot = secure_boot

    def _medium_args(self, index, kind, image, boot_index, ahci_port):
        drive = "file=%s,format=raw,if=none,id=medium%d" % (_path(image), index)
        boot = ",bootindex=%d" % boot_index
        if kind == "usb-stick":
            if self.snapshot:
                drive += ",snapshot=on"
            return ["-drive", drive, "-device",
                    "usb-storage,drive=medium%d,bus=xhci.0,removable=on%s" % (index, boot)]
        drive += ",media=cdrom,readonly=on"
        if kind == "scsi-cdrom":
            return ["-drive", drive, "-device",
                    "scsi-cd,drive=medium%d,bus=scsi0.0%s" % (index, boot)]
        return ["-drive", drive, "-device",
                "ide-cd,drive=medium%d,bus=ide.%d%s" % (index, ahci_port, boot)]

    def _media_args(self, first_boot_index):
        kinds = [kind for kind, _ in self.media]
        for kind in kinds:
            if kind not in MEDIA_KINDS:
                raise MachineError("unknown medium kind %s" % kind)
        args = []
        if "scsi-cdrom" in kinds:
            args += ["-device", "virtio-scsi-pci,id=scsi0"]
        if "usb-stick" in kinds:
            args += ["-device", "qemu-xhci,id=xhci"]
        cdroms = kinds.count("cdrom")
        if self.bus == "ahci" and len(self.disks) + cdroms > AHCI_PORTS and cdroms:
            raise MachineError("%d disks and %d CD-ROMs do not fit on %d AHCI ports"
                               % (len(self.disks), cdroms, AHCI_PORTS))
        port = AHCI_PORTS
        for index, (kind, image) in enumerate(self.media):
            if kind == "cdrom":
                port -= 1
            args += self._medium_args(index, kind, image, first_boot_index + index, port)
        return args

    def _disk_args(self, index, image):
        config = self.blkdebug_configs.get(index)
        if config:
            # the image under QEMU's blkdebug driver, which fails the reads
            # its configuration names
            drive = ("file.driver=blkdebug,file.config=%s,file.image.filename=%s,"
                     "format=raw,if=none,id=disk%d" % (_path(config), _path(image), index))
        else:
            drive = "file=%s,format=raw,if=none,id=disk%d" % (_path(image), index)
        if self.snapshot:
            drive += ",snapshot=on"
        # OVMF connects only the devices of QEMU's boot order when there is
        # one: every disk gets a place in it (the first boots), so that the
        # loader sees all of them
        boot = ",bootindex=%d" % (index + 1 + (len(self.media) if self.media_first else 0))
        if self.bus == "ahci" and index < AHCI_PORTS:
            device = "ide-hd,drive=disk%d,bus=ide.%d%s" % (index, index, boot)
        elif self.bus == "nvme":
            device = "nvme,drive=disk%d,serial=kavro%d%s" % (index, index, boot)
        else:
            device = "virtio-blk-pci,drive=disk%d%s" % (index, boot)
        return ["-drive", drive, "-device", device]

    def command(self):
        args = [find_qemu(), "-machine", "q35,smm=on" if self.secure_boot else "q35",
                "-m", str(self.memory_mib), "-smp", str(self.cpus), "-nodefaults",
                "-no-user-config"]
        if self.secure_boot:
            args += ["-global", "driver=cfi.pflash01,property=secure,value=on"]
        if self.accel == "kvm":
            args += ["-accel", "kvm", "-cpu", "host"]
        else:
            args += ["-accel", "tcg", "-cpu", "max"]
        args += ["-drive", "if=pflash,format=raw,readonly=on,file=" + _path(self.firmware_code),
                 "-drive", "if=pflash,format=raw,file=" + _path(self.firmware_vars)]
        for index, image in enumerate(self.disks):
            args += self._disk_args(index, image)
        args += self._media_args(1 if self.media_first else len(self.disks) + 1)
        args += self.netboot.args() if self.netboot else ["-nic", "none"]
        args += ["-vga", "std", "-display", self.display,
                 "-chardev", "stdio,id=serial0,signal=off", "-serial", "chardev:serial0",
                 "-monitor", "none",
                 "-device", "isa-debug-exit,iobase=0x%x,iosize=0x04" % DEBUG_EXIT_PORT]
        if self.qmp_socket:
            # screen dumps are taken through QMP
            args += ["-qmp", "unix:%s,server=on,wait=off" % _path(self.qmp_socket)]
        if self.no_reboot:
            args.append("-no-reboot")
        if self.gdb_port:
            args += ["-gdb", "tcp::%d" % self.gdb_port, "-S"]
        return args + self.extra_args
