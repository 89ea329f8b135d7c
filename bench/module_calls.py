"""In-process timings of the Python module against the programs, for a caller in Python.

    PYTHONPATH=build/release/model/python python3 bench/module_calls.py \
        build/release/programs/eis_n27

- the bundled spectrum (71 frequencies) by one eis.spectrum call, against the
  same through eis_n27: write both files, run it, read its spectrum file;
- 64 parameter sets in one eis.spectrum call, against 64 calls of one set.

Each pair is timed in turn (A B A B ...) and the median of each and of the
ratios A/B is printed: the ratios hold where the machine's speed drifts.
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

import numpy as np

import eis

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")


def seconds_of(call):
    begun = time.perf_counter()
    call()
    return time.perf_counter() - begun


def through_program(program, directory, pars, freq):
    """The spectrum as a script gets it from the program: files in, process, file out."""
    np.savetxt(os.path.join(directory, "pars.txt"), pars, fmt="%.17g")
    np.savetxt(os.path.join(directory, "freq.txt"), freq, fmt="%.17g")
    subprocess.run([program], cwd=directory, stdin=subprocess.DEVNULL, check=True)
    lines = np.loadtxt(os.path.join(directory, "EIS_full.txt"), delimiter=",")
    return lines[:, 0] - 1j * lines[:, 1]


def compare(name_a, call_a, name_b, call_b, repeats):
    a, b = [], []
    for _ in range(repeats):
        a.append(seconds_of(call_a))
        b.append(seconds_of(call_b))
    ratio = statistics.median(x / y for x, y in zip(a, b))
    print(f"{name_a}: {statistics.median(a) * 1e3:.1f} ms; {name_b}: "
          f"{statistics.median(b) * 1e3:.1f} ms; ratio {ratio:.3f} (medians of {repeats})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", help="eis_n27")
    parser.add_argument("--repeats", type=int, default=15)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    pars = np.loadtxt(os.path.join(EXAMPLES, "pars.txt"))
    freq = np.loadtxt(os.path.join(EXAMPLES, "freq.txt"))
    print(f"{len(os.sched_getaffinity(0))} CPUs")

    with tempfile.TemporaryDirectory() as directory:
        z = eis.spectrum(pars, freq)
        # The file holds 16 digits: not always enough for every bit.
        assert np.allclose(z, through_program(program, directory, pars, freq), rtol=1e-15, atol=0)
        compare("71 frequencies, module", lambda: eis.spectrum(pars, freq),
                "through eis_n27", lambda: through_program(program, directory, pars, freq),
                args.repeats)

    rng = np.random.default_rng(0)
    sets = np.tile(pars, (64, 1))
    sets[:, [4, 16, 17, 19, 20, 26, 27]] *= 3.0 ** rng.uniform(-1, 1, size=(64, 7))
    compare("64 sets in one call", lambda: eis.spectrum(sets, freq, errors="ignore"),
            "64 calls of one set", lambda: [eis.spectrum(s, freq, errors="ignore") for s in sets],
            max(3, args.repeats // 3))


if __name__ == "__main__":
    main()
