"""`python3 -m blockalign`, and the installed command `blockalign`."""

import sys

from . import interrupts  # first: Ctrl-C during the imports is one line too


def main():
    def load():
        from .cli import main as command
        return command

    return interrupts.run("blockalign", load)


if __name__ == "__main__":
    sys.exit(main())
