"""Robust vector gradient of multi-channel images, bit-exact.

``vecspan.gradient`` runs the engine of the vecspan MEX function for MATLAB
and GNU Octave on NumPy arrays, and on dask arrays for images larger than
memory or spread over a cluster. Its results are the MEX function's, bit
for bit.
"""
from __future__ import annotations

import numbers
import operator
import sys
import warnings
from typing import TYPE_CHECKING, Literal, Optional, Tuple, Union, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _core

if TYPE_CHECKING:
    import dask.array

try:
    from importlib.metadata import PackageNotFoundError, version as _version

    __version__ = _version("vecspan")
except PackageNotFoundError:  # pragma: no cover - only outside an installation
    __version__ = "unknown"

__all__ = ["gradient", "RangeWarning", "MAX_MASK"]

#: The largest window side: mask * mask vectors fit a 32-bit signed count.
MAX_MASK: int = _core.MAX_MASK

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1
# What the engine's distance is made for: white is 255 in every channel.
_WHITE = 255.0


class RangeWarning(UserWarning):
    """The image's values do not look like 0..255, the scale of the distance.

    Given when a floating-point image holds only values within 0..1 (as
    scikit-image's ``img_as_float`` gives) and no ``data_range`` says what
    they are, and when a floating-point dask image has no ``data_range``
    (its values are not looked at before it is computed).
    """


FloatArray = NDArray[np.float64]


# A dask array is array_like too (it has __array__): its overloads come first
# and win, which type checkers report as an overlap.
@overload
def gradient(  # type: ignore[misc]
    image: "dask.array.Array",
    mask: int = ...,
    s: int = ...,
    *,
    direction: Literal[False] = ...,
    data_range: Optional[float] = ...,
) -> "dask.array.Array": ...
@overload
def gradient(  # type: ignore[misc]
    image: "dask.array.Array",
    mask: int = ...,
    s: int = ...,
    *,
    direction: Literal[True],
    data_range: Optional[float] = ...,
) -> Tuple["dask.array.Array", "dask.array.Array"]: ...
@overload
def gradient(
    image: ArrayLike,
    mask: int = ...,
    s: int = ...,
    *,
    direction: Literal[False] = ...,
    data_range: Optional[float] = ...,
) -> FloatArray: ...
@overload
def gradient(
    image: ArrayLike,
    mask: int = ...,
    s: int = ...,
    *,
    direction: Literal[True],
    data_range: Optional[float] = ...,
) -> Tuple[FloatArray, FloatArray]: ...
@overload
def gradient(
    image: ArrayLike,
    mask: int = ...,
    s: int = ...,
    *,
    direction: bool,
    data_range: Optional[float] = ...,
) -> Union[FloatArray, Tuple[FloatArray, FloatArray]]: ...


