"""The dask.distributed example on two worker processes: the local call's bits."""

import os
import sys

import numpy as np
from dask.distributed import Client, LocalCluster

import eis

sys.path.insert(0, os.environ["EIS_EXAMPLES_DIR"])
import dask_spectra  # noqa: E402


def test_workers_give_the_local_calls_bits_and_statuses(tmp_path):
    sets = dask_spectra.moved_sets(5, seed=3)
    freq = np.array([1e-3, 0.0, 0.5, 20.0, 1e4])  # 0 Hz: singular in every set
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None, local_directory=tmp_path) as cluster, \
            Client(cluster) as client:
        z, status = dask_spectra.spectra(client, sets, freq, sets_per_batch=2, threads=1)
    local, local_status = eis.spectrum(sets, freq, return_status=True, errors="ignore")
    assert np.array_equal(z.view(np.uint64), local.view(np.uint64))
    assert np.array_equal(status, local_status)
    assert (status[:, 1] == eis.Status.SINGULAR).all()
