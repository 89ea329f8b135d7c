"""Draws the bundled example's spectrum: its Nyquist plot and its Bode plots, into a PNG.

    PYTHONPATH=<the module's directory> python3 examples/plot_spectrum.py [output.png]

Without an argument the picture goes to spectrum.png beside this script.
"""

import os
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import eis  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def draw(output):
    pars = np.loadtxt(os.path.join(HERE, "pars.txt"))
    freq = np.loadtxt(os.path.join(HERE, "freq.txt"))
    z = eis.spectrum(pars, freq)

    figure = plt.figure(figsize=(14, 4.8), layout="constrained")
    axes = figure.subplot_mosaic([["nyquist", "high", "magnitude"],
                                  ["nyquist", "high", "phase"]])
    # The arc of the high frequencies is small beside the tail of the low
    # ones: it is drawn again, enlarged, from 1 Hz up.
    high = freq >= 1.0
    for name, points, title, marked in (
            ("nyquist", slice(None), "Nyquist plot", (1e-3, 1e-1, 1e1)),
            ("high", high, "Nyquist plot from 1 Hz up", (1.0, 1e1, 1e2, 1e4))):
        nyquist = axes[name]
        nyquist.plot(z.real[points], -z.imag[points], "o-", markersize=3)
        nyquist.set_aspect("equal", adjustable="datalim")
        nyquist.set_xlabel("Re Z")
        nyquist.set_ylabel("-Im Z")
        nyquist.set_title(title)
        for f in marked:
            k = np.argmin(np.abs(np.log(freq / f)))
            nyquist.annotate(f"{freq[k]:g} Hz", (z[k].real, -z[k].imag), textcoords="offset points",
                             xytext=(4, -12), fontsize=8)

    magnitude, phase = axes["magnitude"], axes["phase"]
    magnitude.loglog(freq, np.abs(z), "o-", markersize=3)
    magnitude.set_ylabel("|Z|")
    magnitude.set_title("Bode plots")
    phase.semilogx(freq, -np.degrees(np.angle(z)), "o-", markersize=3)
    phase.set_ylabel("-phase of Z (degrees)")
    phase.set_xlabel("frequency (Hz)")
    for each in axes.values():
        each.grid(True, which="major", alpha=0.4)
    figure.suptitle("Bundled example, eis_n27 model (impedance per unit applied flux)")
    figure.savefig(output, dpi=100)


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "spectrum.png")
    draw(output)
    print(output)


if __name__ == "__main__":
    main()
