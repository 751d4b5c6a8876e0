"""Command-line front end of the pairing search: compares two texts cut into
lines, sentences or words, and reports paired, moved, inserted and deleted
blocks (`python3 -m blockalign FILE1 FILE2`)."""

__version__ = "1.0.0"
