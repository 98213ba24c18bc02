"""The HTTP server of a network boot (--http-dir): Python's http.server in a
thread of the runner, on this machine's loopback address. QEMU's user
networking takes the guest's connections to its gateway, 10.0.2.2, to
127.0.0.1 here, so the guest reaches the server as http://10.0.2.2:PORT/."""

import functools
import http.server
import os
import threading

# the address of this machine as the guest of QEMU's user networking sees it
GUEST_HOST = "10.0.2.2"


class HttpServeError(Exception):
    pass


class _Handler(http.server.SimpleHTTPRequestHandler):
    # HTTP/1.1 with the lengths http.server sends: the firmware's client
    # keeps the connection, as it would with any server
    protocol_version = "HTTP/1.1"

    def __init__(self, *args, stop_after=None, log=None, **kwargs):
        self._stop_after = stop_after
        self._log = log
        super().__init__(*args, **kwargs)

    def copyfile(self, source, outputfile):
        if self._stop_after is None:
            return super().copyfile(source, outputfile)
        # a transfer cut half-way: the length announced, fewer bytes sent,
        # then the connection closed
        left = self._stop_after
        while left > 0:
            data = source.read(min(left, 65536))
            if not data:
                break
            outputfile.write(data)
            left -= len(data)
        self.close_connection = True
        self.log_message("stopped the body after %d bytes", self._stop_after - left)

    def log_message(self, format, *args):
        if self._log is not None:
            self._log("%s %s" % (self.address_string(), format % args))


class HttpServer:
    """Serves directory on 127.0.0.1:port (a free port for 0) until stop()."""

    def __init__(self, directory, port=0, stop_after=None, log=None):
        if not os.path.isdir(directory):
            raise HttpServeError("--http-dir %s: no such directory" % directory)
        handler = functools.partial(_Handler, directory=os.path.abspath(directory),
                                    stop_after=stop_after, log=log)
        try:
            self._server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        except OSError as error:
            raise HttpServeError("the HTTP server cannot listen on 127.0.0.1:%d: %s"
                                 % (port, error.strerror or error))
        self._server.daemon_threads = True
        self.directory = directory
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        name="kavro-qemu http", daemon=True)
        self._thread.start()

    def guest_url(self):
        return "http://%s:%d/" % (GUEST_HOST, self.port)

    def local_url(self):
        return "http://127.0.0.1:%d/" % self.port

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
