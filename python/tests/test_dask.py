"""vecspan.gradient on dask arrays with the threaded scheduler: lazy, and the
bits of one call on the whole image whatever the chunks."""
import warnings

import dask
import dask.array as da
import numpy as np
import pytest

import vecspan
from conftest import same_bits

CHUNKINGS = {
    "squares": (64, 64, 3),
    "rows": (7, 451, 3),
    "smaller-than-margin": (3, 2, 3),  # merged until each holds the margin (on a crop)
    "irregular": ((100, 1, 199), (1, 200, 250), (3,)),
    "channels-split": (50, 90, 1),  # the channel axis joins into one chunk
    "one-chunk": (-1, -1, -1),
}


@pytest.mark.parametrize("chunks", list(CHUNKINGS.values()), ids=list(CHUNKINGS))
@pytest.mark.parametrize("mask, s", [(1, 0), (3, 0), (5, 1), (9, 2)])
def test_equals_one_call(chelsea, chunks, mask, s):
    if chunks == CHUNKINGS["smaller-than-margin"]:
        chelsea = chelsea[100:140, 200:250]
    lazy = da.from_array(chelsea, chunks=chunks)
    m, d = vecspan.gradient(lazy, mask, s, direction=True)
    alone = vecspan.gradient(lazy, mask, s)
    assert isinstance(m, da.Array) and m.shape == chelsea.shape[:2] and m.dtype == np.float64
    expected_m, expected_d = vecspan.gradient(chelsea, mask, s, direction=True)
    with dask.config.set(scheduler="threads"):
        got_m, got_d, got_alone = dask.compute(m, d, alone)
    assert same_bits(got_m, expected_m)
    assert same_bits(got_d, expected_d)
    assert same_bits(got_alone, expected_m)


@pytest.mark.parametrize("shape, chunks, mask", [
    ((300, 451), (40, 70), 5),       # one channel, 2-D
    ((4, 500, 3), (2, 50, 3), 5),    # fewer rows than the window: zeros
    ((0, 20, 3), (1, 5, 3), 3),      # empty
    ((60, 80, 4), (13, 17, 2), 7),   # four channels
])
def test_shapes(chelsea, shape, chunks, mask):
    image = np.resize(chelsea if len(shape) == 3 else chelsea[:, :, 0], shape)
    if len(shape) == 3 and shape[2] == 4:
        image = np.dstack([chelsea[:60, :80], chelsea[:60, :80, :1]])
    m, d = vecspan.gradient(da.from_array(image, chunks=chunks), mask, direction=True)
    expected_m, expected_d = vecspan.gradient(image, mask, direction=True)
    got_m, got_d = dask.compute(m, d, scheduler="threads")
    assert same_bits(got_m, expected_m) and same_bits(got_d, expected_d)


def test_dtypes_and_range(chelsea):
    sixteen = chelsea.astype(np.uint16) * 257
    lazy = da.from_array(sixteen, chunks=(50, 60, 3))
    assert same_bits(vecspan.gradient(lazy, 5).compute(), vecspan.gradient(chelsea, 5))
    unit = da.from_array(chelsea / 255, chunks=(50, 60, 3))
    with warnings.catch_warnings():
        warnings.simplefilter("error", vecspan.RangeWarning)
        scaled = vecspan.gradient(unit, 3, data_range=1)
    assert same_bits(scaled.compute(), vecspan.gradient(chelsea / 255, 3, data_range=1))
    with pytest.warns(vecspan.RangeWarning, match="not looked at before it is computed"):
        vecspan.gradient(unit, 3)


def test_refusals_come_before_any_compute():
    lazy = da.zeros((100, 100, 3), chunks=(10, 10, 3))
    with pytest.raises(ValueError, match=r"^Input mask must be an odd integer from 1 to 46339\.$"):
        vecspan.gradient(lazy, 2)
    with pytest.raises(TypeError, match="not booleans"):
        vecspan.gradient(lazy > 0)
    with pytest.raises(ValueError, match=r"^Input image can not have more than 3 dimensions!$"):
        vecspan.gradient(lazy[..., None])
    huge = da.zeros((50000, 50000, 1), chunks=(50000, 50000, 1), dtype=np.uint8)
    with pytest.raises(ValueError, match=r"a block of 50000 x 50000 x 1 .* rechunk"):
        vecspan.gradient(huge, 3)
    # A large image in small chunks is fine: the element limit is per block.
    large = da.zeros((50000, 50000, 1), chunks=(5000, 5000, 1), dtype=np.uint8)
    assert vecspan.gradient(large, 3).shape == (50000, 50000)
