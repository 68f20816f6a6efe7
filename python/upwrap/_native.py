"""libupwrap's C interface through ctypes: loading the library by its
SONAME, its functions' types, and its statuses as exceptions."""

import ctypes
import os
from typing import NoReturn

from ._version import VERSION

# The shared library by the name its package installs and the loader
# looks for; never the development package's unversioned link.
SONAME = "libupwrap.so.1"


class Error(Exception):
    """A failure of the library or of the file it was asked about."""


class Rejected(Error):
    """An upload file the check rejects: code is kvt's code (2 to 11) and
    record the check's finding, as check() gives it."""

    def __init__(self, text: str, code: int, record: dict) -> None:
        super().__init__(text)
        self.code = code
        self.record = record


UPW_OK = 0
UPW_BAD_ARGUMENT = 1
UPW_NO_MEMORY = 2
UPW_IO_FAILED = 3

VALUE_NUMBER = 1
VALUE_TIME = 2
VALUE_TEXT = 3


class Item(ctypes.Structure):
    """upw_item."""

    _fields_ = [
        ("id", ctypes.c_uint),
        ("offset", ctypes.c_size_t),
        ("name", ctypes.c_char_p),
        ("key", ctypes.c_char_p),
        ("kind", ctypes.c_int),
        ("number", ctypes.c_ulong),
        ("bytes", ctypes.c_void_p),
        ("length", ctypes.c_size_t),
        ("value", ctypes.c_void_p),
        ("value_length", ctypes.c_size_t),
    ]


def _version_tuple(text: str) -> tuple:
    try:
        return tuple(int(part) for part in text.split("."))
    except ValueError:
        return ()


def _load() -> ctypes.CDLL:
    try:
        lib = ctypes.CDLL(SONAME, use_errno=True)
    except OSError as e:
        raise ImportError(f"upwrap: {SONAME} cannot be loaded: {e}") from e
    report_p = ctypes.c_void_p
    size_p = ctypes.POINTER(ctypes.c_size_t)
    int_p = ctypes.POINTER(ctypes.c_int)
    signatures = {
        "upw_version": (ctypes.c_char_p, []),
        "upw_status_text": (ctypes.c_char_p, [ctypes.c_int]),
        "upw_check_bytes": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t,
                                           ctypes.POINTER(report_p)]),
        "upw_check_fd": (ctypes.c_int, [ctypes.c_int, ctypes.c_int,
                                        ctypes.POINTER(report_p)]),
        "upw_report_free": (None, [report_p]),
        "upw_verdict": (ctypes.c_int, [report_p, int_p]),
        "upw_truncated": (ctypes.c_int, [report_p, int_p]),
        "upw_body": (ctypes.c_int, [report_p, ctypes.POINTER(ctypes.c_ulonglong),
                                    ctypes.POINTER(ctypes.c_uint)]),
        "upw_fault_count": (ctypes.c_int, [report_p, size_p]),
        "upw_fault": (ctypes.c_int, [report_p, ctypes.c_size_t, int_p,
                                     ctypes.POINTER(ctypes.c_char_p)]),
        "upw_fault_offsets": (ctypes.c_int, [report_p, ctypes.c_size_t,
                                             ctypes.POINTER(size_p), size_p]),
        "upw_item_count": (ctypes.c_int, [report_p, size_p]),
        "upw_item_at": (ctypes.c_int, [report_p, ctypes.c_size_t, ctypes.POINTER(Item)]),
    }
    for name, (result, arguments) in signatures.items():
        try:
            function = getattr(lib, name)
        except AttributeError as e:
            raise ImportError(f"upwrap: {SONAME} has no {name}: it is older than "
                              f"this package ({VERSION})") from e
        function.restype = result
        function.argtypes = arguments
    found = lib.upw_version().decode("ascii", "replace")
    have, want = _version_tuple(found), _version_tuple(VERSION)
    # The same major version, and no older than the one this package was
    # made with: an older library may lack what it calls.
    if not have or have[0] != want[0] or have < want:
        raise ImportError(f"upwrap: {SONAME} is version {found}; this package needs "
                          f"{want[0]}.x, at least {VERSION}")
    return lib


lib = _load()
LIBRARY_VERSION = lib.upw_version().decode("ascii")


def fail(status: int) -> NoReturn:
    """Raises the exception of a status other than UPW_OK, with the
    library's text."""
    text = lib.upw_status_text(status).decode("utf-8", "replace")
    if status == UPW_NO_MEMORY:
        raise MemoryError(text)
    if status == UPW_IO_FAILED:
        err = ctypes.get_errno()
        if err:
            raise OSError(err, f"{text}: {os.strerror(err)}")
        raise OSError(text)
    if status == UPW_BAD_ARGUMENT:
        raise ValueError(text)
    raise Error(text)


def call(status: int) -> None:
    if status != UPW_OK:
        fail(status)
