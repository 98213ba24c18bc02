"""Key sequences and the bytes that stand for each key on the serial line.

OVMF's serial terminal turns ANSI escape sequences back into EFI scan codes.
A lone ESC byte becomes the Escape key only after the terminal has waited a
moment for the rest of a sequence, so an Escape key takes longer to arrive
than the other keys.

Syntax of a key sequence:
  - text is sent as it stands;
  - <NAME> sends a named key (see KEYS), <NAME*N> sends it N times;
  - <WAIT:SECONDS> pauses before the next key;
  - <LT> sends a literal '<';
  - a sequence made only of key names separated by blanks, such as
    "DOWN DOWN ENTER" or "ESC", sends those keys.
"""

import re

ESC = b"\x1b"

KEYS = {
    "ESC": ESC,
    "ENTER": b"\r",
    "SPACE": b" ",
    "TAB": b"\t",
    "BACKSPACE": b"\x08",
    "UP": ESC + b"[A",
    "DOWN": ESC + b"[B",
    "RIGHT": ESC + b"[C",
    "LEFT": ESC + b"[D",
    "HOME": ESC + b"[H",
    "END": ESC + b"[F",
    "INSERT": ESC + b"[@",
    "DELETE": ESC + b"[X",
    "PGUP": ESC + b"[I",
    "PGDN": ESC + b"[G",
    "F1": ESC + b"[M",
    "F2": ESC + b"[N",
    "F3": ESC + b"[O",
    "F4": ESC + b"[P",
    "F5": ESC + b"[Q",
    "F6": ESC + b"[R",
    "F7": ESC + b"[S",
    "F8": ESC + b"[T",
    "F9": ESC + b"[U",
    "F10": ESC + b"[V",
    "LT": b"<",
}

for letter in "ABCDEFGHIJKLMNOPQRSTUVWXYZ":
    KEYS["CTRL-" + letter] = bytes([ord(letter) - ord("A") + 1])


class KeySyntaxError(ValueError):
    pass


class Key:
    """One thing to send: bytes, then a pause of `wait` seconds."""

    def __init__(self, data, wait=0.0):
        self.data = data
        self.wait = wait

    def __eq__(self, other):
        return (self.data, self.wait) == (other.data, other.wait)

    def __repr__(self):
        return "Key(%r, wait=%r)" % (self.data, self.wait)


_BRACKET = re.compile(r"<([^<>]*)>")
_NAME = re.compile(r"^([A-Z][A-Z0-9-]*)(?:\*(\d+))?$")


def _named(token):
    match = _NAME.match(token)
    if not match or match.group(1) not in KEYS:
        return None
    count = int(match.group(2) or 1)
    return [Key(KEYS[match.group(1)]) for _ in range(count)]


def _bracketed(inner):
    if inner.startswith("WAIT:"):
        try:
            seconds = float(inner[5:])
        except ValueError:
            raise KeySyntaxError("bad pause <%s>" % inner)
        if seconds < 0:
            raise KeySyntaxError("bad pause <%s>" % inner)
        return [Key(b"", wait=seconds)]
    keys = _named(inner)
    if keys is None:
        raise KeySyntaxError("unknown key <%s>; known keys: %s"
                           % (inner, " ".join(sorted(KEYS))))
    return keys


def parse(sequence):
    """Turns a key sequence into a list of Key."""
    tokens = sequence.split()
    if tokens and "<" not in sequence:
        named = [_named(token) for token in tokens]
        if all(keys is not None for keys in named):
            return [key for keys in named for key in keys]
    keys = []
    position = 0
    for match in _BRACKET.finditer(sequence):
        keys += _text(sequence, sequence[position:match.start()])
        keys += _bracketed(match.group(1))
        position = match.end()
    return keys + _text(sequence, sequence[position:])


def _text(sequence, text):
    if "<" in text:
        raise KeySyntaxError("stray '<' in key sequence %r (write <LT>)" % sequence)
    return [Key(bytes([c])) for c in text.encode()]
