"""Pure-Python model of the two functions of `tavrin40.TavrinAppli.cost`.

This is the executable statement of what the native module computes: the
same steps, in the same order, at the same precision.

Precision.  Native 32-bit integers are Python ints kept inside the 32-bit
range by `add32`/`sub32`, which raise OverflowError where the native code
refuses to wrap.  A single-precision value is a Python float that holds a
value representable in single precision; `f32` rounds a double to the
nearest single (ties to even, overflow to an infinity of the same sign),
exactly as a C cast from double to float does.  A single-precision
operation `a op b` on two singles is written `f32(a op b)`: the double
result is rounded once more to single, which for +, -, * and / gives
exactly the IEEE single-precision result (a double carries more than
2 * 24 + 2 bits, so the double rounding is innocuous).  Double-precision
steps are plain Python float arithmetic, and host arithmetic steps are
Python arithmetic on the objects themselves.
"""

import math
import struct
import sys
import warnings

import numpy

INT32_MIN = -(2 ** 31)
INT32_MAX = 2 ** 31 - 1

_SINGLE = struct.Struct("<f")


# ---------------------------------------------------------------------------
# Native numbers
# ---------------------------------------------------------------------------

def f32(x):
    """Rounds the double `x` to single precision."""
    try:
        return _SINGLE.unpack(_SINGLE.pack(x))[0]
    except OverflowError:  # struct refuses a finite value that rounds to inf
        return math.copysign(math.inf, x)


def _check32(value, what):
    if not INT32_MIN <= value <= INT32_MAX:
        raise OverflowError(f"{what} leaves the 32-bit integer range")
    return value


def add32(a, b):
    return _check32(a + b, "32-bit integer sum")


def sub32(a, b):
    return _check32(a - b, "32-bit integer difference")


def to_int32(obj):
    """Rule (A): a host object to a 32-bit signed integer."""
    if isinstance(obj, int):
        value = int(obj)
    else:
        method = getattr(type(obj), "__int__", None)
        if method is None:
            raise TypeError("an integer is required")
        result = method(obj)
        if type(result) is int:
            value = result
        elif isinstance(result, int):
            warnings.warn(
                "__int__ returned non-int (type %.200s).  The ability to return "
                "an instance of a strict subclass of int is deprecated, and may "
                "be removed in a future version of Python." % type(result).__name__,
                DeprecationWarning,
                stacklevel=1,
            )
            value = int(result)
        else:
            raise TypeError(
                "__int__ returned non-int (type %.200s)" % type(result).__name__
            )
    if not INT32_MIN <= value <= INT32_MAX:
        raise OverflowError("Python int too large to convert to C long")
    return value


def _as_double(obj):
    """The host's conversion of any object to a double."""
    if isinstance(obj, float):
        return float.__float__(obj)
    method = getattr(type(obj), "__float__", None)
    if method is not None:
        result = method(obj)
        if not isinstance(result, float):
            raise TypeError(
                "%.50s.__float__ returned non-float (type %.50s)"
                % (type(obj).__name__, type(result).__name__)
            )
        return float.__float__(result)
    if hasattr(type(obj), "__index__"):
        return float(type(obj).__index__(obj))
    raise TypeError("must be real number, not %.50s" % type(obj).__name__)


def to_single(obj):
    """Rule (B): a host object to a single-precision float."""
    double = obj if type(obj) is float else _as_double(obj)
    return f32(double)


def _unpack(obj, count):
    """Unpacks exactly `count` items of an iterable, as native code does."""
    items = []
    for item in obj:
        if len(items) == count:
            raise ValueError("too many values to unpack (expected %d)" % count)
        items.append(item)
    if len(items) < count:
        found = len(items)
        raise ValueError(
            "need more than %d value%s to unpack" % (found, "" if found == 1 else "s")
        )
    return items


def _float_division():
    return ZeroDivisionError("float division")


# ---------------------------------------------------------------------------
# fct_cout
# ---------------------------------------------------------------------------

