"""Frame series as lazy Dask arrays: one chunk a frame, read only when
computed, so that a scan of thousands of frames is processed locally or on
a dask.distributed cluster without change.

    import vesk.dask
    frames = vesk.dask.imread("scan/frame_*.cbf")    # shape (n, slow, fast)
    total = frames.sum(axis=0).compute()

Importing this module needs Dask (Debian: python3-dask; python3-distributed
for clusters).
"""

import glob
import os

import dask.array as _da
import numpy as _np
from dask.base import tokenize as _tokenize

from . import _flags
from ._errors import FormatError, NotFoundError
from ._vesk import read_header, read_image

__all__ = ["imread"]


def _paths(pattern_or_paths):
    if isinstance(pattern_or_paths, (str, os.PathLike)):
        pattern = os.fspath(pattern_or_paths)
        if glob.has_magic(pattern):
            paths = sorted(glob.glob(pattern))
            if not paths:
                raise NotFoundError(f"{pattern}: no file matches (VESK_ERR_NOTFOUND)",
                                    _flags.ERR_NOTFOUND, pattern)
            return paths
        return [pattern]
    paths = [os.fspath(p) for p in pattern_or_paths]
    if not paths:
        raise ValueError("vesk.dask.imread: no files given")
    return paths


def _read_frame(paths, element, flags, shape, dtype, block_info=None):
    """One chunk: the frame of the chunk's position, checked against the
    series' shape and dtype."""
    index = block_info[None]["chunk-location"][0]
    path = paths[index]
    image = read_image(path, element, flags=flags)
    if image.shape != shape or image.dtype != dtype:
        raise FormatError(
            f"{path}: the frame is {image.dtype}{list(image.shape)}, the series "
            f"{_np.dtype(dtype)}{list(shape)} (VESK_ERR_FORMAT)", _flags.ERR_FORMAT, path)
    return image[_np.newaxis]


def imread(pattern_or_paths, element=0, flags=0):
    """A lazy Dask array of the frames of a series of CBF or imgCIF files.

    pattern_or_paths: a glob pattern ("scan/frame_*.cbf", files in sorted
    order), one path, or a sequence of paths in frame order.  The array has
    shape (number of frames,) + the shape of one frame, one chunk a frame;
    shape and dtype are read from the first file's header (without decoding
    it).  element and flags are those of vesk.read_image.  A frame whose
    shape or dtype differs from the first raises vesk.FormatError naming
    its file when computed.
    """
    paths = _paths(pattern_or_paths)
    header = read_header(paths[0], element, flags)
    if "shape" not in header:
        raise NotFoundError(f"{paths[0]}: the file holds no binary section (VESK_ERR_NOTFOUND)",
                            _flags.ERR_NOTFOUND, paths[0])
    shape = tuple(header["shape"])
    dtype = _np.dtype(header["dtype"])
    chunks = ((1,) * len(paths),) + tuple((n,) for n in shape)
    return _da.map_blocks(_read_frame, paths, element, flags, shape, dtype, chunks=chunks,
                          dtype=dtype, meta=_np.empty((0,) * (len(shape) + 1), dtype),
                          name="vesk-imread-" + _tokenize(paths, element, flags))
