"""Argument sets for `fct_cout` laid out from the working values of one step.

Every block of both texts costs nothing (the running totals are zeros) and
every repetition value is 0, so a step (k, l) -> (i, j) adds only its counts
to the parent's record: two paired blocks, the blocks passed over, j - l
positions of text 2 and i - k of text 1.  `fct_cout_args` takes the child's
record that a test wants and gives the parent the record less those counts;
the cumulative fields, the maxima, the diffSym entry, the min/max items, the
weights and the text lengths are then exactly the values the test names.
"""

PARAMETERS = (
    "k", "l", "i", "j", "diffSym",
    "coutFixeRepeteT1", "coutFixeNonRepeteT1", "coutFixeRepeteT2", "coutFixeNonRepeteT2",
    "bestValue", "dicoMinMax1", "dicoMinMax2", "lSuppression", "lInsertion",
    "arrayRepetT1", "arrayRepetT2", "coeffX", "coeffY", "coeffZ", "l_texte1", "l_texte2",
)

RECORD_FIELDS = (
    "cumulINV", "cumulMOV", "cumulINS", "cumulSUP", "cumulREP",
    "nbINV", "nbMOV", "nbINS", "nbSUP", "nbREP", "current_inv_max", "current_mov_max",
)

ENTRY_FIELDS = (
    "difference_sym", "nb_blocs_diff_sym", "inv_min_after",
    "inv_max_after", "mov_min_after", "mov_max_after",
)

ZERO_RECORD = (0,) * 12


def step_counts(k, l, i, j):
    """What a step over zero-cost blocks adds to each field of the record."""
    added = [0] * 12
    added[5] = 2
    added[6] = max(i - k - 1, 0) + max(j - l - 1, 0)
    added[7] = j - l
    added[8] = i - k
    return added


def record(**fields):
    """A record of twelve ints, zero except the fields named."""
    unknown = set(fields) - set(RECORD_FIELDS)
    assert not unknown, unknown
    return tuple(fields.get(name, 0) for name in RECORD_FIELDS)


def diff_entry(**fields):
    """A diffSym entry of six ints; `inv_min_after` is 1 unless named, so
    that the divisor of the paired-block score is not 0."""
    values = {"inv_min_after": 1}
    values.update(fields)
    unknown = set(values) - set(ENTRY_FIELDS)
    assert not unknown, unknown
    return tuple(values.get(name, 0) for name in ENTRY_FIELDS)


def min_max_table(first, second, size):
    """A min/max table: entries 1 and 2 each hold one value for every block."""
    return {1: [first] * size, 2: [second] * size}


def fct_cout_args(child=ZERO_RECORD, *, parent=None, k=-1, l=-1, i=0, j=0,
                  entry=diff_entry(), m1=(1, 1), m2=(1, 1), coeff=(1.0, 1.0, 1.0),
                  l_texte=(50, 50), predecessor=(-1, -1)):
    """The 21 arguments of `fct_cout`, by name and in parameter order.

    `child` is the record the step must produce (its maxima not negative);
    `parent` gives the parent's record directly instead.  `m1` and `m2` are
    (m(1), m(2)): the items of entries 1 and 2 of dicoMinMax1 and dicoMinMax2
    read at block i, resp. j."""
    if parent is None:
        parent = tuple(c - a for c, a in zip(child, step_counts(k, l, i, j)))
    n1 = max(i, k, 0) + 1
    n2 = max(j, l, 0) + 1
    values = {
        "k": k, "l": l, "i": i, "j": j,
        "diffSym": {(i, j): tuple(entry)},
        "coutFixeRepeteT1": [0] * (n1 + 1),
        "coutFixeNonRepeteT1": [0] * (n1 + 1),
        "coutFixeRepeteT2": [0] * (n2 + 1),
        "coutFixeNonRepeteT2": [0] * (n2 + 1),
        "bestValue": (0.0, tuple(predecessor), tuple(parent)),
        "dicoMinMax1": min_max_table(m1[0], m1[1], n1),
        "dicoMinMax2": min_max_table(m2[0], m2[1], n2),
        "lSuppression": None,
        "lInsertion": object(),
        "arrayRepetT1": [0] * n1,
        "arrayRepetT2": [0] * n2,
        "coeffX": coeff[0], "coeffY": coeff[1], "coeffZ": coeff[2],
        "l_texte1": l_texte[0], "l_texte2": l_texte[1],
    }
    return {name: values[name] for name in PARAMETERS}


class AnyIndex:
    """Gives `value` for every key and [value] for every slice, and logs
    the keys it is given."""

    def __init__(self, value=0):
        self.value = value
        self.keys = []

    def __getitem__(self, key):
        self.keys.append(key)
        return [self.value] if isinstance(key, slice) else self.value


def any_index_args(k=-1, l=-1, i=0, j=0, entry=diff_entry(), **options):
    """Arguments under which any four positions are a valid step: the
    running totals, repetition values, diffSym entry and min/max items read
    the same for every index (the min/max items are 0, so no count is ever
    a divisor but that of the paired-block score)."""
    args = fct_cout_args(parent=ZERO_RECORD, m1=(0, 0), m2=(0, 0), **options)
    args.update(k=k, l=l, i=i, j=j, diffSym=AnyIndex(tuple(entry)),
                coutFixeRepeteT1=AnyIndex(), coutFixeNonRepeteT1=AnyIndex(),
                coutFixeRepeteT2=AnyIndex(), coutFixeNonRepeteT2=AnyIndex(),
                arrayRepetT1=AnyIndex(), arrayRepetT2=AnyIndex(),
                dicoMinMax1={1: AnyIndex(), 2: AnyIndex()},
                dicoMinMax2={1: AnyIndex(), 2: AnyIndex()})
    return args


def positional(args):
    """The argument set as a list in parameter order."""
    return [args[name] for name in PARAMETERS]


# The worked example of the weighted cost: f_x = 0.25 (3 moved and 1 differing
# out of 8), f_yINV = (3 + 1) / 4 / 2 = 0.5, f_yMOV = (3 + 1) / 4 / 4 = 0.25,
# m2 = (3, 4), m1 = (2, 1), all weights 1.
WORKED_RECORD = record(cumulINV=3, cumulMOV=3, cumulINS=2, cumulSUP=1, nbINV=2, nbMOV=2,
                       nbINS=1, current_inv_max=2, current_mov_max=4)
WORKED_EXAMPLE = dict(child=WORKED_RECORD,
                      entry=diff_entry(difference_sym=1, inv_min_after=1, mov_min_after=1),
                      m1=(2, 1), m2=(3, 4), l_texte=(4, 4), coeff=(1.0, 1.0, 1.0))
WORKED_COST = 0.8256537914276123


def worked_example(**changes):
    """The worked example's arguments, with keyword changes of the builder's."""
    options = dict(WORKED_EXAMPLE)
    options.update(changes)
    return fct_cout_args(**options)
