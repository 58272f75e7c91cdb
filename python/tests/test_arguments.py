"""What vecspan.gradient refuses, with which error and words, and what it
accepts at the ends of its ranges."""
import doctest
import re
import warnings
from pathlib import Path

import numpy as np
import pytest

import vecspan
from vecspan import _core

IMAGE = np.arange(5 * 6 * 3, dtype=np.uint8).reshape(5, 6, 3)
MASK_TEXT = "Input mask must be an odd integer from 1 to 46339."

REFUSALS = [
    # (arguments, keywords, error, message: exact text or a regex)
    ((IMAGE, 4), {}, ValueError, MASK_TEXT),
    ((IMAGE, 0), {}, ValueError, MASK_TEXT),
    ((IMAGE, -3), {}, ValueError, MASK_TEXT),
    ((IMAGE, 46341), {}, ValueError, MASK_TEXT),
    ((IMAGE, 2**70 + 1), {}, ValueError, MASK_TEXT),
    ((IMAGE, 3.0), {}, TypeError, re.compile(r"^mask must be an integer .*not float")),
    ((IMAGE, "3"), {}, TypeError, re.compile(r"^mask must be an integer .*not str")),
    ((IMAGE, None), {}, TypeError, re.compile(r"^mask must be an integer")),
    ((IMAGE, True), {}, TypeError, re.compile(r"^mask must be an integer .*not a bool")),
    ((IMAGE, np.array([3, 5])), {}, TypeError, re.compile(r"^mask must be an integer")),
    ((IMAGE, 3, 1.5), {}, TypeError, re.compile(r"^s must be an integer .*not float")),
    ((IMAGE, 3, float("nan")), {}, TypeError, re.compile(r"^s must be an integer")),
    ((IMAGE, 3, "0"), {}, TypeError, re.compile(r"^s must be an integer")),
    ((IMAGE,), {"direction": 1}, TypeError, re.compile(r"^direction must be True or False")),
    ((IMAGE,), {"data_range": 0}, ValueError, re.compile(r"^data_range must be finite and above 0")),
    ((IMAGE,), {"data_range": -255}, ValueError, re.compile(r"^data_range must be finite")),
    ((IMAGE,), {"data_range": float("inf")}, ValueError, re.compile(r"^data_range must be finite")),
    ((IMAGE,), {"data_range": float("nan")}, ValueError, re.compile(r"^data_range must be finite")),
    ((IMAGE,), {"data_range": "255"}, TypeError, re.compile(r"^data_range must be a real number")),
    ((IMAGE,), {"data_range": True}, TypeError, re.compile(r"^data_range must be a real number")),
    ((IMAGE > 9,), {}, TypeError, re.compile(r"not booleans: pass image.astype\(np.uint8\) \* 255")),
    ((IMAGE + 1j,), {}, TypeError, re.compile(r"a real image, not complex128: pass image.real")),
    ((IMAGE.astype(object),), {}, TypeError, re.compile(r"not object: pass np.asarray")),
    ((np.full((4, 4), "a"),), {}, TypeError, re.compile(r"not <U1")),
    ((np.zeros((4, 4), "datetime64[s]"),), {}, TypeError, re.compile(r"not datetime64")),
    ((np.zeros((4, 4), np.longdouble),), {}, TypeError, re.compile(r"holds more than float64")),
    ((np.zeros(5),), {}, ValueError, re.compile(r"H x W or H x W x C, not 1-dimensional")),
    ((np.float64(3),), {}, ValueError, re.compile(r"not 0-dimensional")),
    ((np.zeros((2, 2, 2, 2)),), {}, ValueError, "Input image can not have more than 3 dimensions!"),
    ((np.broadcast_to(np.uint8(0), (46341, 46341)),), {}, ValueError,
     "Input image can not have more than 2147483647 elements."),
    ((np.broadcast_to(np.uint8(0), (40000, 40000, 2)),), {}, ValueError,
     "Input image can not have more than 2147483647 elements."),
    ((np.zeros((0, 2**33)),), {}, ValueError,
     "Input image dimension 2 is 8589934592, more than 2147483647."),
]


@pytest.mark.parametrize("arguments, keywords, error, message", REFUSALS)
def test_refusals(arguments, keywords, error, message):
    with pytest.raises(error) as raised:
        vecspan.gradient(*arguments, **keywords)
    if isinstance(message, str):
        assert str(raised.value) == message
    else:
        assert message.search(str(raised.value)), str(raised.value)


