"""Command line of kavro-qemu."""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

from . import disk, httpserve, keys, machine, record, screen, session, tpm, version

# the source tree: tools/qemu/kavroqemu/cli.py is four levels below it
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
DEFAULT_LOADER = os.path.join(REPO, "build", "kavro_loader.efi")
MKDISK = os.path.join(REPO, "tools", "kavro-mkdisk", "kavro-mkdisk")
DEFAULT_BATCH_TIMEOUT = 180

DESCRIPTION = """\
Boots the Kavro boot loader in QEMU with OVMF firmware.

Builds a GPT disk whose EFI system partition holds the loader as
EFI/BOOT/BOOTX64.EFI (or boots an existing image with --image), starts
qemu-system-x86_64 and reads the serial console. With a terminal and nothing
to expect, the serial console is yours (Ctrl-A X quits). Otherwise the run
ends when everything expected has been seen, at --until, when the guest
writes to the debug-exit port, or at the timeout, and the last line is the
verdict: "kavro-qemu: PASS: ..." or "kavro-qemu: FAIL: ...".
"""

EPILOG = """\
keys (--keys, --keys-repeat):
  text is sent as it stands; <NAME> sends a named key, <NAME*3> three times,
  <WAIT:0.5> pauses, <LT> sends '<'. A sequence of key names only
  ("DOWN DOWN ENTER") sends those keys. Names: ESC ENTER SPACE TAB BACKSPACE
  UP DOWN LEFT RIGHT HOME END INSERT DELETE PGUP PGDN F1..F10 CTRL-A..CTRL-Z.
  --keys, --keys-after, --keys-repeat, --monitor and --screendump run in
  the order given; --keys-after TEXT (or --wait-for TEXT) makes the next step wait
  until TEXT appears after the previous one, and a run passes only when
  every step has been done. --screendump FILE writes what the display shows
  as a PNG (or as QEMU's PPM for a FILE ending in .ppm).
  OVMF's terminal holds a lone ESC back for about 2 s, waiting for the rest of
  an escape sequence; the next key sent releases it at once. To hit a boot-key
  window, repeat the key from the boot manager's start line on:
    --keys-after "BdsDxe: starting" --keys-repeat ESC "TEXT AFTER THE WINDOW"

examples:
  kavro-qemu build/kavro_loader.efi
  kavro-qemu build/kavro_loader.efi --window
  kavro-qemu build/kavro_loader.efi --expect "Welcome to the Kavro boot loader!" \\
      --expect-return --timeout 120 --log serial.log
  kavro-qemu loader.efi --partition 8300:yfs.img:Kavro \\
      --keys-after "BdsDxe: starting" --keys-repeat ESC "Welcome"
  kavro-qemu --image disk.img --disk second.img
  kavro-qemu loader.efi --keys-after "Continue booting" --keys "<WAIT:1>" \\
      --screendump menu.png --keys r --expect-reset
  kavro-qemu loader.efi --bus nvme --partition 8300:yfs.img --inject-read-errors p2:all

network boot (--netboot DIR): QEMU's user networking answers the firmware's
DHCP with the boot file BOOTX64.EFI (--boot-file) and serves DIR by TFTP;
the NIC (virtio-net, driven by OVMF's own driver and PXE, no option ROM)
boots first, and no boot disk is built. kavro-mkdisk --netboot DIR writes
such a DIR. --http-dir DIR2 serves DIR2 by HTTP on 127.0.0.1 (a free port,
or --http-port) for the loader to fetch an archive from; the guest reaches
it as http://10.0.2.2:PORT/, which kavro-qemu prints before the machine
starts:
  kavro-mkdisk --netboot srv --volume Kavro=build/testkernel/root
  kavro-qemu --netboot srv
  kavro-qemu --netboot srv --http-dir srv --http-port 8080   # srv's
      kavro-netboot.txt says "archive http://10.0.2.2:8080/kavro.tgz"

read errors (--inject-read-errors): OVMF's NVMe driver reports a failed read
to the loader as EFI_DEVICE_ERROR; its AHCI driver (the default bus) answers
EFI_SUCCESS and leaves the buffer as it was.
"""


def _monitor_action(command):
    def action(run):
        try:
            output = run.monitor.command("human-monitor-command",
                                         **{"command-line": command})
        except (screen.ScreenError, OSError) as error:
            return str(error)
        # the human monitor answers a command it refused with its reason
        output = (output or "").strip()
        if output.lower().startswith("error") or "could not" in output.lower():
            return "monitor command %r: %s" % (command, output)
        return None
    return action


