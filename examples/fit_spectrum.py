"""Fits parameters of the model to a measured spectrum with scipy.optimize.least_squares.

The "measurement" is the bundled example's spectrum with 1 percent of noise;
four parameters start far from their values and are fitted in the logarithm
of their size, the others stay as bundled. The Jacobian's columns are one
batch: every set moved in one parameter, computed at once on every CPU.

    PYTHONPATH=<the module's directory> python3 examples/fit_spectrum.py [--seed N]
"""

import argparse
import os
import time

import numpy as np
from scipy.optimize import least_squares

import eis

HERE = os.path.dirname(os.path.abspath(__file__))

# index, name, and the factor that the fit starts from
FITTED = [
    (3, "p3 (Dp, last layer)", 1 / 3),
    (4, "p4 (conduction factor)", 5.0),
    (19, "p19 (Cf, first layer)", 1 / 4),
    (26, "p26 (kr, first layer)", 8.0),
]
NOISE = 0.01  # relative, on the real and the imaginary part alike
STEP = 1e-6  # in the logarithm of a parameter, for the Jacobian


class SpectrumFit:
    """Residuals and their Jacobian over log(parameters), counting the model's calls."""

    def __init__(self, pars, freq, measured):
        self.pars, self.freq, self.measured = pars, freq, measured
        self.indices = [index for index, _, _ in FITTED]
        self.residual_calls = 0  # of one set
        self.jacobian_calls = 0  # of a batch of 1 + len(FITTED) sets

    def sets(self, x):
        """The parameter sets of the points x (rows), fitted parameters put in."""
        sets = np.tile(self.pars, (len(x), 1))
        sets[:, self.indices] = np.exp(x)
        return sets

    def residuals_of(self, z):
        # Relative to the measured value: every frequency weighs the same.
        relative = (z - self.measured) / np.abs(self.measured)
        return np.concatenate([relative.real, relative.imag], axis=-1)

    def residuals(self, x):
        self.residual_calls += 1
        return self.residuals_of(eis.spectrum(self.sets([x])[0], self.freq))

    def jacobian(self, x):
        # The point and every one-parameter step from it, in one call.
        self.jacobian_calls += 1
        moved = np.vstack([x, x + STEP * np.eye(len(x))])
        r = self.residuals_of(eis.spectrum(self.sets(moved), self.freq))
        return ((r[1:] - r[0]) / STEP).T


def fit(seed=1, max_evaluations=100, frequency_step=1):
    """Fits the FITTED parameters to the noisy bundled spectrum.

    Returns the true values, the start and the result (as parameter values),
    the problem (with its counts of calls) and the seconds taken.
    """
    pars = np.loadtxt(os.path.join(HERE, "pars.txt"))
    freq = np.loadtxt(os.path.join(HERE, "freq.txt"))[::frequency_step]
    rng = np.random.default_rng(seed)
    z = eis.spectrum(pars, freq)
    measured = z + NOISE * np.abs(z) * (rng.standard_normal(z.shape)
                                        + 1j * rng.standard_normal(z.shape))
    problem = SpectrumFit(pars, freq, measured)
    truth = pars[problem.indices]
    start = truth * np.array([factor for _, _, factor in FITTED])
    begun = time.perf_counter()
    result = least_squares(problem.residuals, np.log(start), jac=problem.jacobian,
                           max_nfev=max_evaluations, x_scale=1.0)
    seconds = time.perf_counter() - begun
    return truth, start, np.exp(result.x), problem, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=1, help="of the noise (default 1)")
    parser.add_argument("--max-evaluations", type=int, default=100,
                        help="of the residuals by least_squares (default 100)")
    args = parser.parse_args()
    truth, start, result, problem, seconds = fit(args.seed, args.max_evaluations)
    print(f"{'parameter':<26}{'truth':>12}{'start':>12}{'result':>12}{'result/truth':>14}")
    for (_, name, _), t, s, r in zip(FITTED, truth, start, result):
        print(f"{name:<26}{t:>12.4g}{s:>12.4g}{r:>12.4g}{r / t:>14.4f}")
    print(f"{problem.residual_calls} spectra of one set and {problem.jacobian_calls} of "
          f"{1 + len(FITTED)} sets (the Jacobians) in {seconds:.2f} s")


if __name__ == "__main__":
    main()