def gradient(image, mask=3, s=0, *, direction=False, data_range=None):
    """Robust vector gradient of a one- or multi-channel image.

    For every pixel whose whole ``mask`` x ``mask`` window lies inside the
    image, the distance between every pair of pixel vectors in the window is
    measured and the most distant pair taken; then, ``s`` times, both
    vectors of the current pair are set aside and the most distant pair of
    those that remain is taken. The magnitude is the distance of the final
    pair, the direction the angle of the line through the window positions
    of that pair. The results are those of the MEX function ``vecspan`` for
    MATLAB and GNU Octave on the same picture, bit for bit.

    The distance between two pixel vectors x and y (their channel values on
    the 0..255 scale) is::

        d = 1 - (1 - a * 0.636619772367581) * (1 - norm(x - y) / 441.6729559300637)

    where ``a = acos(dot(x, y) / (norm(x) * norm(y)))`` is their angle,
    taken only when ``dot(x, y)`` is not zero (``a = 0`` otherwise), and
    441.67... is 255 * sqrt(3), black to white in 8-bit RGB: d is 0 for
    identical vectors and exactly 1 for black against white. A NaN value
    gives a NaN distance, which is never chosen. Among equal distances the
    pair with the lowest window positions wins, positions counted down the
    window's columns, column by column (the MEX function's column-major
    order, whatever the memory order of ``image``).

    Parameters
    ----------
    image : array_like or dask.array.Array
        ``H x W`` (one channel) or ``H x W x C``; ``image[r, c, k]`` is
        MATLAB's ``image(r+1, c+1, k+1)``. Any strides, memory order and byte
        order; at most 2147483647 elements (a dask array: in each chunk with
        its margins). The values are converted to float64 on the 0..255
        scale as follows, each step rounded on its own:

        ===============================  =====================================
        dtype                            value used (``data_range`` not given)
        ===============================  =====================================
        uint8                            as is (exact)
        uint16                           ``x / 257``: the same bits as
                                         ``double(img) / 257`` in Octave, so
                                         65535 is 255
        int8, int16, int32, uint32       as is (exact)
        int64, uint64                    as is: exact up to 2**53 in
                                         magnitude, beyond that rounded to the
                                         nearest double, as ``double()`` does
        float16, float32                 widened to float64 exactly
        float64                          as is (used in place when it is
                                         Fortran-ordered, aligned and native)
        ===============================  =====================================

        bool, complex, longdouble, object, string and date types raise
        ``TypeError``.
    mask : int, default 3
        The window side: an odd integer from 1 to ``MAX_MASK`` (46339).
    s : int, default 0
        Pruning passes; 0 or less prunes nothing. Values beyond the 32-bit
        range act as its ends (2147483647 prunes until no pair is left;
        passes stop as soon as one finds no pair, so a huge ``s`` costs no
        more than ``(mask**2 - 1) // 2`` passes).
    direction : bool, default False
        Also return the direction (keyword only).
    data_range : float, optional
        The value that stands for white in ``image`` (keyword only). Values
        are then scaled to 0..255 as ``(x * 255) / data_range``, each
        operation rounded on its own, as ``double(img) * 255 / data_range``
        in Octave: ``data_range=1`` for 0..1 floats (``img_as_float``; the
        same bits as ``im2double(img) * 255``), ``data_range=4095`` for
        12-bit data in uint16, ``data_range=65535`` for full 16-bit data (the
        same bits as ``x / 257``, the uint16 default). ``data_range=255``
        takes the values as they are, whatever the dtype, and silences the
        0..1 warning.

    Returns
    -------
    magnitude : numpy.ndarray or dask.array.Array
        ``H x W`` float64 (Fortran-ordered for a NumPy image): the distance
        of each pixel's final pair, or -1 when no pair is left (``mask`` 1;
        ``s >= (mask**2 - 1) // 2``; or too few distances above -1 in the
        window).
    direction : numpy.ndarray or dask.array.Array
        Only with ``direction=True``. ``H x W`` float64, in radians:
        ``atan(dr / dc)`` of the row and column differences between the
        window positions of the final pair, rows counted downward; in
        (-pi/2, pi/2], pi/2 for a vertical pair; NaN where the window never
        had a pair.

        Both outputs are 0 on the border, ``(mask - 1) // 2`` pixels wide;
        an image smaller than the window gives zeros only. A dask image gives
        lazy dask arrays chunked as the image (see Notes).

    Raises
    ------
    TypeError
        ``image`` is not of a real numeric dtype; ``mask`` or ``s`` is not an
        integer (a float such as 5.0 included: pass ``int(mask)``);
        ``data_range`` is not a real number.
    ValueError
        ``mask`` is not odd or not from 1 to 46339 ("Input mask must be an
        odd integer from 1 to 46339."); ``image`` has fewer than 2 or more
        than 3 dimensions, or more than 2147483647 elements;
        ``data_range`` is not finite and above 0.
    MemoryError
        The call's scratch and outputs need more memory than the system
        reports as available (Linux: MemAvailable, or the room under a
        cgroup limit if smaller), checked before anything is allocated, with
        the MEX function's message. The scratch counts the float64
        column-major copy of ``image`` that the call makes when ``image``
        cannot be used in place. Calls that need less than 64 MiB are not
        checked.

    Warns
    -----
    RangeWarning
        A floating-point image whose finite values all lie within 0..1 and
        no ``data_range``: the distance is made for 0..255, and on 0..1 its
        Euclidean part almost vanishes (a grey step 50 -> 200 gives 0.0023
        instead of 0.5882). Pass ``data_range=1`` to scale, or
        ``data_range=255`` to take the values as they are. A floating-point
        dask image without ``data_range`` always warns, as its values are
        not looked at before it is computed.

    Notes
    -----
    The call runs on the calling thread with the GIL released: threads run
    their calls side by side, and dask's threaded scheduler parallelises a
    dask image that way.

    A dask image is computed with overlapping blocks: each chunk grown by
    ``(mask - 1) // 2`` pixels of its neighbours on the two image axes, no
    padding at the image border (which stays 0, as in one call), the
    channel axis in one chunk. Chunks smaller than that margin are merged
    with their neighbours. The result is bit-identical to one call on the
    whole image whatever the chunks. With ``direction=True`` compute both
    outputs together (``dask.compute(m, d)`` or ``dask.array.store``): each
    block is then scanned once.

    Examples
    --------
    A black and white step, 5 rows of 6 pixels, 3 channels:

    >>> import numpy as np
    >>> import vecspan
    >>> image = np.zeros((5, 6, 3), np.uint8)
    >>> image[:, 3:] = 255
    >>> vecspan.gradient(image)
    array([[0., 0., 0., 0., 0., 0.],
           [0., 0., 1., 1., 0., 0.],
           [0., 0., 1., 1., 0., 0.],
           [0., 0., 1., 1., 0., 0.],
           [0., 0., 0., 0., 0., 0.]])
    >>> magnitude, angle = vecspan.gradient(image, 5, direction=True)
    >>> angle[2, 2:4]
    array([0., 0.])

    A photo read with Pillow, as 0..1 floats:

    >>> from PIL import Image  # doctest: +SKIP
    >>> photo = np.asarray(Image.open("photo.png"))  # doctest: +SKIP
    >>> vecspan.gradient(photo / 255, data_range=1)  # doctest: +SKIP
    """
    mask = _whole(mask, "mask", "the window side, odd, from 1 to 46339")
    # Clamped first so that any Python int reaches the engine's test.
    mask = _core.check_mask(max(min(mask, _INT32_MAX), _INT32_MIN))
    s = _whole(s, "s", "the number of pruning passes")
    s = max(min(s, _INT32_MAX), _INT32_MIN)
    want_direction = _flag(direction, "direction")
    scale = _data_range(data_range)

    dask_array = sys.modules.get("dask.array")
    if dask_array is not None and isinstance(image, dask_array.Array):
        scale = _scale_for(image.dtype, scale, image.ndim)
        if image.dtype.kind == "f" and data_range is None:
            warnings.warn(
                "a floating-point dask image is not looked at before it is computed: "
                "say what its values are with data_range (255 takes them as they are, "
                "as here; 1 scales 0..1 to 0..255)",
                RangeWarning,
                stacklevel=2,
            )
        from . import _dask

        return _dask.gradient(image, mask, s, want_direction, scale)

    image = np.asarray(image)
    scale = _scale_for(image.dtype, scale, image.ndim)
    if image.dtype.kind == "f" and data_range is None and _looks_like_unit_range(image):
        warnings.warn(
            "the image's values all lie within 0..1, but the distance is made for "
            "0..255: its Euclidean part almost vanishes. Pass data_range=1 to scale "
            "them to 0..255, or data_range=255 to take them as they are",
            RangeWarning,
            stacklevel=2,
        )
    magnitude, angle = _scan(image, mask, s, want_direction, scale)
    return (magnitude, angle) if want_direction else magnitude


