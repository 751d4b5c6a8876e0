"""A pair's text held in an anonymous file on its way from a worker process
to the batch's standard output.

A worker writes a large text (a JSON line of a long pair is some 150 KB)
into a file of its own that has no name, and hands the batch its
descriptor over their socket.  The batch then has the kernel copy the file
to standard output when the pair's turn comes, so that the text never
passes through the batch's memory; closing the descriptor frees the file.
Smaller texts travel in the message itself.
"""

import os
import socket

# Texts up to this size travel in the worker's message.
INLINE_MOST = 16 * 1024

AVAILABLE = hasattr(os, "memfd_create") and hasattr(socket, "send_fds")

# The descriptors held in this process: a worker forked from it closes them,
# so that a file is freed as soon as the batch has written it.
_held = set()


class SpooledText:
    """`size` bytes of text in the file open as `fd`, from its start."""

    def __init__(self, fd, size):
        self.fd, self.size = fd, size
        _held.add(fd)

    def read(self):
        chunks, offset = [], 0
        while offset < self.size:
            chunk = os.pread(self.fd, self.size - offset, offset)
            if not chunk:
                break
            chunks.append(chunk)
            offset += len(chunk)
        return b"".join(chunks)

    def close(self):
        if self.fd is not None:
            _held.discard(self.fd)
            os.close(self.fd)
            self.fd = None


def hold(data: bytes) -> int:
    """A new anonymous file holding `data`; returns its descriptor."""
    fd = os.memfd_create("blockalign-pair", os.MFD_CLOEXEC)
    view = memoryview(data)
    try:
        while view:
            view = view[os.write(fd, view):]
    except BaseException:
        os.close(fd)
        raise
    return fd


def _socket(connection):
    # The connection's own descriptor, borrowed for one call (detached after).
    return socket.socket(fileno=connection.fileno())


def send_fd(connection, fd):
    borrowed = _socket(connection)
    try:
        socket.send_fds(borrowed, [b"f"], [fd])
    finally:
        borrowed.detach()


def receive_fd(connection) -> int:
    borrowed = _socket(connection)
    try:
        _, fds, _, _ = socket.recv_fds(borrowed, 1, 1, socket.MSG_CMSG_CLOEXEC)
    finally:
        borrowed.detach()
    if not fds:
        raise EOFError("the worker sent no file")
    return fds[0]


def close_inherited():
    """In a process just forked: closes the batch's descriptors of texts."""
    for fd in list(_held):
        try:
            os.close(fd)
        except OSError:
            pass
    _held.clear()