def _screendump_action(path):
    def action(run):
        try:
            screen.dump(run.monitor, path)
        except (screen.ScreenError, OSError) as error:
            return str(error)
        return None
    return action


class _Step(argparse.Action):
    """--keys, --keys-after (--wait-for), --keys-repeat and --screendump, kept
    in command-line order."""

    def __call__(self, parser, namespace, values, option_string=None):
        steps = getattr(namespace, "steps", None) or []
        pending_after = getattr(namespace, "pending_after", None)
        if option_string in ("--keys-after", "--wait-for"):
            if pending_after is not None:
                steps.append(session.Step(after=pending_after))
            namespace.pending_after = values
        elif option_string == "--monitor":
            steps.append(session.Step(after=pending_after,
                                      action=_monitor_action(values),
                                      what="monitor command %s" % values))
            namespace.pending_after = None
            namespace.needs_monitor = True
        elif option_string == "--screendump":
            steps.append(session.Step(after=pending_after,
                                      action=_screendump_action(values),
                                      what="screen dump %s" % values))
            namespace.pending_after = None
            namespace.needs_monitor = True
        else:
            typed, until = (values if option_string == "--keys-repeat" else (values, None))
            try:
                parsed = keys.parse(typed)
            except keys.KeySyntaxError as error:
                parser.error(str(error))
            steps.append(session.Step(after=pending_after, keys=parsed, until=until,
                                      typed=typed))
            namespace.pending_after = None
        namespace.steps = steps


class _Medium(argparse.Action):
    """--cdrom, --scsi-cdrom and --usb-stick, kept in command-line order."""

    def __call__(self, parser, namespace, values, option_string=None):
        media = list(getattr(namespace, "media", None) or [])
        media.append((option_string[2:], values))
        namespace.media = media


def _read_errors(arg):
    try:
        return disk.ReadErrors.parse(arg)
    except disk.DiskError as error:
        raise argparse.ArgumentTypeError(str(error))


