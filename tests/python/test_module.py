"""The Python module against the programs' files, its batches against single
sets, its statuses, its refusals, and its behaviour beside Python threads."""

import os
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import numpy as np
import pytest

import eis

EXAMPLES = os.environ["EIS_EXAMPLES_DIR"]
PROGRAMS = {27: (os.environ["EIS_N27_PROGRAM"], "EIS_full.txt"),
            25: (os.environ["EIS_N25_PROGRAM"], "EIS2_full.txt")}

PARS = np.loadtxt(os.path.join(EXAMPLES, "pars.txt"))
FREQ = np.loadtxt(os.path.join(EXAMPLES, "freq.txt"))


def bits(array):
    """The bit patterns of a float or complex array, so that NaN equals itself."""
    return np.ascontiguousarray(array).view(np.uint64)


def program_spectrum(tmp_path, nodes, pars, freq):
    """The spectrum file that the program of `nodes` writes for pars and freq."""
    program, spectrum_file = PROGRAMS[nodes]
    np.savetxt(tmp_path / "pars.txt", pars, fmt="%.17g")
    np.savetxt(tmp_path / "freq.txt", freq, fmt="%.17g")
    subprocess.run([program], cwd=tmp_path, stdin=subprocess.DEVNULL, check=True)
    return (tmp_path / spectrum_file).read_text()


@pytest.mark.parametrize("nodes", [27, 25])
def test_bundled_example_is_the_programs_file(tmp_path, nodes):
    z = eis.spectrum(PARS, FREQ, nodes=nodes)
    assert z.dtype == np.complex128 and z.shape == FREQ.shape
    lines = "".join(f"{v.real:.15e}, {-v.imag:.15e}\n" for v in z)
    assert lines == program_spectrum(tmp_path, nodes, PARS, FREQ)


def test_batch_equals_its_sets_one_by_one():
    rng = np.random.default_rng(5)
    # The bundled set with a few parameters moved by up to a factor of 3.
    sets = np.tile(PARS, (5, 1))
    sets[:, [1, 16, 17, 26]] *= 3.0 ** rng.uniform(-1, 1, size=(5, 4))
    freq = FREQ[::7]
    batch, status = eis.spectrum(sets, freq, return_status=True)
    assert batch.shape == status.shape == (5, len(freq))
    for threads in (1, 3, None):
        for s in range(len(sets)):
            z, st = eis.spectrum(sets[s], freq, threads=threads, return_status=True)
            assert np.array_equal(bits(z), bits(batch[s]))
            assert np.array_equal(st, status[s])
    assert np.array_equal(bits(eis.spectrum(sets[:1], freq)[0]), bits(batch[0]))


def test_points_without_a_solution_leave_the_others_their_values():
    freq = np.array([1.0, 0.0, 10.0, np.nan, 100.0, -1.0, 1e3])
    singular = [1, 3, 5]
    with pytest.warns(eis.SpectrumWarning) as caught:
        z, status = eis.spectrum(PARS, freq, return_status=True)
    assert np.array_equal(status, [0, 3, 0, 3, 0, 3, 0])
    assert np.isnan(z[singular].real).all() and np.isnan(z[singular].imag).all()
    alone = np.array([eis.spectrum(PARS, [f])[0] for f in freq[[0, 2, 4, 6]]])
    assert np.array_equal(bits(z[[0, 2, 4, 6]]), bits(alone))
    assert len(caught) == 1
    assert str(caught[0].message) == (
        "eis.spectrum: of 7 points, 3 singular (no solution, NaN): 0 Hz, nan Hz, -1 Hz")


def test_points_not_settled_are_named_or_raised_as_asked():
    sets = np.stack([PARS, PARS])
    freq = [1e-11, 1.0, 0.0]
    with pytest.warns(eis.SpectrumWarning,
                      match=r"of 2 points, 1 unsettled \(the best solution reached\): 1e-11 Hz$"):
        eis.spectrum(sets[0], freq[:2])
    with pytest.raises(eis.SpectrumError) as raised:
        eis.spectrum(sets, freq, errors="raise")
    assert str(raised.value) == (
        "eis.spectrum: of 6 points, 2 singular (no solution, NaN): set 0 at 0 Hz, set 1 at 0 Hz; "
        "2 unsettled (the best solution reached): set 0 at 1e-11 Hz, set 1 at 1e-11 Hz")
    assert np.array_equal(raised.value.status, [[1, 0, 3], [1, 0, 3]])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        eis.spectrum(sets, freq, errors="ignore")
        eis.spectrum(PARS, FREQ)  # every point settled: nothing to say


