"""The impedance spectrum of the three-layer collocation model, on numpy arrays.

    import eis
    z = eis.spectrum(pars, freq)          # pars: 28 values, freq: nf values -> (nf,)
    z = eis.spectrum(sets, freq)          # sets: shape (m, 28)              -> (m, nf)
    z, status = eis.spectrum(pars, freq, return_status=True)

z is complex128: the impedance in the model's own units, per unit applied
flux. Its real part is the first number of a line of the programs' spectrum
files (eis_n27, eis_n25), its imaginary part the second with the sign
reversed, bit for bit. status says how each point was solved (Status).
"""

import enum
import operator
import warnings

import numpy as np

from . import _core

__all__ = ["PARAMETER_COUNT", "SpectrumError", "SpectrumWarning", "Status", "spectrum"]

PARAMETER_COUNT = _core.PARAMETER_COUNT


class Status(enum.IntEnum):
    """How the system of one point was solved (the values of the status array)."""

    SETTLED = 0  # the value holds what the model's system determines
    UNSETTLED = 1  # the refinement did not settle it: the best solution reached
    NOT_FINITE = 2  # NaN or infinities, as the model's arithmetic gives them
    SINGULAR = 3  # the system has no solution: NaN in both parts


class SpectrumWarning(RuntimeWarning):
    """Some points of a spectrum are not settled."""


class SpectrumError(ArithmeticError):
    """Some points of a spectrum are not settled (errors="raise").

    z and status hold the whole result, as spectrum would have returned it.
    """

    def __init__(self, message, z, status):
        super().__init__(message)
        self.z = z
        self.status = status


_ERRORS = ("warn", "raise", "ignore")

# How the points that are not settled are named in a warning or an error.
_NOT_SETTLED = (
    (Status.SINGULAR, "singular (no solution, NaN)"),
    (Status.UNSETTLED, "unsettled (the best solution reached)"),
    (Status.NOT_FINITE, "not finite"),
)
_NAMED_POINTS = 5


def spectrum(pars, freq, nodes=27, threads=None, *, return_status=False, errors="warn"):
    """The impedance of the model at every frequency, for one or many parameter sets.

    pars: array-like of real numbers, shape (28,) for one set (p0 .. p27 in
        the order of pars.txt) or (m, 28) for m sets.
    freq: array-like of real numbers, shape (nf,): the frequencies in Hz.
    nodes: 27 or 25, the collocation nodes of eis_n27 or eis_n25.
    threads: how many threads to compute on; None for one per CPU that the
        process may run on. The result does not depend on it.
    return_status: also return the status of every point (uint8, Status).
    errors: what to do where points are not settled: "warn" (a
        SpectrumWarning naming them), "raise" (SpectrumError) or "ignore".

    Returns z, complex128 of shape (nf,) or (m, nf), or (z, status). Every
    point is computed; a singular one holds NaN. The interpreter's lock is
    released while the model computes.
    """
    pars = _real_array(pars, "pars", "(28,) or (m, 28)")
    freq = _real_array(freq, "freq", "(nf,)")
    one_set = pars.ndim == 1 and pars.shape[0] == PARAMETER_COUNT
    if not one_set and not (pars.ndim == 2 and pars.shape[1] == PARAMETER_COUNT):
        raise ValueError(
            f"pars must have shape ({PARAMETER_COUNT},) or (m, {PARAMETER_COUNT}), "
            f"got shape {pars.shape}"
        )
    if freq.ndim != 1:
        raise ValueError(f"freq must have shape (nf,), got shape {freq.shape}")
    nodes = _integer(nodes, "nodes must be 27 or 25")
    if nodes not in (27, 25):
        raise ValueError(f"nodes must be 27 or 25, got {nodes}")
    if threads is None:
        threads = 0
    else:
        threads = _integer(threads, "threads must be a positive integer or None")
        if threads < 1:
            raise ValueError(f"threads must be a positive integer or None, got {threads}")
        threads = min(threads, 2**31 - 1)  # no call has that many points to share
    if errors not in _ERRORS:
        raise ValueError(f"errors must be one of {', '.join(map(repr, _ERRORS))}, got {errors!r}")

    z, status = _core.spectra(pars.reshape(-1, PARAMETER_COUNT), freq, nodes, threads)
    unsettled = errors != "ignore" and status.any()
    message = _not_settled_message(status, freq, one_set) if unsettled else ""
    if one_set:
        z, status = z[0], status[0]
    if unsettled and errors == "raise":
        raise SpectrumError(message, z, status)
    if unsettled:
        warnings.warn(message, SpectrumWarning, stacklevel=2)
    return (z, status) if return_status else z


def _real_array(value, name, shape):
    """value as a C-contiguous float64 array, or TypeError/ValueError saying what was expected."""
    try:
        array = np.asarray(value)
    except (TypeError, ValueError) as error:
        raise ValueError(
            f"{name} must be an array of real numbers of shape {shape}: {error}") from None
    if array.dtype.kind in "iufO":
        try:
            return np.asarray(array, dtype=np.float64, order="C")
        except (TypeError, ValueError):
            pass
    raise TypeError(
        f"{name} must hold real numbers (shape {shape}), got {_described(value, array)}")


def _described(value, array):
    if array.dtype.kind == "O":
        kinds = sorted({type(item).__name__ for item in array.flat})
        return "elements of type " + ", ".join(kinds)
    if array.ndim == 0 and not isinstance(value, np.ndarray):
        return f"{type(value).__name__} {value!r}"
    return f"dtype {array.dtype}"


def _integer(value, expected):
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{expected}, got {value!r}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{expected}, got {type(value).__name__} {value!r}") from None


def _not_settled_message(status, freq, one_set):
    """Which points are not settled, and how, for a warning or an error."""
    parts = []
    for kind, description in _NOT_SETTLED:
        sets, ks = np.nonzero(status == kind)
        if len(ks) == 0:
            continue
        named = [
            f"{freq[k]:.15g} Hz" if one_set else f"set {s} at {freq[k]:.15g} Hz"
            for s, k in zip(sets[:_NAMED_POINTS], ks[:_NAMED_POINTS])
        ]
        more = f" and {len(ks) - _NAMED_POINTS} more" if len(ks) > _NAMED_POINTS else ""
        parts.append(f"{len(ks)} {description}: {', '.join(named)}{more}")
    return f"eis.spectrum: of {status.size} points, " + "; ".join(parts)
