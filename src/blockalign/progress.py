"""A one-line progress display on standard error, shown only on a terminal."""

import sys
import time


class Progress:
    def __init__(self, stream=None, interval=0.1, active=None):
        self.stream = stream if stream is not None else sys.stderr
        if active is None:
            try:
                active = self.stream.isatty()
            except (AttributeError, ValueError):
                active = False
        self.active = active
        self.interval = interval
        self._shown = 0.0
        self._width = 0

    def show(self, message, force=False):
        if not self.active:
            return
        now = time.monotonic()
        if not force and now - self._shown < self.interval:
            return
        self._shown = now
        pad = max(0, self._width - len(message))
        self.stream.write("\r" + message + " " * pad)
        self.stream.flush()
        self._width = len(message)

    def building(self, done, total):
        self.show(f"blockalign: building inputs, block {done} of {total}", force=done in (0, total))

    def searching(self, selections):
        self.show(f"blockalign: searching, {selections} nodes selected")

    def clear(self):
        if self.active and self._width:
            self.stream.write("\r" + " " * self._width + "\r")
            self.stream.flush()
            self._width = 0