def fct_cout(k, l, i, j, diffSym, coutFixeRepeteT1, coutFixeNonRepeteT1,
             coutFixeRepeteT2, coutFixeNonRepeteT2, bestValue, dicoMinMax1,
             dicoMinMax2, lSuppression, lInsertion, arrayRepetT1, arrayRepetT2,
             coeffX, coeffY, coeffZ, l_texte1, l_texte2,
             maxint=sys.maxsize, numpy_max=numpy.max):
    """Cost of the child pairing (i, j) reached from the parent (k, l).

    Returns (cost, (k, l), child's record of twelve ints)."""
    # Binding: the nine converted parameters, in parameter order.
    k = to_int32(k)
    l = to_int32(l)
    i = to_int32(i)
    j = to_int32(j)
    coeffX = to_single(coeffX)
    coeffY = to_single(coeffY)
    coeffZ = to_single(coeffZ)
    l_texte1 = to_int32(l_texte1)
    l_texte2 = to_int32(l_texte2)

    T1R, T1N = coutFixeRepeteT1, coutFixeNonRepeteT1
    T2R, T2N = coutFixeRepeteT2, coutFixeNonRepeteT2

    # 1. The parent's record.
    record = bestValue[2]
    (best_cumulINV, best_cumulMOV, best_cumulINS, best_cumulSUP, best_cumulREP,
     best_nbINV, best_nbMOV, best_nbINS, best_nbSUP, best_nbREP,
     best_inv_max, best_mov_max) = [to_int32(x) for x in _unpack(record, 12)]

    # 2-5. Cumulative costs: running-total differences in host arithmetic.
    total = T1R[i]
    total = total - T1R[sub32(i, 1)]
    total = total + T2R[j]
    total = total - T2R[sub32(j, 1)]
    cumulINV = to_int32(best_cumulINV + total)

    total = T1R[sub32(i, 1)]
    total = total - T1R[k]
    total = total + T2R[sub32(j, 1)]
    total = total - T2R[l]
    cumulMOV = to_int32(best_cumulMOV + total)

    cumulINS = to_int32(best_cumulINS + (T2N[j] - T2N[l]))
    cumulSUP = to_int32(best_cumulSUP + (T1N[i] - T1N[k]))

    # 6. A step replaces nothing.
    cumulREP = best_cumulREP

    # 7. What remains after the pairing.
    (difference_sym, nb_blocs_diff_sym, inv_min_after, inv_max_after,
     mov_min_after, mov_max_after) = [to_int32(x) for x in _unpack(diffSym[(i, j)], 6)]

    # 8-9. Text-level score.
    g_x = f32(0.0 - cumulMOV)
    h_x = f32(float(difference_sym))
    s = add32(l_texte1, l_texte2)
    if s == 0:
        raise _float_division()
    q = f32(f32(g_x - h_x) / f32(float(s)))
    f_x = f32((q + 1.0) * 0.5)

    # 10. Largest repetition among the paired blocks.
    v = arrayRepetT1[i]
    current_inv_max = to_int32(v if bool(v > best_inv_max) else best_inv_max)

    # 11-12. Blocks passed over in each text.
    nb_mov_added1 = max_mov_added1 = 0
    passed1 = sub32(sub32(i, k), 1)
    if passed1 > 0:
        max_mov_added1 = to_int32(numpy_max(arrayRepetT1[add32(k, 1):i]))
        nb_mov_added1 = passed1
    nb_mov_added2 = max_mov_added2 = 0
    passed2 = sub32(sub32(j, l), 1)
    if passed2 > 0:
        max_mov_added2 = to_int32(numpy_max(arrayRepetT2[add32(l, 1):j]))
        nb_mov_added2 = passed2

    # 13.
    current_mov_max = max(best_mov_max, max_mov_added1, max_mov_added2)

    # 14. Counts.
    nbINV = add32(best_nbINV, 2)
    nbMOV = add32(add32(best_nbMOV, nb_mov_added1), nb_mov_added2)
    nbINS = add32(best_nbINS, sub32(j, l))
    nbSUP = add32(best_nbSUP, sub32(i, k))
    nbREP = best_nbREP

    # 15. Paired blocks: no guard, a zero divisor is an error.
    deno = max(current_inv_max, inv_min_after)
    d1 = add32(nbINV, 2)
    if d1 == 0 or deno == 0:
        raise _float_division()
    f_yINV = f32((float(cumulINV) + float(inv_min_after)) / float(d1) / float(deno))

    # 16. Moved blocks: 0.0 without any moved repetition.
    if current_mov_max == 0:
        f_yMOV = 0.0
    else:
        d = add32(nbMOV, 2)
        if d == 0:
            raise _float_division()
        f_yMOV = f32(float(add32(cumulMOV, mov_min_after)) / float(d)
                     / float(current_mov_max))

    # The min/max tables; every use fetches its item anew.
    def m1(n):
        return dicoMinMax1[n][i]

    def m2(n):
        return dicoMinMax2[n][j]

    # Weighted cost, step 1: normaliser of the insertions.
    a, b = m2(2), m2(1)
    deno2 = to_int32(a if bool(a > b) else b)
    # 2.
    if deno2 == 0:
        f_yINS = 0.0
    else:
        n = cumulINS + m2(2)
        q = n / add32(nbINS, 1)
        q = q / deno2
        f_yINS = to_single(q)
    # 3.
    a, b = m1(2), m1(1)
    deno1 = to_int32(a if bool(a > b) else b)
    # 4.
    if deno1 == 0:
        f_ySUP = 0.0
    else:
        n = cumulSUP + m1(2)
        q = n / add32(nbSUP, 1)
        q = q / deno1
        f_ySUP = to_single(q)
    # 5. The test is on the sum of the two normalisers.
    s = add32(deno1, deno2)
    if s == 0:
        f_yREP = 0.0
    else:
        n = (cumulREP + m2(2)) + m1(2)
        q = n / add32(nbREP, 2)
        q = q / s
        f_yREP = to_single(q)
    # 6. Mean of the five block-level scores.
    total = f32(f_yINV + f_yMOV)
    total = f32(total + f_yINS)
    total = f32(total + f_ySUP)
    total = f32(total + f_yREP)
    f_y = f32(total / 5.0)
    # 7.
    part_a = cumulINS + m2(2)
    part_b = cumulSUP + m1(2)
    total = part_a + part_b
    total = total + ((cumulREP + m2(2)) + m1(2))
    total = total + add32(cumulMOV, mov_min_after)
    denominateur_z1 = to_int32(total)
    # 8.
    if denominateur_z1 == 0:
        f_z1 = 0.0
    else:
        f_z1 = f32(((float(cumulMOV) + 1.0) + float(mov_min_after))
                   / float(denominateur_z1))
    # 9.
    part_a = cumulINS + m2(2)
    part_b = cumulSUP + m1(2)
    total = part_a + part_b
    total = total + ((cumulREP + m2(2)) + m1(2))
    denominateur_z2 = to_int32(total)
    # 10.
    if denominateur_z2 == 0:
        f_z2 = 0.0
    else:
        n = float(cumulREP) + 1.0
        n = n + m2(2)
        n = n + m1(2)
        f_z2 = to_single(n / denominateur_z2)
    # 11.
    f_z = f32(f32(f_z1 + f_z2) * 0.5)
    # 12. The weighted score, all in single precision.
    f_temp = f32(f32(f32(coeffX * f_x) + f32(coeffY * f_y)) + f32(coeffZ * f_z))
    # 13. A zero score (either sign) stands for a cost of about maxint.
    if f_temp == 0.0:
        f_temp = to_single(1.0 / float(maxint))
    # 14.
    if f_temp == 0.0:
        raise _float_division()
    f = f32(1.0 / f_temp)
    # 15.
    return (f, (k, l),
            (cumulINV, cumulMOV, cumulINS, cumulSUP, cumulREP,
             nbINV, nbMOV, nbINS, nbSUP, nbREP, current_inv_max, current_mov_max))