def parser():
    p = argparse.ArgumentParser(prog="kavro-qemu", description=DESCRIPTION, epilog=EPILOG,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--version", action="version",
                   version="kavro-qemu " + version.project_version())
    p.add_argument("loader", nargs="?", help="the loader (.efi); default: "
                   "build/kavro_loader.efi in the source tree")
    disk_group = p.add_argument_group("disks")
    disk_group.add_argument("--image", metavar="DISK",
                            help="boot this disk image instead of building one")
    disk_group.add_argument("--esp-file", action="append", default=[], metavar="SRC[:/DEST]",
                            help="put a file or directory tree on the EFI system "
                            "partition as DEST (a file's DEST ending in / is a directory; "
                            "default: the root)")
    disk_group.add_argument("--esp-size", type=int, metavar="MIB",
                            help="size of the EFI system partition (default 64 MiB or more)")
    disk_group.add_argument("--partition", action="append", default=[],
                            metavar="TYPE:IMAGE[:NAME]",
                            help="add a partition holding a raw image; TYPE is an sgdisk "
                            "type code (8300) or a GUID")
    disk_group.add_argument("--disk", action="append", default=[], metavar="IMAGE",
                            help="attach a further disk image")
    disk_group.add_argument("--cdrom", action=_Medium, dest="media", metavar="IMAGE",
                            help="attach IMAGE (an ISO, kavro-mkdisk --iso) as an ATAPI "
                            "CD-ROM; without a loader or --image it is the boot device")
    disk_group.add_argument("--scsi-cdrom", action=_Medium, dest="media", metavar="IMAGE",
                            help="the same as a SCSI CD-ROM (virtio-scsi)")
    disk_group.add_argument("--usb-stick", action=_Medium, dest="media", metavar="IMAGE",
                            help="the same as a USB stick (usb-storage on xHCI)")
    disk_group.add_argument("--bus", choices=("ahci", "virtio", "nvme"), default="ahci",
                            help="how disks are attached (default ahci)")
    disk_group.add_argument("--snapshot", action="store_true",
                            help="discard the guest's writes to the disks")
    disk_group.add_argument("--inject-read-errors", action="append", default=[],
                            type=_read_errors, metavar="START:COUNT",
                            help="reads of the boot disk that touch these sectors fail "
                            "(QEMU's blkdebug driver, EIO); START is a sector or pN[+OFFSET] "
                            "(sector OFFSET of partition N of the built disk, 1 is the EFI "
                            "system partition), COUNT sectors or all (to the partition's "
                            "or disk's end); repeatable")

    net = p.add_argument_group("network boot")
    net.add_argument("--netboot", metavar="DIR",
                     help="boot over the network: DHCP names the boot file, TFTP "
                     "serves DIR (QEMU's user networking); no boot disk is built")
    net.add_argument("--boot-file", metavar="PATH", default=machine.NETBOOT_FILE,
                     help="the boot file DHCP names, a path in DIR (default %s)"
                     % machine.NETBOOT_FILE)
    net.add_argument("--http-dir", metavar="DIR",
                     help="serve DIR by HTTP on 127.0.0.1; the guest reaches it as "
                     "http://10.0.2.2:PORT/ (needs --netboot)")
    net.add_argument("--http-port", type=int, default=0, metavar="PORT",
                     help="the HTTP server's port (default: a free one)")
    net.add_argument("--http-stop-after", type=int, metavar="BYTES",
                     help="the HTTP server announces each file's length but closes "
                     "the connection after BYTES bytes of it (a transfer cut half-way)")

    run = p.add_argument_group("run")
    run.add_argument("--log", metavar="FILE", help="write the serial output to FILE")
    run.add_argument("--workdir", metavar="DIR",
                     help="keep images, firmware variables and logs in DIR (kept)")
    run.add_argument("--keep", action="store_true", help="keep the temporary work dir")
    run.add_argument("--timeout", type=float, metavar="SECONDS",
                     help="give up after SECONDS (default %d when something is "
                     "expected, else none)" % DEFAULT_BATCH_TIMEOUT)
    mode = run.add_mutually_exclusive_group()
    mode.add_argument("--interactive", action="store_true",
                      help="the serial console is this terminal (the default with a "
                      "terminal and nothing to expect)")
    mode.add_argument("--batch", action="store_true", help="never read the terminal")
    run.add_argument("--window", action="store_true", help="open QEMU's window")
    run.add_argument("--quiet", action="store_true", help="do not echo the serial output")
    run.add_argument("--show-dump", action="store_true",
                     help="echo the test kernel's memory dump too (its \"mem\" lines, "
                     "cut to their start); the log always holds it whole")
    run.add_argument("--verbose", action="store_true", help="print the QEMU command")

    verdict = p.add_argument_group("verdict")
    verdict.add_argument("--expect", action="append", default=[], metavar="TEXT",
                         help="TEXT must appear (repeatable)")
    verdict.add_argument("--until", metavar="TEXT", help="stop as soon as TEXT appears")
    verdict.add_argument("--expect-return", action="store_true",
                         help="after the expected texts the loader must return to the "
                         "firmware")
    verdict.add_argument("--expect-exit", type=int, metavar="CODE",
                         help="the guest must end the run through the debug-exit port "
                         "with CODE")
    verdict.add_argument("--expect-reset", action="store_true",
                         help="after the expected texts and steps the machine must "
                         "reset (not with --reboot)")
    verdict.add_argument("--fail-on", action="append", default=[], metavar="TEXT",
                         help="fail at once when TEXT appears (repeatable)")
    verdict.add_argument("--check-record", action="store_true",
                         help="after a passing run, check the kernel_args record in the "
                         "test kernel's memory dump (its \"mem\" lines) on its own")

    key_group = p.add_argument_group("keys")
    key_group.add_argument("--keys", action=_Step, metavar="KEYS", help="send keys")
    key_group.add_argument("--keys-after", action=_Step, metavar="TEXT",
                           help="the next keys wait until TEXT appears")
    key_group.add_argument("--wait-for", action=_Step, metavar="TEXT",
                           help="the next step waits until TEXT appears (at the end: "
                           "TEXT must appear after the last step)")
    key_group.add_argument("--screendump", action=_Step, metavar="FILE",
                           help="write the display to FILE (PNG, or PPM for .ppm)")
    key_group.add_argument("--monitor", action=_Step, metavar="COMMAND",
                           help="run a QEMU monitor command (as typed at QEMU's "
                           "human monitor, e.g. \"device_add usb-storage,drive=stick\"); "
                           "an error it answers fails the run")
    key_group.add_argument("--keys-repeat", action=_Step, nargs=2, metavar=("KEYS", "UNTIL"),
                           help="send KEYS again and again until UNTIL appears")
    key_group.add_argument("--key-delay", type=float, default=0.1, metavar="SECONDS",
                           help="pause after each key (default 0.1)")
    key_group.add_argument("--repeat-interval", type=float, default=0.2, metavar="SECONDS",
                           help="interval of --keys-repeat (default 0.2)")

    vm = p.add_argument_group("machine")
    vm.add_argument("--accel", choices=("auto", "kvm", "tcg"),
                    default=os.environ.get("KAVRO_QEMU_ACCEL", "auto"),
                    help="accelerator (default auto: KVM when it works, else TCG; "
                    "environment KAVRO_QEMU_ACCEL)")
    vm.add_argument("--memory", type=int, default=512, metavar="MIB")
    vm.add_argument("--smp", type=int, default=1, metavar="N", help="processors")
    vm.add_argument("--vars", metavar="FILE",
                    help="boot with the firmware variable store FILE and keep what the "
                    "firmware and the loader write to it (made from OVMF's empty store "
                    "when missing; see kavro-vars)")
    vm.add_argument("--tpm", action="store_true",
                    help="attach a software TPM 2.0 (swtpm, a CRB device; a fresh one "
                    "in a temporary directory for each run)")
    vm.add_argument("--reboot", action="store_true",
                    help="let the machine reset (default only in a terminal session; "
                    "otherwise a reset ends the run)")
    vm.add_argument("--gdb", type=int, metavar="PORT",
                    help="wait for a debugger on PORT before starting")
    vm.add_argument("--qemu-arg", action="append", default=[], metavar="ARG",
                    help="pass ARG to QEMU (repeatable)")
    return p


