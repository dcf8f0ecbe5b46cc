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
from dask.highlevelgraph import HighLevelGraph as _HighLevelGraph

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


def _read_frame(path, element, flags, shape, dtype):
    """One chunk: the frame of one file, checked against the series' shape
    and dtype."""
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
    name = "vesk-imread-" + _tokenize(paths, element, flags)
    # One task a frame, each naming only its own file: a graph of a long
    # series stays in proportion to the series.
    rest = (0,) * len(shape)
    graph = {(name, i) + rest: (_read_frame, path, element, flags, shape, dtype)
             for i, path in enumerate(paths)}
    chunks = ((1,) * len(paths),) + tuple((n,) for n in shape)
    return _da.Array(_HighLevelGraph.from_collections(name, graph, dependencies=()), name,
                     chunks, dtype=dtype, meta=_np.empty((0,) * (len(shape) + 1), dtype))
