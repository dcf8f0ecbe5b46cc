"""Small types of the geometry objects."""

from collections import namedtuple

ImagePoint = namedtuple("ImagePoint", "fast slow")
ImagePoint.__doc__ = """A point or a size in the image plane, fast first as read_header's
pixel_size: .fast along the image's fast axis, .slow along the slow one."""
