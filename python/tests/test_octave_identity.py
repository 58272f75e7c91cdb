"""vecspan.gradient against the Octave MEX build of the same run, bit for bit.

Every case is run once through Octave (conftest.run_octave), which converts
the image as an Octave user would (double (img), double (img) / 257,
double (img) * 255 / R) and calls vecspan (img, mask, s) for both outputs.
Python gets the same values in the dtype, layout and strides of the case.
"""
import numpy as np
import pytest

import vecspan
from conftest import photo, run_octave, same_bits

HUGE = 10**12  # saturates to 2147483647 in both: prune until no pair is left
rng = np.random.default_rng(20270103)


def crop(image):
    return image[100:160, 180:260]


def ties(shape, levels):
    """Few distinct values: equal distances everywhere, the tie order decides."""
    return (rng.integers(0, levels, shape) * (255 // (levels - 1))).astype(np.uint8)


def with_nans(image):
    out = image.astype(np.float64)
    out[rng.random(out.shape[:2]) < 0.02] = np.nan
    out[20:26, 30:33, 1] = np.nan
    return out


def unaligned(image):
    raw = np.zeros(image.nbytes + 1, np.uint8)
    out = np.frombuffer(raw.data, np.float64, image.size, offset=1).reshape(image.shape)
    out[...] = image
    assert not out.flags.aligned
    return out


def big_endian(image, dtype):
    return image.astype(np.dtype(dtype).newbyteorder(">"))


def cases():
    """name: (image, mask, s, data_range)."""
    chelsea = photo("chelsea.png")
    hubble = photo("hubble_deep_field.jpg")
    table = {}
    for mask in (1, 3, 5, 7, 9):
        table[f"chelsea-m{mask}-s0"] = (chelsea, mask, 0, None)
        for s in (0, 1, 2, 3, HUGE):
            table[f"crop-m{mask}-s{s}"] = (crop(chelsea), mask, s, None)
    table["chelsea-m3-s1"] = (chelsea, 3, 1, None)
    table["chelsea-m5-huge"] = (chelsea, 5, HUGE, None)
    table["chelsea-m3-negative-s"] = (chelsea, 3, -5, None)
    table["hubble-m3-s0"] = (hubble, 3, 0, None)
    table["hubble-m5-s1"] = (hubble, 5, 1, None)
    # channels: one (2-D and H x W x 1), three, four
    table["one-channel-2d-m5"] = (chelsea[:, :, 1], 5, 1, None)
    table["one-channel-3d-m3"] = (chelsea[:, :, 1:2], 3, 0, None)
    four = np.dstack([chelsea, hubble[:300, :451, 2]])
    for mask, s in ((3, 0), (5, 2), (7, HUGE)):
        table[f"four-channels-m{mask}-s{s}"] = (crop(four), mask, s, None)
    table["four-channels-full-m3"] = (four, 3, 0, None)
    # NaN and ties
    table["nan-m3-s0"] = (with_nans(chelsea), 3, 0, None)
    table["nan-m5-s2"] = (with_nans(crop(chelsea)), 5, 2, None)
    table["all-nan-m3"] = (np.full((9, 11, 3), np.nan), 3, 0, None)
    table["constant-m5"] = (np.full((20, 30, 3), 77, np.uint8), 5, 1, None)
    table["black-white-m3-s0"] = (ties((40, 50, 3), 2), 3, 0, None)
    table["black-white-m5-huge"] = (ties((40, 50, 3), 2), 5, HUGE, None)
    table["three-levels-m7-s1"] = (ties((40, 50, 3), 3), 7, 1, None)
    table["grey-levels-m9-s3"] = (ties((30, 35, 1), 4), 9, 3, None)
    # views: strides, order, byte order, alignment
    table["strided-m3"] = (chelsea[::2, ::3], 3, 0, None)
    table["reversed-m5"] = (chelsea[::-1, ::-1, ::-1], 5, 1, None)
    table["fortran-m3"] = (np.asfortranarray(chelsea), 3, 0, None)
    table["fortran-float64-m5"] = (np.asfortranarray(chelsea, np.float64), 5, 0, None)
    table["transposed-m5"] = (chelsea.transpose(1, 0, 2), 5, 0, None)
    table["channel-first-view-m3"] = (np.moveaxis(np.moveaxis(chelsea, 2, 0).copy(), 0, 2), 3, 0, None)
    table["float64-slice-m3"] = (np.asfortranarray(chelsea, np.float64)[10:200, 5:300, :], 3, 0, None)
    table["big-endian-float64-m3"] = (big_endian(chelsea, np.float64), 3, 0, None)
    table["big-endian-uint16-m3"] = (big_endian(chelsea.astype(np.uint16) * 257, np.uint16), 3, 0, None)
    table["unaligned-float64-m3"] = (unaligned(crop(chelsea).astype(np.float64)), 3, 0, None)
    # every dtype, as is, by its default and with data_range
    small = crop(chelsea)
    table["uint16-x257-m3"] = (small.astype(np.uint16) * 257, 3, 0, None)
    table["uint16-all-values-m3"] = (np.arange(65536, dtype=np.uint16).reshape(256, 256), 3, 0, None)
    table["uint16-random-m5"] = (rng.integers(0, 65536, (60, 80, 3)).astype(np.uint16), 5, 1, None)
    table["uint16-12bit-range-m3"] = (rng.integers(0, 4096, (60, 80, 3)).astype(np.uint16), 3, 0, 4095)
    table["uint8-range-1000-m3"] = (small, 3, 0, 1000)
    table["int8-m3"] = ((small.astype(np.int16) - 128).astype(np.int8), 3, 0, None)
    table["int16-m3"] = (rng.integers(-3000, 3000, (60, 80, 3)).astype(np.int16), 3, 0, None)
    table["int32-m3"] = (small.astype(np.int32) * 1000 - 90000, 3, 0, None)
    table["uint32-m3"] = (small.astype(np.uint32) * 16843009, 3, 0, None)
    table["int64-huge-m3"] = (rng.integers(-2**62, 2**62, (60, 80, 3), dtype=np.int64), 3, 0, None)
    table["uint64-huge-m3"] = (rng.integers(0, 2**64 - 1, (60, 80, 3), dtype=np.uint64), 3, 0, None)
    table["float16-m3"] = ((small / 3).astype(np.float16), 3, 0, None)
    table["float32-m5"] = ((small / 7).astype(np.float32), 5, 1, None)
    table["float32-unit-range-m3"] = ((small / 255).astype(np.float32), 3, 0, 1)
    table["float64-unit-range-m5"] = (small / 255, 5, 0, 1)
    table["float64-range-255-m3"] = (small / 255 * 200, 3, 0, 255)
    return table


CASES = cases()


def octave_conversion(image, data_range):
    if data_range is not None:
        return "none" if data_range == 255 else repr(float(data_range))
    return "257" if np.asarray(image).dtype.str[1:] == "u2" else "none"


@pytest.fixture(scope="module")
def octave(tmp_path_factory):
    work = tmp_path_factory.mktemp("octave")
    return run_octave({name: (image, mask, s, octave_conversion(image, data_range))
                       for name, (image, mask, s, data_range) in CASES.items()}, work)


@pytest.mark.parametrize("name", list(CASES))
def test_equals_octave(name, octave):
    image, mask, s, data_range = CASES[name]
    converted, magnitude, direction = octave[name]
    assert same_bits(vecspan._engine_image(np.asarray(image), vecspan._scale_for(
        np.asarray(image).dtype, vecspan._data_range(data_range), np.ndim(image))), converted)
    m = vecspan.gradient(image, mask, s, data_range=data_range)
    m2, d2 = vecspan.gradient(image, mask, s, direction=True, data_range=data_range)
    assert same_bits(m, magnitude)
    assert same_bits(m2, magnitude)
    assert same_bits(d2, direction)


def test_uint16_is_divided_by_257():
    # Every value: (x * 255) / 65535, the default, is x / 257 to the bit.
    values = np.arange(65536, dtype=np.uint16).reshape(256, 256)
    converted = vecspan._engine_image(values, vecspan._scale_for(values.dtype, None, 2))
    assert same_bits(converted, values.astype(np.float64) / 257)
