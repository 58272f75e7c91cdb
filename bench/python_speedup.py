"""Benchmark of vecspan.gradient (not a test): one call against the Octave MEX
function, and dask's threaded scheduler on 1..nproc threads.

    python bench/python_speedup.py OCTAVE_DIR [--masks 3 5] [--repeats 3] [--threads 1 2 4 8 15]
                        [--chunks 256x4000 500x500 1000x1000]

OCTAVE_DIR holds the Octave build's vecspan.mex (build/native/matlab). The
image is a 12 MP photo: data/hubble_deep_field.jpg resized to 4000 x 3000 by
Pillow's bicubic filter, 8-bit RGB. Every call computes both outputs with
s = 0. Each figure is the best of the repeats, the rounds of the one-call
comparison alternating between Python and Octave; the dask runs store both
outputs into preallocated NumPy arrays (dask.array.store) and each runs in a
process of its own, whose peak resident memory is reported. Every dask result
is checked bit for bit against the one call. Prints Markdown tables with the
machine's load average before and after.
"""
import argparse
import json
import os
import platform
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

TOP = Path(__file__).resolve().parents[1]


def photo():
    from PIL import Image

    with Image.open(TOP / "data" / "hubble_deep_field.jpg") as picture:
        return np.asarray(picture.convert("RGB").resize((4000, 3000), Image.BICUBIC))


def best(function, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def octave_call(octave_dir, raw, shape, mask):
    """Seconds of one [m, d] = vecspan (img, mask, 0) in Octave, timed inside."""
    script = (f"fid = fopen ('{raw}'); img = reshape (fread (fid, Inf, 'uint8=>double'), "
              f"[{shape[0]} {shape[1]} {shape[2]}]); fclose (fid); "
              f"t = tic; [m, d] = vecspan (img, {mask}, 0); printf ('%.6f\\n', toc (t));")
    out = subprocess.run(["octave-cli", "--no-gui", "--norc", "--no-history", "--quiet",
                          "--path", octave_dir, "--eval", script],
                         check=True, capture_output=True, text=True)
    return float(out.stdout.split()[-1])


def one_call_table(octave_dir, image, masks, repeats):
    import vecspan

    fortran = np.asfortranarray(image, dtype=np.float64)
    rows = ["| mask | Octave MEX (s) | Python, float64 Fortran-ordered (s) | ratio | "
            "Python, uint8 as read (s) | ratio |", "|---|---|---|---|---|---|"]
    with tempfile.TemporaryDirectory() as work:
        raw = Path(work) / "image.u8"
        raw.write_bytes(image.tobytes(order="F"))
        for mask in masks:
            mex, in_place, converted = [], [], []
            for _ in range(repeats):
                mex.append(octave_call(octave_dir, raw, image.shape, mask))
                in_place.append(best(lambda: vecspan.gradient(fortran, mask, 0, direction=True), 1))
                converted.append(best(lambda: vecspan.gradient(image, mask, 0, direction=True), 1))
            m, p, c = min(mex), min(in_place), min(converted)
            rows.append(f"| {mask} | {m:.3f} | {p:.3f} | {p / m:.3f} | {c:.3f} | {c / m:.3f} |")
    return "\n".join(rows)


def dask_run(mask, threads, chunks, repeats):
    """In a process of its own: best seconds, and the process's peak memory."""
    import dask
    import dask.array as da

    import vecspan

    image = photo()
    lazy = da.from_array(image, chunks=chunks + (3,))
    magnitude = np.empty(image.shape[:2])
    direction = np.empty(image.shape[:2])

    def run():
        m, d = vecspan.gradient(lazy, mask, 0, direction=True)
        da.store([m, d], [magnitude, direction], lock=False)

    with dask.config.set(scheduler="threads", num_workers=threads):
        seconds = best(run, repeats)
    # Taken before the one call that checks the bits, which needs more.
    peak = peak_resident_bytes()
    expected = vecspan.gradient(image, mask, 0, direction=True)
    same = all(np.array_equal(a.view(np.uint64), b.view(np.uint64))
               for a, b in zip((magnitude, direction), expected))
    return {"seconds": seconds, "peak": peak, "same": same}


def peak_resident_bytes():
    # VmHWM starts anew at exec; ru_maxrss would start from the forking
    # parent's resident size.
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def in_subprocess(mask, threads, chunks, repeats):
    out = subprocess.run([sys.executable, __file__, "--run", json.dumps([mask, threads, chunks,
                                                                          repeats])],
                         check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("octave_dir", nargs="?")
    parser.add_argument("--masks", type=int, nargs="+", default=[3, 5])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", type=int, nargs="+",
                        default=list(range(1, os.cpu_count() + 1)))
    parser.add_argument("--chunks", nargs="+", default=["256x4000", "500x500", "1000x1000"])
    parser.add_argument("--run", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.run:
        mask, threads, chunks, repeats = json.loads(arguments.run)
        print(json.dumps(dask_run(mask, threads, tuple(chunks), repeats)))
        return
    if not arguments.octave_dir:
        parser.error("OCTAVE_DIR is needed")

    import vecspan

    load_before = os.getloadavg()
    image = photo()
    print(f"vecspan {vecspan.__version__}, {platform.processor() or platform.machine()}, "
          f"{os.cpu_count()} cores; image {image.shape[1]} x {image.shape[0]} x 3 uint8; "
          f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    print(f"load average before: {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f}\n")
    print("One call, both outputs, s 0 (best of %d):\n" % arguments.repeats)
    print(one_call_table(arguments.octave_dir, image, arguments.masks, arguments.repeats))

    for mask in arguments.masks:
        one = best(lambda: vecspan.gradient(image, mask, 0, direction=True), arguments.repeats)
        print(f"\nDask threaded, mask {mask}: speed-up against one call on the uint8 image "
              f"({one:.3f} s), peak resident memory of the process in MB:\n")
        chunkings = [tuple(int(n) for n in text.split("x")) for text in arguments.chunks]
        print("| threads | " + " | ".join(f"{r}x{c}: speed-up | peak MB" for r, c in chunkings)
              + " |")
        print("|---|" + "---|---|" * len(chunkings))
        for threads in arguments.threads:
            cells = []
            for chunks in chunkings:
                result = in_subprocess(mask, threads, list(chunks), arguments.repeats)
                flag = "" if result["same"] else " (DIFFERENT BITS)"
                cells.append(f"{one / result['seconds']:.2f}{flag} | {result['peak'] / 1e6:.0f}")
            print(f"| {threads} | " + " | ".join(cells) + " |", flush=True)
    load_after = os.getloadavg()
    print(f"\nload average after: {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f}")


if __name__ == "__main__":
    main()
