"""The tree of kavro-mkdisk --netboot: what a TFTP or HTTP server serves so
that machines boot the loader and its archive over the network.

  BOOTX64.EFI        the loader, the boot file the DHCP server names
  kavro.tgz          the system tree as the gzip-compressed tar archive of a
                     live image; the loader fetches it from the directory it
                     was loaded from
  kavro-netboot.txt  only with --netboot-archive: "archive NAME" (another
                     file on the same server, relative to the loader's
                     directory) or "archive http://HOST[:PORT]/PATH"; the
                     archive is then written to DIR/NAME or DIR/PATH

Every file is written under a temporary name in DIR and renamed into place,
the archive first and the loader last, so that a server that serves DIR
while it is rewritten never hands out a text file naming an archive that is
not there yet. The files are readable by everyone: TFTP servers run as
users of their own.
"""

import os
import re
import shutil
import tempfile

BOOT_FILE = "BOOTX64.EFI"
DEFAULT_ARCHIVE = "kavro.tgz"
TEXT_FILE = "kavro-netboot.txt"

# a path the loader asks the server for: printable, no blanks (they end a
# word of the text file), no '#' (a comment), no '?', '%' or '\\', which an
# HTTP server or a TFTP server on another system reads differently
_PATH_CHARACTERS = re.compile(r"^[A-Za-z0-9._~+=,:@!$&'()*;/-]+$")
_URL = re.compile(r"^http://([A-Za-z0-9.-]+)(?::(\d{1,5}))?/(.*)$")


class NetbootError(Exception):
    pass


def _check_path(path, what):
    if not path or not _PATH_CHARACTERS.match(path):
        raise NetbootError("%s %r: a path of letters, digits and ._~+=,:@!$&'()*;/- "
                           "(no blanks, '#', '?', '%%' or '\\')" % (what, path))
    parts = path.split("/")
    if path.startswith("/") or path.endswith("/") or any(
            part in ("", ".", "..") for part in parts):
        raise NetbootError("%s %r: a relative file path without '.', '..' or "
                           "empty parts" % (what, path))


def parse_archive(value):
    """--netboot-archive NAME|URL -> (the text file's word, the archive's
    path below DIR)."""
    if value.lower().startswith(("http:", "https:")):
        match = _URL.match(value)
        if not match:
            raise NetbootError("--netboot-archive %r: an HTTP URL is "
                               "http://HOST[:PORT]/PATH" % value)
        port = match.group(2)
        if port is not None and not 0 < int(port) < 65536:
            raise NetbootError("--netboot-archive %r: the port is 1 to 65535" % value)
        _check_path(match.group(3), "--netboot-archive %s: the URL's path" % value)
        return value, match.group(3)
    _check_path(value, "--netboot-archive")
    return value, value


def text_file(word):
    return ("# the boot archive the Kavro loader fetches (written by kavro-mkdisk)\n"
            "archive %s\n" % word)


def planned_files(archive_path, with_text):
    """The files below DIR that a run writes, in the order they go in."""
    files = [archive_path]
    if with_text:
        files.append(TEXT_FILE)
    return files + [BOOT_FILE]


def check_directory(directory, archive_path, with_text, force):
    """Refuses before anything is written: DIR not a directory, a file of the
    tree in the way (without force), or a stale text file that would send
    the loader elsewhere."""
    if os.path.lexists(directory) and not os.path.isdir(directory):
        raise NetbootError("--netboot %s is not a directory" % directory)
    paths = planned_files(archive_path, with_text)
    if not with_text:
        paths.append(TEXT_FILE)
    existing = []
    for relative in paths:
        path = os.path.join(directory, relative)
        if os.path.isdir(path) and not os.path.islink(path):
            raise NetbootError("%s is a directory" % path)
        if os.path.lexists(path):
            existing.append(path)
    if existing and not force:
        raise NetbootError("%s exist%s (--force replaces %s)" % (
            ", ".join(existing), "s" if len(existing) == 1 else "",
            "it" if len(existing) == 1 else "them"))
    # a parent of the archive that is a file
    parent = os.path.dirname(archive_path)
    while parent:
        path = os.path.join(directory, parent)
        if os.path.lexists(path) and not os.path.isdir(path):
            raise NetbootError("%s is not a directory" % path)
        parent = os.path.dirname(parent)


def make_directories(path):
    """os.makedirs that answers the directories it made, the deepest last."""
    made = []
    missing = []
    while path and not os.path.isdir(path):
        missing.append(path)
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent
    for directory in reversed(missing):
        os.mkdir(directory)
        made.append(directory)
    return made


def remove_directories(made):
    """Removes what make_directories made, as far as it is empty."""
    for directory in reversed(made):
        try:
            os.rmdir(directory)
        except OSError:
            pass


def write_tree(directory, loader, archive, archive_path, word, mode):
    """Puts the loader, the archive (a file made beforehand) and, for word,
    the text file into directory, which exists; answers (relative path,
    size) of what was written, in order. A failure leaves directory as it
    was, but for files already renamed into place."""
    contents = {archive_path: ("file", archive), BOOT_FILE: ("file", loader)}
    if word is not None:
        contents[TEXT_FILE] = ("text", text_file(word))
    made = []
    staged = []     # (temporary, target, relative)
    done = False
    try:
        for relative in planned_files(archive_path, word is not None):
            target = os.path.join(directory, relative)
            made += make_directories(os.path.dirname(target))
            handle, temporary = tempfile.mkstemp(
                prefix=".kavro-mkdisk-", dir=os.path.dirname(target))
            staged.append((temporary, target, relative))
            kind, source = contents[relative]
            with os.fdopen(handle, "wb") as out:
                if kind == "text":
                    out.write(source.encode())
                else:
                    with open(source, "rb") as data:
                        shutil.copyfileobj(data, out, 1 << 20)
            os.chmod(temporary, mode)
        written = []
        while staged:
            temporary, target, relative = staged.pop(0)
            os.replace(temporary, target)
            written.append((relative, os.path.getsize(target)))
            if relative == archive_path and word is None:
                # a text file of an earlier run would send the loader elsewhere
                stale = os.path.join(directory, TEXT_FILE)
                if os.path.lexists(stale):
                    os.remove(stale)
        done = True
        return written
    finally:
        for temporary, _, _ in staged:
            if os.path.lexists(temporary):
                os.remove(temporary)
        if not done:
            remove_directories(made)
