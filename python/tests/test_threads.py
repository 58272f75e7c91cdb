"""The engine runs with the GIL released: calls from two threads overlap.

The module counts the calls inside the engine and the most there have been
at once. Were the GIL held during the scan, no other thread could even
start a call while one is inside, and that peak would stay 1. No timing is
measured: each thread only repeats its calls until the other has been seen
inside with it, or a bounded number of times.
"""
import threading

import numpy as np

import vecspan
from vecspan import _core


def test_two_threads_calls_overlap(chelsea):
    big = chelsea[:200, :200]
    small = chelsea[:20, :20]
    _core.reset_scan_statistics()
    done = threading.Event()
    errors = []

    def run(image, mask, rounds):
        try:
            for _ in range(rounds):
                if done.is_set():
                    return
                vecspan.gradient(image, mask, 2, direction=True)
                if _core.scan_statistics()[1] >= 2:
                    done.set()
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=run, args=(big, 9, 50)),
               threading.Thread(target=run, args=(small, 3, 200000))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    running, peak = _core.scan_statistics()
    assert running == 0
    assert peak == 2


def test_threads_give_the_same_bits(chelsea):
    # Calls running side by side share no state: each equals the lone call.
    from concurrent.futures import ThreadPoolExecutor

    jobs = [(chelsea, mask, s) for mask in (3, 5, 7) for s in (0, 1)] * 2
    alone = [vecspan.gradient(image, mask, s, direction=True) for image, mask, s in jobs]
    with ThreadPoolExecutor(6) as pool:
        together = list(pool.map(lambda job: vecspan.gradient(*job, direction=True), jobs))
    for (m1, d1), (m2, d2) in zip(alone, together):
        assert np.array_equal(m1.view(np.uint64), m2.view(np.uint64))
        assert np.array_equal(d1.view(np.uint64), d2.view(np.uint64))