# ---------------------------------------------------------------------------
# deplacements_pond_Astar
# ---------------------------------------------------------------------------

def basic_cost(best, node, diffSym, coutFixe, bestValue):
    """Cost of a candidate when MO is false: the repeated blocks passed over
    so far (g) plus the symmetric difference left after the pairing (h)."""
    k = best[0]; l = best[1]; i = node[0]; j = node[1]
    T1R = coutFixe[0][0]; T2R = coutFixe[1][0]
    cF = bestValue[2] + ((T1R[i - 1] - T1R[k]) + (T2R[j - 1] - T2R[l]))
    cout = cF + diffSym[(i, j)][0]
    return (cout, cF)


def _first_lowest(mapping):
    """The key of lowest cost in insertion order, the first among equals."""
    best = None
    bestValue = None
    for key in mapping:
        if best is None or mapping[key][0] < bestValue[0]:
            best = key
            bestValue = mapping[key]
    return best, bestValue


def deplacements_pond_Astar(L1Static, L2Static, diffSym, dicoPos, coutFixe,
                            dicoMinMax1=None, dicoMinMax2=None, lSuppression=None,
                            lInsertion=None, arrayRepetT1=None, arrayRepetT2=None,
                            MO=False, l_texte1=None, l_texte2=None, coeff=None,
                            *, fct_cout=fct_cout, log, maxint=sys.maxsize):
    """Best-first search of the pairing tree; returns (best goal, closedSet).

    `fct_cout` prices a candidate when MO is true; `log` receives every
    debug message object in order."""
    openSet = {}
    closedSet = {}
    goalNodes = {}
    L1 = L1Static
    L2 = L2Static
    log("len(L1)=" + str(len(L1Static)) + " / len(L2)=" + str(len(L2Static)))
    log("openSet = " + str(openSet))
    log("closedSet = " + str(closedSet))

    best = (-1, -1)
    if MO:
        bestValue = (0.0 + maxint, best, (0,) * 12)
    else:
        bestValue = (0.0 + maxint, best, 0)

    while True:
        # Expansion of best.
        for posB1 in range(len(L1)):
            positions = dicoPos[2][L1[posB1]]
            for posB2 in positions:
                if posB2 < best[1] + 1:
                    continue
                node = ((posB1 + best[0]) + 1, posB2)
                # Evaluation.
                if MO:
                    nodeValue = fct_cout(
                        best[0], best[1], node[0], node[1], diffSym,
                        coutFixe[0][0], coutFixe[0][1], coutFixe[1][0], coutFixe[1][1],
                        bestValue, dicoMinMax1, dicoMinMax2, lSuppression, lInsertion,
                        arrayRepetT1, arrayRepetT2, coeff[0], coeff[1], coeff[2],
                        l_texte1, l_texte2)
                    cout = nodeValue[0]
                    log("cout=" + str(cout))
                else:
                    cout, cF = basic_cost(best, node, diffSym, coutFixe, bestValue)
                    nodeValue = (cout, best, cF)
                # Merge: only a strictly lower cost replaces a known node.
                if node in closedSet:
                    if closedSet[node][0] > cout:
                        openSet[node] = nodeValue
                        del closedSet[node]
                elif node in openSet:
                    if openSet[node][0] > cout:
                        openSet[node] = nodeValue
                else:
                    openSet[node] = nodeValue

        # Selection.
        best = None
        bestValue = None
        if len(openSet) > 0:
            best, bestValue = _first_lowest(openSet)
            log(best)
            L1 = L1Static[best[0] + 1:]
            L2 = L2Static[best[1] + 1:]
            del openSet[best]
            closedSet[best] = bestValue

        # Goal test; without a selected node the third condition is skipped.
        goal = (L1 == []
                or L2 == []
                or (best is not None
                    and len(L1) + len(L2) == diffSym[(best[0], best[1])][1])
                or len(openSet) == 0)
        if goal:
            goalNodes[best] = bestValue
            if len(openSet) == 0 or len(goalNodes) == 5:
                break

    best, bestValue = _first_lowest(goalNodes)
    return (best, closedSet)
