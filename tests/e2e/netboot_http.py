"""A network boot whose archive comes from kavro-qemu's HTTP server: writes
the served tree with kavro-mkdisk --netboot, its kavro-netboot.txt naming
http://10.0.2.2:PORT/web/kavro.tgz, then boots it with kavro-qemu --netboot
(TFTP for the loader) and --http-dir on that port, and checks in the
server's log that the guest fetched the archive by HTTP.

The port is picked before the run, since the text file must name it; one
another process took in between fails the runner at once ("cannot listen"),
and the run is made again on another port.

    python3 netboot_http.py WORK MKDISK LOADER MKYFS MKKPAR ROOT
        [--expect-get PATH] [--expect-log TEXT] -- KAVRO_QEMU ARGS...
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys

ARCHIVE_PATH = "web/kavro.tgz"
ATTEMPTS = 3


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    if "--" not in sys.argv:
        sys.exit("usage: netboot_http.py WORK MKDISK LOADER MKYFS MKKPAR ROOT "
                 "[options] -- KAVRO_QEMU ARGS...")
    split = sys.argv.index("--")
    parser = argparse.ArgumentParser()
    for name in ("work", "mkdisk", "loader", "mkyfs", "mkkpar", "root"):
        parser.add_argument(name)
    parser.add_argument("--expect-get", help="a path the guest asked the server for (answered 200)")
    parser.add_argument("--expect-log", action="append", default=[],
                        help="a text the server's log must hold")
    args = parser.parse_args(sys.argv[1:split])
    qemu = sys.argv[split + 1:]
    served = os.path.join(args.work, "srv")
    qemu_work = os.path.join(args.work, "qemu")
    for _ in range(ATTEMPTS):
        shutil.rmtree(args.work, ignore_errors=True)
        port = free_port()
        url = "http://10.0.2.2:%d/%s" % (port, ARCHIVE_PATH)
        subprocess.run([sys.executable, "-B", args.mkdisk, "--quiet", "--loader",
                        args.loader, "--mkyfs", args.mkyfs, "--mkkpar", args.mkkpar,
                        "--netboot", served, "--netboot-archive", url,
                        "--volume", "Kavro=" + args.root, "--packaged"], check=True)
        result = subprocess.run(qemu + ["--netboot", served, "--http-dir", served,
                                        "--http-port", str(port), "--workdir", qemu_work],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                universal_newlines=True)
        sys.stdout.write(result.stdout)
        if "cannot listen on 127.0.0.1" not in result.stdout:
            break
        print("netboot_http: port %d was taken; again on another one" % port)
    if result.returncode != 0:
        return result.returncode
    with open(os.path.join(qemu_work, "http.log")) as log:
        lines = log.read()
    wanted = list(args.expect_log)
    if args.expect_get:
        wanted.append('"GET /%s HTTP/1.1" 200' % args.expect_get)
    missing = [text for text in wanted if text not in lines]
    if missing:
        print("netboot_http: FAIL: the HTTP server's log lacks %s; it says:\n%s"
              % (", ".join(repr(text) for text in missing), lines))
        return 1
    print("netboot_http: the HTTP server's log holds %s"
          % ", ".join(repr(text) for text in wanted))
    return 0


if __name__ == "__main__":
    sys.exit(main())
