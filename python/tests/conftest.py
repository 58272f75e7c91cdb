"""Shared fixtures: the photos of data/, and results of the Octave MEX build.

VECSPAN_OCTAVE_DIR names the folder of the Octave build's vecspan.mex (the
python lane of ./run-tests sets it to the native lane's); without it the
tests that compare with Octave are skipped.
"""
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

TOP = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent


def photo(name):
    """A photo of data/ as H x W x 3 uint8."""
    with Image.open(TOP / "data" / name) as picture:
        return np.asarray(picture.convert("RGB"))


@pytest.fixture(scope="session")
def chelsea():
    return photo("chelsea.png")


@pytest.fixture(scope="session")
def hubble():
    return photo("hubble_deep_field.jpg")


def octave_dir():
    folder = os.environ.get("VECSPAN_OCTAVE_DIR")
    if not folder:
        pytest.skip("VECSPAN_OCTAVE_DIR is not set: no Octave build to compare with")
    if not (Path(folder) / "vecspan.mex").is_file():
        pytest.fail(f"VECSPAN_OCTAVE_DIR={folder} holds no vecspan.mex")
    return folder


def run_octave(cases, work):
    """Runs the Octave MEX on cases {name: (image, mask, s, conversion)}.

    image is written as its values (any layout, read as Octave reads
    column-major data); conversion is "none", "257" or a data range. Returns
    {name: (converted image, magnitude, direction)}, each as float64 arrays.
    """
    folder = octave_dir()
    program = shutil.which("octave-cli") or shutil.which("octave")
    if program is None:
        pytest.fail("octave-cli is not installed")
    lines = []
    for name, (image, mask, s, conversion) in cases.items():
        values = np.asarray(image)
        values = values.astype(values.dtype.newbyteorder("="))
        kind = {"f2": "single"}.get(values.dtype.str[1:])
        if kind:  # Octave has no half floats; single holds them exactly
            values = values.astype(np.float32)
        octave_class = {
            "u1": "uint8", "u2": "uint16", "u4": "uint32", "u8": "uint64",
            "i1": "int8", "i2": "int16", "i4": "int32", "i8": "int64",
            "f4": "single", "f8": "double",
        }[values.dtype.str[1:]]
        shape = values.shape + (1,) * (3 - values.ndim)
        (work / f"{name}.in").write_bytes(values.tobytes(order="F"))
        lines.append(f"{work / name} {octave_class} {shape[0]} {shape[1]} {shape[2]} "
                     f"{mask} {s} {conversion}")
    manifest = work / "manifest.txt"
    manifest.write_text("\n".join(lines) + "\n")
    subprocess.run(
        [program, "--no-gui", "--no-window-system", "--norc", "--no-history", "--quiet",
         "--path", folder, "--path", str(HERE),
         "--eval", f"octave_reference ('{manifest}')"],
        check=True, cwd=work, timeout=1200)
    results = {}
    for name, (image, _, _, _) in cases.items():
        shape = np.shape(image)
        rows, cols = shape[0], shape[1]
        converted = np.fromfile(work / f"{name}.image", "<f8").reshape(shape, order="F")
        out = np.fromfile(work / f"{name}.out", "<f8")
        results[name] = (converted,
                         out[: rows * cols].reshape((rows, cols), order="F"),
                         out[rows * cols:].reshape((rows, cols), order="F"))
    return results


def same_bits(a, b):
    """Whether two float64 arrays hold the same bits, element for element."""
    a = np.ascontiguousarray(a, dtype=np.float64)
    b = np.ascontiguousarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))
