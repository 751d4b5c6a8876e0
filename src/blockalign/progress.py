"""A one-line progress display on standard error, shown only on a terminal."""

import contextlib
import sys
import threading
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
        self._lock = threading.Lock()
        self._selections = None  # set while a counted search runs

    def show(self, message, force=False):
        if not self.active:
            return
        with self._lock:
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

    def finding_runs(self):
        self.show("blockalign: finding the runs", force=True)

    def searching(self, selections):
        """Called at each selection of a counted search: noted, and drawn
        with the elapsed time."""
        self._selections = selections

    @contextlib.contextmanager
    def search(self):
        """While the block runs, a thread redraws the elapsed time, since the
        search itself may not call back at all; the line is wiped at the end,
        whatever ends the block."""
        if not self.active:
            yield
            return
        started = time.monotonic()
        stop = threading.Event()

        def redraw():
            while True:
                elapsed = time.monotonic() - started
                selections = self._selections
                counted = f", {selections} nodes selected" if selections is not None else ""
                self.show(f"blockalign: searching{counted}, {elapsed:.1f} s", force=True)
                if stop.wait(self.interval):
                    return

        ticker = threading.Thread(target=redraw, name="blockalign-progress", daemon=True)
        ticker.start()
        try:
            yield
        finally:
            stop.set()
            ticker.join()
            self._selections = None
            self.clear()

    def clear(self):
        if not self.active:
            return
        with self._lock:
            if self._width:
                self.stream.write("\r" + " " * self._width + "\r")
                self.stream.flush()
                self._width = 0