def _print_verdict(passed, message, raw_terminal):
    prefix = "\x1b[0m\n" if raw_terminal else ""
    sys.stdout.write("%skavro-qemu: %s: %s\n" % (prefix, "PASS" if passed else "FAIL", message))
    sys.stdout.flush()


def _build_disks(args, workdir):
    """The disk images to attach, the boot disk first, and the sector range
    of each partition of the boot disk when kavro-qemu built it (else None)."""
    partition_sectors = None
    media = getattr(args, "media", None) or []
    for _, image in media:
        if not os.path.isfile(image):
            raise disk.DiskError("no such image: %s" % image)
    boots_disk = args.image or args.loader or args.esp_file or args.partition
    if args.netboot is not None:
        if boots_disk:
            raise disk.DiskError("--netboot boots %s from DIR over the network; it takes "
                                 "no loader, --image, --esp-file or --partition "
                                 "(--disk adds disks)" % args.boot_file)
        if media or args.inject_read_errors:
            raise disk.DiskError("--netboot takes no --cdrom, --scsi-cdrom, --usb-stick "
                                 "or --inject-read-errors")
        _check_netboot(args)
        for extra in args.disk:
            if not os.path.isfile(extra):
                raise disk.DiskError("no such disk image: %s" % extra)
        return list(args.disk), None
    if media and not boots_disk:
        # the media boot; the disks only come along
        if args.inject_read_errors:
            raise disk.DiskError("--inject-read-errors needs a boot disk")
        for extra in args.disk:
            if not os.path.isfile(extra):
                raise disk.DiskError("no such disk image: %s" % extra)
        return list(args.disk), None
    if args.image:
        if args.esp_file or args.partition or args.loader:
            raise disk.DiskError("--image boots the image as it is; it takes no loader, "
                                 "--esp-file or --partition")
        if not os.path.isfile(args.image):
            raise disk.DiskError("no such disk image: %s" % args.image)
        boot = args.image
    else:
        loader = args.loader or DEFAULT_LOADER
        if not os.path.isfile(loader):
            raise disk.DiskError("loader not found: %s (build it first: cmake --build build)"
                                 % loader)
        boot = os.path.join(workdir, "disk.img")
        partition_sectors = _mkdisk(boot, loader, args)
    for extra in args.disk:
        if not os.path.isfile(extra):
            raise disk.DiskError("no such disk image: %s" % extra)
    return [boot] + args.disk, partition_sectors


def _check_netboot(args):
    if not os.path.isdir(args.netboot):
        raise disk.DiskError("--netboot %s: no such directory" % args.netboot)
    parts = args.boot_file.split("/")
    if not args.boot_file or args.boot_file.startswith("/") or "" in parts or \
            ".." in parts:
        raise disk.DiskError("--boot-file %r: a relative path in DIR" % args.boot_file)
    if not os.path.isfile(os.path.join(args.netboot, args.boot_file)):
        raise disk.DiskError("no boot file %s in %s (kavro-mkdisk --netboot DIR "
                             "writes one)" % (args.boot_file, args.netboot))