def _whole(value, name, what):
    """An integer argument, as Python's own functions take one."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer ({what}), not a bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(
            f"{name} must be an integer ({what}), not {type(value).__name__}; "
            f"int({name}) truncates a float"
        ) from None


def _flag(value, name):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return bool(value)


def _data_range(value):
    """The divisor of (x * 255), or None to take the values as they are."""
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(
            "data_range must be a real number, the value that stands for white "
            f"(255, 65535, 1, ...), not {type(value).__name__}"
        )
    value = float(value)
    if not (np.isfinite(value) and value > 0):
        raise ValueError(f"data_range must be finite and above 0, not {value!r}")
    return None if value == _WHITE else value


def _scale_for(dtype, scale, ndim):
    """Checks the image's dtype and dimensions; returns the divisor to use."""
    kind = dtype.kind
    if kind == "b":
        raise TypeError(
            "vecspan.gradient takes a numeric image, not booleans: pass "
            "image.astype(np.uint8) * 255 for black and white"
        )
    if kind == "c":
        raise TypeError(
            f"vecspan.gradient takes a real image, not {dtype}: pass image.real "
            "(or np.abs(image)) as float64"
        )
    if kind == "f" and dtype.itemsize > 8:
        raise TypeError(
            f"{dtype} holds more than float64 does: pass image.astype(np.float64), "
            "which rounds each value to the nearest double"
        )
    if kind not in "uif":
        raise TypeError(
            "vecspan.gradient takes a real numeric image (an integer type, float16, "
            f"float32 or float64), not {dtype}: pass np.asarray(image, dtype=np.float64)"
        )
    if ndim > 3:
        raise ValueError(_core.TOO_MANY_DIMENSIONS)
    if ndim < 2:
        raise ValueError(
            f"the image must be H x W or H x W x C, not {ndim}-dimensional: "
            "pass image[np.newaxis] for one row"
        )
    if scale is None and kind == "u" and dtype.itemsize == 2:
        return 65535.0  # x * 255 / 65535 is x / 257, to the bit
    return scale


