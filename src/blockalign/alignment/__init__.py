"""The search run on the inputs, the alignment read back from its result, and
the report model that the views render."""
