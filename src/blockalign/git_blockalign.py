"""`python3 -m blockalign.git_blockalign`, and the installed command
`git-blockalign`: `git blockalign` (batch.git_command), started as the
command `blockalign` starts."""

import sys

from . import interrupts  # first: Ctrl-C during the imports is one line too


def main():
    def load():
        from .batch.git_command import main as command
        return command

    return interrupts.run("git blockalign", load)


if __name__ == "__main__":
    sys.exit(main())
