"""Vesk: CIF, imgCIF and CBF files from Python.

Images as numpy arrays::

    import vesk
    image = vesk.read_image("frame_0001.cbf")        # numpy array, (slow, fast)
    header = vesk.read_header("frame_0001.cbf")      # {"wavelength": 0.9795, ...}
    vesk.write_image("copy.cbf", image, compression="byte_offset")

The CIF tree as Python objects: vesk.read(path) returns a Document of data
blocks (see its help).  Frame series as lazy Dask arrays: vesk.dask.imread.

Geometry: vesk.read_detector(path) places every pixel in the laboratory
(Detector.pixel_coordinates), vesk.read_goniometer(path) turns points and
scattering vectors with the crystal; vesk.cell_volume and
vesk.reciprocal_cell compute with a unit cell and its uncertainties.

Failures raise vesk.Error subclasses (FormatError, NotFoundError, FileError,
...) that carry the library's error flags and the file name.
"""

from ._errors import (AllocError, ArgumentError, DuplicateError, Error, FileError, FormatError,
                      NotFoundError, UnsupportedError)
from . import _vesk
from ._version import __version__
from . import _header
from ._vesk import (Block, Category, Column, Detector, Document, Goniometer, Row,
                    available_compressions, cell_volume, error_names, read, read_detector,
                    read_goniometer, read_header, read_image, reciprocal_cell)
from ._geometry import ImagePoint

def write_image(path, array, compression="byte_offset", encoding=None, header=None):
    """Writes a numpy array as the image of a new CBF or imgCIF file.

    array: C-contiguous, 1 to 3 dimensions, of dtype int8 to int64, uint8 to
    uint64, float32 or float64 (TypeError for others; ValueError for an
    empty or non-contiguous array).  compression: a scheme by name ("none",
    "byte_offset", "packed", "packed_v2", "canonical", flags after '+' such
    as "packed_v2+flat") or its code.  encoding: None for CBF (raw binary),
    else imgCIF with "base64", "qp", "base8", "base10", "base16" or
    "base32k".  header: a dict of further items, by item name
    ({"_diffrn_radiation_wavelength.wavelength": 0.9795, ...}; a list of
    values makes the column of a loop) or by the names read_header gives
    ({"wavelength": 0.9795, "pixel_size": (0.172, 0.172), ...}), so that
    write_image(path, image, header=read_header(other)) carries the
    metadata over: the cell, its uncertainties and the orientation matrix
    included, while the keys the axes work out (goniometer_axes, distance,
    beam_center, ...) are skipped, since the axis description they come
    from is not written.  The file appears only once it is whole.
    """
    if header is not None:
        if not isinstance(header, dict):
            raise TypeError("write_image: header must be a dict of item names and values")
        header = _header.items(header, _vesk.IMAGE_ARRAY_ID)
    _vesk.write_image(path, array, compression, encoding, header)


# The library's flags, for the flags= arguments: HDR_MIME, DIGEST_CHECK,
# PARSE_BRACKETS, COMPRESS_BYTE_OFFSET, ERR_FORMAT, ...
for _name in dir(_vesk):
    if _name.isupper():
        globals()[_name] = getattr(_vesk, _name)
del _name

#: The compression schemes by name, as write_image takes them.
COMPRESSIONS = ("none", "byte_offset", "packed", "packed_v2", "canonical")
#: The transfer encodings of imgCIF, as write_image takes them.
ENCODINGS = ("base64", "qp", "base8", "base10", "base16", "base32k")

__all__ = [
    "__version__",
    "AllocError", "ArgumentError", "DuplicateError", "Error", "FileError", "FormatError",
    "NotFoundError", "UnsupportedError", "available_compressions", "error_names", "read_header",
    "read_image", "write_image", "COMPRESSIONS", "ENCODINGS", "read", "Document", "Block",
    "Category", "Row", "Column", "read_detector", "read_goniometer", "Detector", "Goniometer",
    "ImagePoint", "cell_volume", "reciprocal_cell",
]
