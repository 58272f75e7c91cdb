# Checked by mypy in test_types.py, never run: the return types that the
# overloads of vecspan.gradient give each call form.
from typing import Tuple, Union

import numpy as np
from numpy.typing import NDArray
from typing_extensions import assert_type

import vecspan

Float = NDArray[np.float64]
image = np.zeros((4, 4, 3), np.uint8)
assert_type(vecspan.gradient(image), Float)
assert_type(vecspan.gradient(image, 5, 1), Float)
assert_type(vecspan.gradient(image, direction=False, data_range=1.0), Float)
assert_type(vecspan.gradient(image, 5, direction=True), Tuple[Float, Float])
wanted: bool = bool(image.size)
assert_type(vecspan.gradient(image, direction=wanted), Union[Float, Tuple[Float, Float]])
assert_type(vecspan.MAX_MASK, int)
