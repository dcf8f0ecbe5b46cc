"""The exceptions of vesk: one class per kind of failure, each carrying the
library's error flags and the name of the file concerned."""

from . import _flags


class Error(Exception):
    """A failure reported by the Vesk library.

    flags: the OR of the library's error flags (vesk.ERR_FORMAT, ...);
    filename: the file concerned, or None.  str(error) names the file, what
    failed and the flags."""

    def __new__(cls, message="", flags=0, filename=None):
        # Only the message reaches the base class, so that classes also
        # derived from OSError keep a plain message.
        return super().__new__(cls, message)

    def __init__(self, message="", flags=0, filename=None):
        super().__init__(message)
        self.message = message
        self.flags = flags
        self.filename = filename

    def __str__(self):
        return self.message

    @property
    def flag_names(self):
        """The names of the flags set, such as ["VESK_ERR_FORMAT"]."""
        return _flags.names(self.flags)


class FormatError(Error):
    """The file or the data are malformed, inconsistent or cut short."""


class NotFoundError(Error, LookupError):
    """No such data block, category, column, row, section or value."""


class ArgumentError(Error, ValueError):
    """The library refused an argument (a wrong kind of node, flags that
    contradict each other, a value out of range, a cell no crystal can
    have)."""


class AllocError(Error, MemoryError):
    """Memory could not be obtained."""


class FileError(Error, OSError):
    """A file could not be opened, read, written, positioned or closed."""


class UnsupportedError(Error, NotImplementedError):
    """The library does not support this case (such as a compression scheme
    this build does not have)."""


class DuplicateError(Error):
    """A node of that name exists already."""


# Which class a set of flags raises, the first that matches.
_CLASSES = (
    (_flags.ERR_FILEOPEN, FileError),
    (_flags.ERR_ALLOC, AllocError),
    (_flags.ERR_FORMAT | _flags.ERR_ENDOFDATA | _flags.ERR_FILEREAD | _flags.ERR_ASCII
     | _flags.ERR_BINARY | _flags.ERR_BITCOUNT | _flags.ERR_OVERFLOW, FormatError),
    (_flags.ERR_NOTFOUND, NotFoundError),
    (_flags.ERR_IDENTICAL, DuplicateError),
    (_flags.ERR_NOTIMPLEMENTED | _flags.ERR_NOCOMPRESSION, UnsupportedError),
    # A result the arguments leave undefined (no cell has those angles, a
    # detector surface without a normal) is refused as math refuses a
    # domain error, with a ValueError.
    (_flags.ERR_ARGUMENT | _flags.ERR_UNDEFINED, ArgumentError),
    (_flags.ERR_FILEWRITE | _flags.ERR_FILECLOSE | _flags.ERR_FILESEEK | _flags.ERR_FILETELL,
     FileError),
)


def error_for_flags(message, flags, filename=None):
    """The exception, of the class that fits flags, for a failure."""
    for mask, cls in _CLASSES:
        if flags & mask:
            return cls(message, flags, filename)
    return Error(message, flags, filename)