def _looks_like_unit_range(image):
    if image.size == 0:
        return False
    low = np.fmin.reduce(image, axis=None)
    high = np.fmax.reduce(image, axis=None)
    return bool(low >= 0 and 0 < high <= 1)


def _engine_image(image, scale):
    """``image`` as float64 in the engine's column-major layout, on 0..255."""
    if scale is None and _in_place(image):
        return image
    converted = np.empty(image.shape, np.float64, order="F")
    np.copyto(converted, image, casting="unsafe")
    if scale is not None:
        np.multiply(converted, _WHITE, out=converted)
        np.divide(converted, scale, out=converted)
    return converted


def _in_place(image):
    return image.dtype == np.float64 and image.flags.f_contiguous and image.flags.aligned


def _scan(image, mask, s, want_direction, scale, stacked=False):
    """One engine call on a checked NumPy image: (magnitude, direction or None).

    With ``stacked``, both outputs are the two planes of one H x W x 2
    Fortran-ordered array (returned as the magnitude), as a dask block.
    """
    rows, cols = image.shape[:2]
    channels = image.shape[2] if image.ndim == 3 else 1
    copies = not (scale is None and _in_place(image))
    _core.check_call(rows, cols, channels, mask, want_direction, 8 * image.size if copies else 0)
    pixels = _engine_image(image, scale)
    if stacked:
        planes = np.zeros((rows, cols, 2 if want_direction else 1), order="F")
        angle = planes[:, :, 1] if want_direction else None
        _core.scan(pixels, mask, s, planes[:, :, 0], angle)
        return planes if want_direction else planes[:, :, 0], None
    magnitude = np.zeros((rows, cols), order="F")
    angle = np.zeros((rows, cols), order="F") if want_direction else None
    _core.scan(pixels, mask, s, magnitude, angle)
    return magnitude, angle
