"""Spectra of many parameter sets over the workers of a dask.distributed cluster.

The sets go out in batches, one eis.spectrum call per batch on a worker; each
worker computes its batch on every CPU it may use. The result is the local
call's, bit for bit. Run alone, this starts a cluster of two worker processes
on this machine; on a real cluster, connect a Client to its scheduler and pass
it to spectra().

    PYTHONPATH=<the module's directory> python3 examples/dask_spectra.py

Every worker needs the module: the same PYTHONPATH, or an installed package.
"""

import os
import time

import numpy as np
from dask.distributed import Client, LocalCluster

import eis

HERE = os.path.dirname(os.path.abspath(__file__))


def spectra(client, sets, freq, nodes=27, sets_per_batch=16, threads=None):
    """eis.spectrum(sets, freq, nodes, return_status=True) computed over the client's workers.

    Returns z and status, of shape (m, nf). threads is that of each worker's
    calls (None: every CPU of the worker's).
    """
    sets = np.asarray(sets, dtype=np.float64).reshape(-1, eis.PARAMETER_COUNT)
    freq = np.asarray(freq, dtype=np.float64)
    batches = [sets[start:start + sets_per_batch] for start in range(0, len(sets), sets_per_batch)]
    # The frequencies go to each worker once, not with every batch.
    shared_freq = client.scatter(freq, broadcast=True)
    futures = client.map(eis.spectrum, batches, freq=shared_freq, nodes=nodes, threads=threads,
                         return_status=True, errors="ignore", pure=False)
    results = client.gather(futures)
    if not results:
        return np.empty((0, len(freq)), np.complex128), np.empty((0, len(freq)), np.uint8)
    return (np.concatenate([z for z, _ in results]),
            np.concatenate([status for _, status in results]))


def moved_sets(count, seed=0):
    """The bundled set with its conductivities and kinetic parameters moved up to threefold."""
    pars = np.loadtxt(os.path.join(HERE, "pars.txt"))
    rng = np.random.default_rng(seed)
    sets = np.tile(pars, (count, 1))
    sets[:, [4, 16, 17, 19, 20, 26, 27]] *= 3.0 ** rng.uniform(-1, 1, size=(count, 7))
    return sets


def main():
    sets = moved_sets(64)
    freq = np.loadtxt(os.path.join(HERE, "freq.txt"))
    # Two workers on this machine: each computes on half of its CPUs.
    threads = max(1, len(os.sched_getaffinity(0)) // 2)
    with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        begun = time.perf_counter()
        z, status = spectra(client, sets, freq, threads=threads)
        seconds = time.perf_counter() - begun
    local = eis.spectrum(sets, freq, errors="ignore")
    same = np.array_equal(z.view(np.uint64), local.view(np.uint64))
    print(f"{len(sets)} sets x {len(freq)} frequencies on 2 workers in {seconds:.2f} s; "
          f"{np.count_nonzero(status)} points not settled; "
          f"{'the same bits as' if same else 'NOT the same as'} the local call")


if __name__ == "__main__":
    main()
