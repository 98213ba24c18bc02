"""One run of QEMU: serial I/O, keys, expectations and the verdict."""

import collections
import ctypes
import os
import selectors
import signal
import subprocess
import sys
import termios
import time
import tty

from . import console as consolemod

CTRL_A = 0x01
PR_SET_PDEATHSIG = 1


class Step:
    """Keys to send, optionally once a text has appeared, optionally again and
    again until another text appears; or an action on the machine (a screen
    dump), run once the step is reached.

    `action` is called with the session and gives an error text or None."""

    def __init__(self, after=None, keys=(), until=None, typed="", action=None,
                 what=None):
        self.after = after
        self.keys = list(keys)
        self.until = until
        self.typed = typed
        self.action = action
        self.what = what
        self.started = False

    def describe(self):
        what = self.what or "keys %r" % self.typed
        if self.after and not self.started:
            if self.what is None and not self.keys:
                return '"%s"' % self.after
            return '%s waiting for "%s"' % (what, self.after)
        if self.until:
            return '%s repeated until "%s"' % (what, self.until)
        return what


class Expectations:
    def __init__(self, texts=(), until=None, expect_return=False, expect_exit=None,
                 fail_on=(), expect_reset=False):
        self.texts = list(texts)
        self.until = until
        self.expect_return = expect_return
        self.expect_exit = expect_exit
        self.fail_on = list(fail_on)
        self.expect_reset = expect_reset

    def any(self):
        return bool(self.texts or self.until or self.expect_return or
                    self.expect_exit is not None or self.expect_reset)

    def waits_for_the_end(self):
        """Whether only the end of the machine can decide the run."""
        return self.expect_exit is not None or self.expect_reset


class Verdict:
    def __init__(self, passed, message, kvm_failed=False):
        self.passed = passed
        self.message = message
        self.kvm_failed = kvm_failed