def _start_http(args, workdir):
    """The HTTP server of --http-dir, or None."""
    if args.http_dir is None:
        if args.http_port or args.http_stop_after is not None:
            raise disk.DiskError("--http-port and --http-stop-after go with --http-dir")
        return None
    if args.netboot is None:
        raise disk.DiskError("--http-dir needs --netboot DIR: the guest reaches the "
                             "server over the network boot's NIC")
    if not 0 <= args.http_port < 65536:
        raise disk.DiskError("--http-port %d: 0 to 65535" % args.http_port)
    if args.http_stop_after is not None and args.http_stop_after < 0:
        raise disk.DiskError("--http-stop-after %d: a number of bytes"
                             % args.http_stop_after)
    log_path = os.path.join(workdir, "http.log")
    lock = threading.Lock()

    def log(line):
        with lock, open(log_path, "a") as out:
            out.write(line + "\n")
        if args.verbose:
            sys.stderr.write("kavro-qemu: http: %s\n" % line)
    try:
        server = httpserve.HttpServer(args.http_dir, args.http_port,
                                      args.http_stop_after, log)
    except httpserve.HttpServeError as error:
        raise disk.DiskError(str(error))
    sys.stderr.write("kavro-qemu: HTTP server for the guest: %s serves %s "
                     "(%s on this machine)\n" % (server.guest_url(), args.http_dir,
                                                  server.local_url()))
    sys.stderr.flush()
    return server


def _mkdisk(path, loader, args):
    """Writes the boot disk with kavro-mkdisk; answers the sector range of each
    partition."""
    layout = path + ".layout.json"
    command = [sys.executable, MKDISK, "--force", "--quiet", "--loader", loader,
               "--layout", layout, path]
    for arg in args.esp_file:
        command.append("--esp-file=" + arg)
    if args.esp_size:
        command += ["--esp-size", str(args.esp_size)]
    for arg in args.partition:
        command.append("--partition=" + arg)
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, universal_newlines=True)
    if result.returncode != 0:
        lines = result.stdout.strip().splitlines() or ["status %d" % result.returncode]
        raise disk.DiskError(lines[-1])
    with open(layout) as data:
        entries = json.load(data)
    os.remove(layout)
    return [(entry["first_sector"], entry["last_sector"]) for entry in entries]


def _blkdebug_configs(args, boot, partition_sectors, workdir):
    """disk index -> blkdebug configuration for --inject-read-errors."""
    if not args.inject_read_errors:
        return {}
    sectors = os.path.getsize(boot) // disk.SECTOR
    ranges = [errors.resolve(partition_sectors, sectors)
              for errors in args.inject_read_errors]
    return {0: disk.write_blkdebug_config(os.path.join(workdir, "read-errors.conf"),
                                          ranges)}


def _run(args, workdir, interactive):
    disks, partition_sectors = _build_disks(args, workdir)
    http = _start_http(args, workdir)
    try:
        return _run_machine(args, workdir, interactive, disks, partition_sectors)
    finally:
        if http is not None:
            http.stop()


