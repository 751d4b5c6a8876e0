"""The alignment of two texts, from the chain of pairings the search returned.

From the chain every unit of both texts gets one status:

- paired: a unit of a block of the chain, with its partner in the other text;
- moved: a unit of a block left out of the chain, matched with an occurrence
  of the same block that the chain also left out in the other text (the k-th
  such occurrence in text 1 with the k-th in text 2);
- deleted (text 1) or inserted (text 2): every other unit, the non-repeated
  text and the surplus copies of a block that the other text has fewer of.

A block of several units (a run) gives each of its units the same status,
unit k of the block in one text partnered with unit k in the other.
"""

from typing import Dict, List

from ..reading.units import Text
from .model import DELETED, INSERTED, MOVED, PAIRED, Alignment, Statuses, UnitPairs

def align(text1: Text, text2: Text, built, chain) -> Alignment:
    """The status of every unit, from the blocks of `built` (the search's
    inputs) and the chain of pairings the search returned."""
    status1 = Statuses(len(text1.units), DELETED)
    status2 = Statuses(len(text2.units), INSERTED)

    def join(i, j, status, into):
        start1, start2, length = built.blocks1[i], built.blocks2[j], built.lengths1[i]
        status1.set_run(start1, length, status)
        status2.set_run(start2, length, status)
        into.add_run(start1, start2, length)

    pairs = UnitPairs()
    paired1, paired2 = set(), set()
    for i, j in chain:
        join(i, j, PAIRED, pairs)
        paired1.add(i)
        paired2.add(j)

    # A block left out of the chain moved when the other text has a copy of
    # it left out too: the k-th such copy in text 1 goes with the k-th in text 2.
    spare2: Dict[str, List[int]] = {}
    for j, key in enumerate(built.L2Static):
        if j not in paired2:
            spare2.setdefault(key, []).append(j)
    taken: Dict[str, int] = {}
    moved = UnitPairs()
    for i, key in enumerate(built.L1Static):
        if i in paired1:
            continue
        spare = spare2.get(key, [])
        n = taken.get(key, 0)
        if n < len(spare):
            taken[key] = n + 1
            join(i, spare[n], MOVED, moved)
    deleted = status1.indices(DELETED)
    inserted = status2.indices(INSERTED)
    return Alignment(text1, text2, pairs, moved, deleted, inserted,
                     status1, status2,
                     len(built.L1Static), len(built.L2Static))

