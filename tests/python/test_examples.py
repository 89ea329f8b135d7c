"""The examples a user starts from: they run, and the fit finds the parameters."""

import os
import sys

import numpy as np

sys.path.insert(0, os.environ["EIS_EXAMPLES_DIR"])
import fit_spectrum  # noqa: E402
import plot_spectrum  # noqa: E402


def test_plot_is_drawn(tmp_path):
    output = tmp_path / "spectrum.png"
    plot_spectrum.draw(output)
    assert output.read_bytes().startswith(b"\x89PNG")


def test_fit_recovers_the_parameters_from_a_noisy_spectrum():
    # 15 of the 71 frequencies and 10 evaluations: enough to come within a
    # few percent from starts 3 to 8 times off.
    truth, start, result, problem, _ = fit_spectrum.fit(seed=1, max_evaluations=10,
                                                        frequency_step=5)
    assert (np.maximum(start / truth, truth / start) >= 3).all()
    assert np.allclose(result / truth, 1.0, atol=0.05), result / truth
    assert problem.residual_calls <= 10
