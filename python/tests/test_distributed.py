"""vecspan.gradient on a dask.distributed cluster: a real `dask scheduler` and
`dask worker` processes on 127.0.0.1, started and stopped here, in the
Python that runs the tests (so that the workers import the same vecspan)."""
import os
import signal
import subprocess
import sys
import time

import dask.array as da
import numpy as np
import pytest
import zarr
from distributed import Client

import vecspan
from conftest import same_bits


def start(arguments, work, log):
    return subprocess.Popen([sys.executable, "-m", "dask", *arguments], cwd=work,
                            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            start_new_session=True)


def stop(process):
    """Ends a process that this module started, and what it started itself."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=30)


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    work = tmp_path_factory.mktemp("cluster")
    address_file = work / "scheduler.json"
    log = open(work / "cluster.log", "w")
    processes = [start(["scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                        "--scheduler-file", str(address_file)], work, log)]
    try:
        deadline = time.monotonic() + 60
        while not address_file.exists():
            if processes[0].poll() is not None or time.monotonic() > deadline:
                pytest.fail("the scheduler did not start: " + (work / "cluster.log").read_text())
            time.sleep(0.1)
        processes.append(start(["worker", "--scheduler-file", str(address_file),
                                "--host", "127.0.0.1", "--nworkers", "2", "--nthreads", "2",
                                "--no-dashboard", "--local-directory", str(work / "workers")],
                               work, log))
        with Client(scheduler_file=str(address_file), timeout=60) as connected:
            connected.wait_for_workers(2, timeout=60)
            assert all(address.startswith("tcp://127.0.0.1:")
                       for address in connected.scheduler_info()["workers"])
            yield connected
    finally:
        for process in reversed(processes):
            stop(process)
        log.close()


@pytest.mark.parametrize("mask, s, chunks", [(3, 0, (64, 100, 3)), (5, 1, (37, 451, 3)),
                                             (9, 3, (100, 33, 1))])
def test_equals_one_call(client, chelsea, mask, s, chunks):
    m, d = vecspan.gradient(da.from_array(chelsea, chunks=chunks), mask, s, direction=True)
    got_m, got_d = client.compute([m, d], sync=True)
    expected_m, expected_d = vecspan.gradient(chelsea, mask, s, direction=True)
    assert same_bits(got_m, expected_m) and same_bits(got_d, expected_d)


def test_results_stay_on_the_workers(client, hubble, tmp_path):
    """docs/python.md's cluster example: the workers write the results to zarr."""
    image = da.from_array(hubble, chunks=(256, 256, 3))
    magnitude, direction = vecspan.gradient(image, 5, direction=True)
    stores = [zarr.open(str(tmp_path / f"{name}.zarr"), mode="w", shape=magnitude.shape,
                        chunks=(256, 256), dtype="f8") for name in ("magnitude", "direction")]
    da.store([magnitude, direction], stores, lock=False, compute=True)
    expected_m, expected_d = vecspan.gradient(hubble, 5, direction=True)
    assert same_bits(zarr.open(str(tmp_path / "magnitude.zarr"))[:], expected_m)
    assert same_bits(zarr.open(str(tmp_path / "direction.zarr"))[:], expected_d)