def test_ends_of_the_ranges():
    one = vecspan.gradient(IMAGE)
    # s saturates to the 32-bit range, as in the MEX function.
    assert np.array_equal(vecspan.gradient(IMAGE, 3, 2**80), vecspan.gradient(IMAGE, 3, 2**31 - 1))
    assert np.array_equal(vecspan.gradient(IMAGE, 3, -2**80), one)
    assert np.array_equal(vecspan.gradient(IMAGE, np.int64(3), np.uint8(0)), one)
    assert vecspan.gradient(IMAGE, 46339).shape == (5, 6)  # the largest mask, no pixel fits
    assert np.all(vecspan.gradient(IMAGE, 1) == -1)
    empty = vecspan.gradient(np.zeros((0, 7, 3)), 3, direction=True)
    assert [a.shape for a in empty] == [(0, 7), (0, 7)]
    assert vecspan.gradient([[1, 2, 3], [4, 5, 6], [7, 8, 9]]).shape == (3, 3)


def available_bytes():
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemAvailable:"):
            return int(line.split()[1]) * 1024
    return None


def test_memory_refusals():
    """The MEX function's memory check and messages, before anything is allocated.

    Neither image takes memory: np.zeros maps zero pages that are never
    written. Were a call let through, the one engine call that could run
    (mask 46339, one pixel) would fail to allocate its scratch, and the
    other writes nothing: no pixel of 2 rows fits a 3 x 3 window.
    """
    available = available_bytes()
    if available is None or available > 30e9:
        pytest.skip("the machine has too much memory for these calls to be refused")
    square = np.zeros((46339, 46339), order="F")
    scratch = _core.scratch_bytes(46339, 46339, 1, 46339)
    with pytest.raises(MemoryError) as raised:
        vecspan.gradient(square, 46339)
    assert str(raised.value) == f"Not enough memory for mask 46339: it needs {scratch:.3g} bytes of scratch."
    # Outputs of 2 x 8 x (2^31 - 1) bytes; no scratch, as no window fits.
    flat = np.zeros((2, 2**30 - 1), order="F")
    with pytest.raises(MemoryError) as raised:
        vecspan.gradient(flat, 3, direction=True)
    outputs = 2 * 8 * flat.size
    assert str(raised.value) == (f"Not enough memory for the outputs: they need {outputs:.3g} "
                                 "bytes besides 0 bytes of scratch.")


def test_copy_counts_as_scratch():
    # A uint8 image needs its float64 copy for the call: 17 GB here, with
    # 17 GB of magnitude, more than the machine has in all.
    rows = 46000
    copy = 8 * rows * rows
    available = available_bytes()
    if available is None or available > 2 * copy:
        pytest.skip("the machine has too much memory for this call to be refused")
    scratch = _core.scratch_bytes(rows, rows, 1, 3) + copy
    # Which one depends on whether the copy alone would fit.
    expected = {f"Not enough memory for mask 3: it needs {scratch:.3g} bytes of scratch.",
                f"Not enough memory for the outputs: they need {copy:.3g} bytes "
                f"besides {scratch:.3g} bytes of scratch."}
    with pytest.raises(MemoryError) as raised:
        vecspan.gradient(np.broadcast_to(np.uint8(0), (rows, rows)), 3)
    assert str(raised.value) in expected


def test_unit_range_warning():
    # A grey step 50 -> 200, as 0..1 floats: the Euclidean part is all it has.
    step = np.full((5, 6, 3), 50.0)
    step[:, 3:] = 200
    unit = step / 255
    with pytest.warns(vecspan.RangeWarning, match=r"values all lie within 0..1.*data_range=1"):
        low = vecspan.gradient(unit)
    with warnings.catch_warnings():
        warnings.simplefilter("error", vecspan.RangeWarning)
        scaled = vecspan.gradient(unit, data_range=1)
        vecspan.gradient(unit, data_range=255)
        vecspan.gradient(step.astype(np.float32))  # 50..200: no warning
        vecspan.gradient(np.zeros((4, 4)))  # nothing to see
        vecspan.gradient(np.full((4, 4), np.nan))
    assert low.max() == pytest.approx(0.0023, abs=1e-4)
    assert scaled.max() == pytest.approx(0.5882, abs=1e-4)


def test_docstring_examples():
    failures, tried = doctest.testmod(vecspan, optionflags=doctest.NORMALIZE_WHITESPACE)[:2]
    assert tried > 0 and failures == 0


def test_installed_package_is_tested():
    # The tests import the package pip installed, not the sources beside them.
    assert "site-packages" in Path(vecspan.__file__).parts