def _run_machine(args, workdir, interactive, disks, partition_sectors):
    media = getattr(args, "media", None) or []
    media_first = bool(media) and partition_sectors is None and not args.image
    blkdebug_configs = _blkdebug_configs(args, disks[0] if disks else None,
                                         partition_sectors, workdir)
    code, vars_template = machine.find_firmware()
    display = machine.window_display() if args.window else "none"
    accel = machine.choose_accel(args.accel, workdir)
    expectations = session.Expectations(args.expect, args.until, args.expect_return,
                                        args.expect_exit, args.fail_on, args.expect_reset)
    steps = list(getattr(args, "steps", None) or [])
    if getattr(args, "pending_after", None) is not None:
        steps.append(session.Step(after=args.pending_after))
    timeout = args.timeout
    if timeout is None and (expectations.any() or (steps and not interactive)):
        timeout = DEFAULT_BATCH_TIMEOUT
    if args.quiet:
        echo = "none"
    elif interactive or _isatty(sys.stdout):
        echo = "raw"
    else:
        echo = "clean"
    log = args.log or os.path.join(workdir, "serial.log")
    qmp_socket = None
    if getattr(args, "needs_monitor", False):
        qmp_socket = _socket_path(workdir)
    while True:
        if args.vars:
            variables = args.vars
            if not os.path.exists(variables):
                shutil.copyfile(vars_template, variables)
        else:
            variables = os.path.join(workdir, "OVMF_VARS.fd")
            shutil.copyfile(vars_template, variables)
        vm = machine.Machine(code, variables, disks, accel=accel, memory_mib=args.memory,
                             cpus=args.smp, display=display,
                             no_reboot=not (args.reboot or interactive),
                             snapshot=args.snapshot, bus=args.bus, gdb_port=args.gdb,
                             extra_args=args.qemu_arg, qmp_socket=qmp_socket,
                             blkdebug_configs=blkdebug_configs, media=media,
                             media_first=media_first,
                             netboot=machine.NetBoot(args.netboot, args.boot_file)
                             if args.netboot is not None else None)
        command = vm.command()
        software_tpm = tpm.SoftwareTpm().start() if args.tpm else None
        if software_tpm:
            command += software_tpm.qemu_args()
        try:
            with open(os.path.join(workdir, "qemu-command.txt"), "w") as out:
                out.write(" ".join(command) + "\n")
            if args.verbose:
                sys.stderr.write("kavro-qemu: %s\n" % " ".join(command))
            if interactive:
                sys.stderr.write("kavro-qemu: the serial console is this terminal; "
                                 "Ctrl-A X quits\n")
            run = session.Session(command, log, expectations, steps, timeout=timeout,
                                  echo=echo, interactive=interactive,
                                  key_delay=args.key_delay,
                                  repeat_interval=args.repeat_interval,
                                  stderr_path=os.path.join(workdir, "qemu-stderr.txt"),
                                  monitor=screen.Monitor(qmp_socket) if qmp_socket else None,
                                  show_dump=args.show_dump)
            verdict = run.run()
        finally:
            if software_tpm:
                software_tpm.stop()
        if verdict.kvm_failed and args.accel == "auto" and accel == "kvm":
            sys.stderr.write("kavro-qemu: KVM failed to run the guest; again under TCG\n")
            accel = "tcg"
            for step in steps:
                step.started = False
            continue
        if args.check_record and verdict.passed:
            verdict = _checked_record(verdict, run.console.text)
        return verdict, echo == "raw"


def _socket_path(workdir):
    """A Unix socket path in the work dir, or a short one when that is too long."""
    path = os.path.join(workdir, "qmp.sock")
    if len(path) < 100:
        return path
    return os.path.join(tempfile.mkdtemp(prefix="kavro-qmp-"), "qmp.sock")


def _checked_record(verdict, text):
    problems = record.check_text(text)
    if problems:
        return session.Verdict(False, "kernel_args record: " + "; ".join(problems[:8]))
    return session.Verdict(True, verdict.message + "; the kernel_args record checks out")


def _isatty(stream):
    return stream is not None and stream.isatty()


def _interrupt(signum, frame):
    raise KeyboardInterrupt


def main(argv=None):
    args = parser().parse_args(argv)
    if args.expect_reset and args.reboot:
        parser().error("--expect-reset needs the machine to stop at a reset; "
                       "leave out --reboot")
    signal.signal(signal.SIGTERM, _interrupt)
    interactive = args.interactive
    if interactive and not _isatty(sys.stdin):
        parser().error("--interactive needs a terminal on standard input")
    if not interactive and not args.batch:
        interactive = _isatty(sys.stdin) and not (
            args.expect or args.until or args.expect_return or args.expect_exit is not None
            or args.expect_reset)

    if args.workdir:
        workdir = os.path.abspath(args.workdir)
        os.makedirs(workdir, exist_ok=True)
        remove = False
    else:
        workdir = tempfile.mkdtemp(prefix="kavro-qemu-")
        remove = not args.keep
    raw_terminal = _isatty(sys.stdout)
    try:
        verdict, raw_terminal = _run(args, workdir, interactive)
        passed, message = verdict.passed, verdict.message
    except (disk.DiskError, machine.MachineError, OSError) as error:
        passed, message = False, str(error)
    except KeyboardInterrupt:
        passed, message = False, "interrupted"
    finally:
        if remove:
            shutil.rmtree(workdir, ignore_errors=True)
    if not remove:
        sys.stderr.write("kavro-qemu: work dir %s\n" % workdir)
    _print_verdict(passed, message, raw_terminal)
    return 0 if passed else 1