def _die_with_parent():
    """Run in the child: QEMU is killed when the runner dies."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):
        pass


# The test kernel's memory dump ("mem 0x... <length> <hex>", up to 8 KiB a
# line, then "mem-end") is for tools; the terminal shows it only when asked
# for, and then the start of each such line, so that the kernel's summary
# stays the last thing one reads.
DUMP_PREFIX = "mem "
DUMP_END = "mem-end"
DUMP_ECHO_WIDTH = 72


def is_dump_line(line):
    return line.startswith(DUMP_PREFIX) or line.rstrip() == DUMP_END


def shorten_dump_line(line):
    if line.startswith(DUMP_PREFIX) and len(line) > DUMP_ECHO_WIDTH + 4:
        return line[:DUMP_ECHO_WIDTH] + " ..."
    return line


class DumpFilter:
    """The raw serial stream for a terminal without the memory dump's lines,
    or with them cut to their start (show); everything else passes
    unchanged."""

    def __init__(self, show=False):
        self._show = show
        self._start = b""       # the first bytes of a line, until it is known
        self._column = 0
        # None: undecided; "text", "dump" (a "mem " line), "end" (mem-end) or
        # "break" (a dump line's carriage return was the last byte)
        self._kind = None

    def _decide(self):
        start = self._start.decode("latin-1")
        if start == DUMP_PREFIX:
            return "dump"
        if start == DUMP_END:
            return None         # the line break decides
        if DUMP_PREFIX.startswith(start) or DUMP_END.startswith(start):
            return None
        return "text"

    def feed(self, data):
        out = bytearray()
        for byte in data:
            if self._kind == "break":
                # the line feed after a dump line's carriage return
                self._kind = None
                if byte == 0x0A:
                    if self._show:
                        out.append(byte)
                    continue
            if byte in (0x0A, 0x0D):
                if self._kind is None and self._start == DUMP_END.encode():
                    self._kind = "end"
                dump = self._kind in ("dump", "end")
                if self._show or not dump:
                    out += self._start
                    if self._kind == "dump" and self._column > DUMP_ECHO_WIDTH:
                        out += b" ..."
                    out.append(byte)
                self._start, self._column = b"", 0
                self._kind = "break" if dump and byte == 0x0D else None
                continue
            self._column += 1
            if self._kind is None:
                self._start += bytes([byte])
                self._kind = self._decide()
                if self._kind == "text" or (self._kind == "dump" and self._show):
                    out += self._start
                    self._start = b""
                continue
            if self._kind == "text":
                out.append(byte)
            elif self._kind == "dump" and self._show and self._column <= DUMP_ECHO_WIDTH:
                out.append(byte)
        return bytes(out)


class LineEcho:
    """Echo of the cleaned serial text: one line at a time, no runs of blank
    lines, memory dump lines left out (or cut to their start: show_dump)."""

    def __init__(self, out, show_dump=False):
        self._out = out
        self._show_dump = show_dump
        self._partial = ""
        self._blank = False

    def write(self, text):
        lines = (self._partial + text).split("\n")
        self._partial = lines.pop()
        for line in lines:
            line = line.rstrip()
            if is_dump_line(line):
                if not self._show_dump:
                    continue
                line = shorten_dump_line(line)
            if not line and self._blank:
                continue
            self._blank = not line
            self._out.write(line + "\n")
        self._out.flush()

    def close(self):
        if self._partial.strip() and (self._show_dump or not is_dump_line(self._partial)):
            self._out.write(self._partial.rstrip() + "\n")
        self._partial = ""
        self._out.flush()


class Session:
    def __init__(self, command, log_path, expectations, steps, timeout=None,
                 echo="none", interactive=False, key_delay=0.1, repeat_interval=0.2,
                 stderr_path=None, monitor=None, show_dump=False):
        self.command = command
        self.log_path = log_path
        self.expect = expectations
        self.steps = steps
        self.timeout = timeout
        self.echo = echo
        self.interactive = interactive
        self.key_delay = key_delay
        self.repeat_interval = repeat_interval
        self.stderr_path = stderr_path
        self.monitor = monitor
        self.console = consolemod.Console()
        self._action_error = None
        self._queue = collections.deque()
        self._next_send = 0.0
        self._step = 0
        self._step_from = 0
        self._repeat_next = 0.0
        self._stderr = b""
        self._ctrl_a = False
        self._user_quit = False
        self.show_dump = show_dump
        self._dump_filter = DumpFilter(show_dump)

    # keys

    def _send(self, data):
        try:
            os.write(self._qemu.stdin.fileno(), data)
        except OSError:
            pass

    def _pump_keys(self, now):
        """Starts steps whose texts have appeared and sends the keys that are due."""
        self._advance_steps(now)
        while self._queue and now >= self._next_send:
            key = self._queue.popleft()
            if key.data:
                self._send(key.data)
            self._next_send = now + self.key_delay + key.wait
        self._advance_steps(now)

    def _advance_steps(self, now):
        while self._step < len(self.steps):
            step = self.steps[self._step]
            if not step.started:
                if step.after:
                    found = self.console.find(step.after, self._step_from)
                    if found is None:
                        return
                    self._step_from = found
                step.started = True
                if step.until is None:
                    self._queue.extend(step.keys)
            if step.until is None:
                if self._queue:
                    return
                if step.action is not None:
                    error = step.action(self)
                    if error and not self._action_error:
                        self._action_error = "%s: %s" % (step.describe(), error)
                # what the keys or the action cause comes after what is
                # there now; a mere wait goes on from the text it found
                if step.keys or step.action is not None:
                    self._step_from = len(self.console.text)
                self._step += 1
                continue
            found = self.console.find(step.until, self._step_from)
            if found is not None:
                self._queue.clear()
                self._step_from = found
                self._step += 1
                continue
            if not self._queue and now >= self._repeat_next:
                self._queue.extend(step.keys)
                self._repeat_next = now + self.repeat_interval
            return

    def _keys_wake(self, now):
        """Seconds until the key logic needs to run again, or None."""
        if self._queue:
            return max(0.0, self._next_send - now)
        if self._step < len(self.steps) and self.steps[self._step].until is not None \
                and self.steps[self._step].started:
            return max(0.0, self._repeat_next - now)
        return None

    # expectations

    def _missing(self):
        """What was expected and not seen yet, the steps not done included."""
        missing = ['"%s"' % text for text in self.expect.texts
                   if self.console.find(text) is None]
        if self.expect.expect_return and not self._returned():
            missing.append("the return to the firmware")
        if self.expect.until and self.console.find(self.expect.until) is None:
            missing.append('"%s"' % self.expect.until)
        missing += [step.describe() for step in self.steps[self._step:]]
        return missing

    def _last_expected_end(self):
        ends = [self.console.find(text) for text in self.expect.texts]
        return max([end for end in ends if end is not None] or [0])

    def _return_event(self):
        if not self.expect.expect_return:
            return None
        return consolemod.returned_to_firmware(self.console, self._last_expected_end())

    def _returned(self):
        event = self._return_event()
        return event is not None and event[0] == "ok"

    def _check(self, final=False):
        """A Verdict when the run can stop now, else None. A rejected text
        waits for the rest of its line, which goes into the verdict, unless the
        run is over (final)."""
        if self._action_error:
            return Verdict(False, self._action_error)
        for text in self.expect.fail_on:
            end = self.console.find(text)
            if end is not None:
                line = self._line_of(end - len(text))
                if line or final:
                    return Verdict(False, 'saw "%s"%s' % (text, line))
                return None
        event = self._return_event()
        if event and event[0] == "error":
            return Verdict(False, "the loader returned an error to the firmware: " + event[1])
        unseen = ['"%s"' % text for text in self.expect.texts
                  if self.console.find(text) is None]
        if event and unseen:
            # nothing more comes from the loader once it has returned
            return Verdict(False, "the loader returned to the firmware; missing: "
                           + ", ".join(unseen))
        if self.expect.until:
            if self.console.find(self.expect.until) is None:
                return None
            missing = self._missing()
            if missing:
                return Verdict(False, 'stopped at "%s"; missing: %s'
                               % (self.expect.until, ", ".join(missing)))
            return Verdict(True, self._success())
        if self.expect.waits_for_the_end() or self._missing():
            return None
        if not self.expect.any() and (not self.steps or self.interactive):
            # nothing to wait for: the machine (or the user) ends the run
            return None
        return Verdict(True, self._success())

    def _line_of(self, position):
        """': the line' holding position when it is complete, else ''."""
        start = self.console.text.rfind("\n", 0, position) + 1
        end = self.console.text.find("\n", position)
        if end < 0:
            return ""
        line = self.console.text[start:end].strip()
        return ": " + line[:200] if line else ""

    def _success(self, prefix=None):
        parts = [prefix] if prefix else []
        if self.steps:
            parts.append("did %d step%s" % (len(self.steps), "" if len(self.steps) == 1
                                             else "s"))
        if self.expect.texts:
            parts.append("saw " + ", ".join('"%s"' % t for t in self.expect.texts))
        if self.expect.expect_return:
            parts.append("the loader returned to the firmware")
        if self.expect.until:
            parts.append('stopped at "%s"' % self.expect.until)
        return "; ".join(parts) or "done"

    def _on_exit(self, status):
        """The verdict when QEMU has ended by itself (or the user quit)."""
        if self._user_quit:
            missing = self._missing()
            if missing:
                return Verdict(False, "stopped by the user; missing: " + ", ".join(missing))
            return Verdict(True, "stopped by the user")
        verdict = self._check(final=True)
        if verdict is not None:
            return verdict
        code = status >> 1 if status > 0 and status & 1 and not self._qemu_failed(status) \
            else None
        if code is not None:
            how = "the guest ended the run with debug-exit code %d" % code
        elif status == 0:
            how = "the machine reset or shut down"
        else:
            how = "QEMU failed (status %d)" % status
            said = self._stderr.decode(errors="replace").strip().splitlines()
            if said:
                how += ": " + " / ".join(said[-3:])
            return Verdict(False, how)
        if self.expect.expect_exit is not None and code != self.expect.expect_exit:
            return Verdict(False, "%s, expected %d" % (how, self.expect.expect_exit))
        if self.expect.expect_reset and status != 0:
            return Verdict(False, "%s, expected a reset" % how)
        # steps the guest did not wait for are as missing as texts
        missing = self._missing()
        if missing:
            return Verdict(False, "%s; missing: %s" % (how, ", ".join(missing)))
        return Verdict(True, self._success(how))

    def _qemu_failed(self, status):
        """Status 1 is both QEMU's own failure and the guest's debug-exit value 0;
        it is a failure when nothing came from the guest or QEMU printed an error."""
        if status != 1:
            return False
        errors = [line for line in self._stderr.decode(errors="replace").splitlines()
                  if line.strip() and "warning:" not in line]
        return not self.console.text or bool(errors)

    def _on_timeout(self):
        missing = self._missing()
        if self.expect.expect_exit is not None:
            missing.append("debug-exit code %d" % self.expect.expect_exit)
        if self.expect.expect_reset:
            missing.append("a reset")
        if not missing and not self.expect.any():
            return Verdict(True, "ran for %g s; nothing was expected" % self.timeout)
        return Verdict(False, "timeout after %g s; missing: %s"
                       % (self.timeout, ", ".join(missing) or "nothing"))

    # the run

    def _echo(self, raw, text):
        if self.echo == "raw":
            sys.stdout.buffer.write(self._dump_filter.feed(raw))
            sys.stdout.buffer.flush()
        elif self.echo == "clean":
            self._lines.write(text)

    def _user_input(self, data):
        """Terminal input: forwarded, except Ctrl-A X (quit) and Ctrl-A Ctrl-A."""
        out = bytearray()
        for byte in data:
            if self._ctrl_a:
                self._ctrl_a = False
                if byte in b"xX":
                    self._user_quit = True
                    break
                if byte == CTRL_A:
                    out.append(byte)
                continue
            if byte == CTRL_A:
                self._ctrl_a = True
                continue
            out.append(byte)
        if out:
            self._send(bytes(out))

    def run(self):
        self._lines = LineEcho(sys.stdout, self.show_dump)
        saved_tty = None
        if self.interactive:
            saved_tty = termios.tcgetattr(sys.stdin.fileno())
        with open(self.log_path, "wb") as log:
            try:
                if saved_tty is not None:
                    tty.setraw(sys.stdin.fileno())
                verdict = self._loop(log)
            finally:
                if saved_tty is not None:
                    termios.tcsetattr(sys.stdin.fileno(), termios.TCSADRAIN, saved_tty)
                self._lines.close()
                if self.stderr_path:
                    with open(self.stderr_path, "wb") as err:
                        err.write(self._stderr)
        return verdict

    def _loop(self, log):
        self._qemu = subprocess.Popen(self.command, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      preexec_fn=_die_with_parent)
        selector = selectors.DefaultSelector()
        selector.register(self._qemu.stdout, selectors.EVENT_READ, "serial")
        selector.register(self._qemu.stderr, selectors.EVENT_READ, "stderr")
        if self.interactive:
            selector.register(sys.stdin, selectors.EVENT_READ, "user")
        start = time.monotonic()
        deadline = start + self.timeout if self.timeout else None
        open_streams = 2
        verdict = None
        try:
            while open_streams and verdict is None:
                now = time.monotonic()
                self._pump_keys(now)
                if not self._user_quit:
                    verdict = self._check()
                if verdict is not None or self._user_quit:
                    break
                if deadline and now >= deadline:
                    verdict = self._on_timeout()
                    break
                waits = [w for w in (self._keys_wake(now),
                                     deadline - now if deadline else None) if w is not None]
                events = selector.select(min(waits) if waits else None)
                for key, _ in events:
                    if key.data == "user":
                        typed = os.read(sys.stdin.fileno(), 1024)
                        if not typed:
                            selector.unregister(sys.stdin)
                        self._user_input(typed)
                        continue
                    data = os.read(key.fileobj.fileno(), 65536)
                    if not data:
                        selector.unregister(key.fileobj)
                        open_streams -= 1
                        continue
                    if key.data == "stderr":
                        self._stderr += data
                        if b"KVM internal error" in self._stderr:
                            verdict = Verdict(False, "KVM failed to run the guest",
                                              kvm_failed=True)
                        continue
                    log.write(data)
                    log.flush()
                    self._echo(data, self.console.feed(data))
        except KeyboardInterrupt:
            verdict = Verdict(False, "interrupted")
        finally:
            selector.close()
            if self.monitor is not None:
                self.monitor.close()
            status = self._stop(wait=open_streams == 0)
        if verdict is None:
            verdict = self._on_exit(status)
        return verdict

    def _stop(self, wait):
        """Ends QEMU unless it has ended by itself (`wait`); its exit status."""
        if wait:
            self._qemu.wait()
        elif self._qemu.poll() is None:
            self._qemu.terminate()
            try:
                self._qemu.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._qemu.kill()
                self._qemu.wait()
        for stream in (self._qemu.stdin, self._qemu.stdout, self._qemu.stderr):
            try:
                stream.close()
            except OSError:
                pass
        return self._qemu.returncode