@pytest.mark.parametrize("call, error, message", [
    (lambda: eis.spectrum(PARS[:27], FREQ), ValueError,
     r"pars must have shape \(28,\) or \(m, 28\), got shape \(27,\)"),
    (lambda: eis.spectrum(np.append(PARS, 1.0), FREQ), ValueError, r"got shape \(29,\)"),
    (lambda: eis.spectrum(PARS.reshape(4, 7), FREQ), ValueError, r"got shape \(4, 7\)"),
    (lambda: eis.spectrum(PARS.reshape(1, 1, 28), FREQ), ValueError, r"got shape \(1, 1, 28\)"),
    (lambda: eis.spectrum(PARS, 1.0), ValueError, r"freq must have shape \(nf,\), got shape \(\)"),
    (lambda: eis.spectrum(PARS, [[1.0]]), ValueError, r"got shape \(1, 1\)"),
    (lambda: eis.spectrum([[1.0] * 28, [1.0]], FREQ), ValueError,
     r"pars must be an array of real numbers of shape \(28,\) or \(m, 28\)"),
    (lambda: eis.spectrum(PARS + 0j, FREQ), TypeError,
     r"pars must hold real numbers .*, got dtype complex128"),
    (lambda: eis.spectrum(PARS, ["1", "2"]), TypeError, r"freq must hold real numbers .*dtype <U1"),
    (lambda: eis.spectrum(PARS, "abc"), TypeError, r"freq must hold real numbers .*str 'abc'"),
    (lambda: eis.spectrum(PARS, [1.0, {}]), TypeError, r"elements of type dict, float"),
    (lambda: eis.spectrum(PARS > 0, FREQ), TypeError, r"got dtype bool"),
    (lambda: eis.spectrum(PARS, FREQ, nodes=26), ValueError, r"nodes must be 27 or 25, got 26"),
    (lambda: eis.spectrum(PARS, FREQ, nodes=27.0), TypeError, r"nodes must be 27 or 25, got float"),
    (lambda: eis.spectrum(PARS, FREQ, threads=0), ValueError,
     r"threads must be a positive integer or None, got 0"),
    (lambda: eis.spectrum(PARS, FREQ, threads="2"), TypeError, r"threads must be .*, got str"),
    (lambda: eis.spectrum(PARS, FREQ, errors="loud"), ValueError, r"errors must be one of"),
])
def test_wrong_input_is_refused_by_what_was_expected(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_array_likes_of_any_real_type_are_taken():
    expected = eis.spectrum(PARS, [1.0, 10.0, 1e3])
    for pars, freq in [(list(PARS), (1, 10, 1000)),
                       (PARS.astype(np.longdouble), np.array([1, 10, 1000], dtype=np.int32)),
                       (np.asfortranarray(np.stack([PARS, PARS]))[::2][0],
                        np.array([1.0, 0.0, 10.0, 0.0, 1e3])[::2])]:
        assert np.array_equal(bits(eis.spectrum(pars, freq)), bits(expected))
    assert eis.spectrum(PARS, []).shape == (0,)
    assert eis.spectrum(np.empty((0, 28)), FREQ).shape == (0, len(FREQ))


def test_python_threads_compute_at_once_with_the_same_results():
    expected = eis.spectrum(PARS, FREQ[::5], threads=1)
    results = [None] * 4

    def compute(slot):
        results[slot] = eis.spectrum(PARS, FREQ[::5], threads=2)

    threads = [threading.Thread(target=compute, args=(slot,)) for slot in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for z in results:
        assert np.array_equal(bits(z), bits(expected))


def test_the_interpreter_lock_is_released_while_the_model_computes():
    # A Python thread that wakes every millisecond runs in the middle of a
    # long call only if the call has let go of the lock.
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    start = time.perf_counter()
    eis.spectrum(PARS, FREQ, threads=1)
    end = time.perf_counter()
    done.set()
    ticker.join()
    margin = (end - start) / 4
    assert any(start + margin < t < end - margin for t in ticks)


def test_memory_that_cannot_be_had_is_memory_error():
    # A fresh interpreter, its address space allowed to grow by 2 MB: the
    # arrays of one point (about 5 MB) do not fit; the interpreter goes on.
    script = textwrap.dedent("""
        import resource, numpy as np, eis
        pars = np.loadtxt(%r)
        pages = int(open("/proc/self/statm").read().split()[0])
        limit = pages * resource.getpagesize() + (2 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
        try:
            eis.spectrum(pars, [1.0], threads=1)
        except MemoryError:
            print("MemoryError")
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY,) * 2)
        print(eis.spectrum(pars, [1.0]).shape)
    """) % os.path.join(EXAMPLES, "pars.txt")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert (result.returncode, result.stdout) == (0, "MemoryError\n(1,)\n"), result.stderr
