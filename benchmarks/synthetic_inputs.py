"""Random but consistent search inputs: two texts over a small alphabet of
blocks with repetition, and every table the search and the cost read."""

import random

import numpy


def make_inputs(n1, n2, alphabet=8, seed=0):
    rng = random.Random(seed)
    blocks = [f"b{n}" for n in range(alphabet)]
    L1 = [rng.choice(blocks) for _ in range(n1)]
    L2 = [rng.choice(blocks) for _ in range(n2)]
    positions2 = {}
    for j, block in enumerate(L2):
        positions2.setdefault(block, []).append(j)
    positions1 = {}
    for i, block in enumerate(L1):
        positions1.setdefault(block, []).append(i)
    dicoPos = {1: positions1, 2: {b: positions2.get(b, []) for b in L1}}

    def running(costs):
        totals, acc = [], 0
        for c in costs:
            acc += c
            totals.append(acc)
        return totals + [0]  # the trailing item stands for index -1

    size1 = [rng.randint(1, 9) for _ in L1]
    size2 = [rng.randint(1, 9) for _ in L2]
    coutFixe = (
        (running(size1), running([rng.randint(0, 3) for _ in L1])),
        (running(size2), running([rng.randint(0, 3) for _ in L2])),
    )
    diffSym = {}
    for i, block in enumerate(L1):
        for j in positions2.get(block, []):
            left1 = n1 - i - 1
            left2 = n2 - j - 1
            diffSym[(i, j)] = (
                sum(size1[i + 1:]) + sum(size2[j + 1:]),
                rng.randint(0, left1 + left2) if rng.random() < 0.9 else left1 + left2,
                rng.randint(0, 5), rng.randint(5, 9), rng.randint(0, 5), rng.randint(5, 9),
            )
    repet1 = numpy.array([positions1[b].__len__() for b in L1], dtype=numpy.int64)
    repet2 = numpy.array([len(positions2[b]) for b in L2], dtype=numpy.int64)
    minmax1 = {1: [rng.randint(0, 5) for _ in L1], 2: [rng.randint(0, 5) for _ in L1]}
    minmax2 = {1: [rng.randint(0, 5) for _ in L2], 2: [rng.randint(0, 5) for _ in L2]}
    return dict(
        L1Static=L1, L2Static=L2, diffSym=diffSym, dicoPos=dicoPos, coutFixe=coutFixe,
        dicoMinMax1=minmax1, dicoMinMax2=minmax2, lSuppression=[], lInsertion=[],
        arrayRepetT1=repet1, arrayRepetT2=repet2, l_texte1=sum(size1), l_texte2=sum(size2),
        coeff=(1.0, 1.0, 1.0),
    )
