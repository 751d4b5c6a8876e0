"""Many pairs at once: the pairs of two trees or of a list, the pools that
compare them, and the batch command.  `compare_pair` is for a user's own
code too."""

from .work import Pair, PairResult, compare_pair

__all__ = ["Pair", "PairResult", "compare_pair"]
