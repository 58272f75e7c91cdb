"""vecspan.gradient on dask arrays: overlapping blocks, one engine call each.

Each chunk is grown by the window's half side, (mask - 1) // 2 pixels of its
neighbours, on the two image axes, with no padding at the image border; the
engine runs on the grown block, and the margins are cut off again. Every
pixel of a chunk that is not within the margin of the image border then has
its whole window inside the block, so it gets the value that one call on the
whole image gives it, and the border stays 0 as in one call.
"""
from __future__ import annotations

import functools

import numpy as np

from . import _scan

_ELEMENT_LIMIT = 2**31 - 1


def gradient(image, mask, s, want_direction, scale):
    import dask.array as da
    from dask.array.overlap import overlap, trim_internal

    half = (mask - 1) // 2
    depth = {}
    whole = {}
    for axis in (0, 1):
        if image.shape[axis] < mask:
            # No window fits along this axis: every output is 0, and the
            # axis needs no neighbours; one chunk keeps it simple.
            depth[axis] = 0
            whole[axis] = -1
        else:
            depth[axis] = half
    if image.ndim == 3:
        depth[2] = 0
        whole[2] = -1  # a pixel's vector is never split
    if whole:
        image = image.rechunk(whole)
    # Chunks smaller than the margin are merged with a neighbour here.
    grown = overlap(image, depth=depth, boundary="none", allow_rechunk=True)
    channels = image.shape[2] if image.ndim == 3 else 1
    largest = max(grown.chunks[0], default=0) * max(grown.chunks[1], default=0) * channels
    if largest > _ELEMENT_LIMIT:
        raise ValueError(
            f"a block of {max(grown.chunks[0])} x {max(grown.chunks[1])} x {channels} "
            f"(a chunk with its margins of {half} pixels) is more than the 2147483647 "
            "elements that one engine call takes: rechunk the image into smaller chunks"
        )

    block = functools.partial(_block, mask=mask, s=s, want_direction=want_direction, scale=scale)
    layout = {}
    if want_direction:
        chunks = grown.chunks[:2] + ((2,),)
        if image.ndim == 2:
            layout["new_axis"] = 2
    else:
        chunks = grown.chunks[:2]
        if image.ndim == 3:
            layout["drop_axis"] = 2
    meta = np.empty((0,) * len(chunks), np.float64)
    result = da.map_blocks(block, grown, chunks=chunks, dtype=np.float64, meta=meta, **layout)
    margins = {0: depth[0], 1: depth[1]}
    if want_direction:
        margins[2] = 0
    result = trim_internal(result, margins, boundary="none")
    if want_direction:
        return result[:, :, 0], result[:, :, 1]
    return result


def _block(pixels, mask, s, want_direction, scale):
    planes, _ = _scan(np.asarray(pixels), mask, s, want_direction, scale, stacked=True)
    return planes
