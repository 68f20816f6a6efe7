"""Checks ORVANE upload files and takes their bodies out, through libupwrap.

check(path or bytes) answers what the check found, as the objects that
``kvt --json`` prints hold it; extract(path, target) takes the body of an
accepted file out to a name of the caller's. ``python3 -m upwrap FILE...``
prints, line for line, what ``kvt --json FILE...`` prints.
"""

import ctypes
import errno
import json
import os
import re
import secrets
import stat
import time
from typing import Any, Callable, Dict, List, Optional, Union

from . import _native
from ._native import Error, Rejected
from ._version import VERSION

__all__ = ["check", "extract", "json_line", "Error", "Rejected", "LIBRARY_VERSION"]
__version__ = VERSION
#: The version of the libupwrap this package loaded.
LIBRARY_VERSION = _native.LIBRARY_VERSION

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Record = Dict[str, Any]

# A file smaller than this is read in one call and checked in memory, as
# kvt does; a larger one is checked as the library reads it.
_SMALL_FILE = 64 * 1024
_lib = _native.lib


def _text(data: bytes) -> "tuple[str, bool]":
    """The bytes as UTF-8 where they are valid UTF-8, else each byte as
    the Latin-1 character of its value; and whether they were UTF-8."""
    try:
        return data.decode("utf-8"), True
    except UnicodeDecodeError:
        return data.decode("latin-1"), False


def _value(item: _native.Item) -> "tuple[Any, bool]":
    """The item's value as its kind types it, and whether a text was made
    by the Latin-1 rule."""
    if item.kind == _native.VALUE_NUMBER:
        return item.number, False
    if item.kind == _native.VALUE_TIME:
        utc = None
        # 0 is a time never set, not 1970.
        if item.number:
            t = time.gmtime(item.number)
            utc = (f"{t.tm_year:04d}-{t.tm_mon:02d}-{t.tm_mday:02d}"
                   f"T{t.tm_hour:02d}:{t.tm_min:02d}:{t.tm_sec:02d}Z")
        return {"seconds": item.number, "utc": utc}, False
    if item.kind == _native.VALUE_TEXT:
        text, utf8 = _text(ctypes.string_at(item.value, item.value_length)
                           if item.value_length else b"")
        return text, not utf8
    return None, False


# Each id's catalogue name and key, decoded once.
_labels: Dict[int, "tuple[Optional[str], str]"] = {}


def _record(report: ctypes.c_void_p, name: Optional[bytes]) -> Record:
    """What the report holds, keyed as kvt --json keys it."""
    number = ctypes.c_int()
    count = ctypes.c_size_t()
    record: Record = {}
    _native.call(_lib.upw_truncated(report, ctypes.byref(number)))
    if number.value:
        record["truncated"] = True
    if name is not None:
        record.update(_file_keys(name))
    _native.call(_lib.upw_verdict(report, ctypes.byref(number)))
    code = number.value
    record["verdict"] = "accepted" if code == 0 else "rejected"
    record["accepted"] = code == 0
    record["code"] = code

    faults: List[Record] = []
    _native.call(_lib.upw_fault_count(report, ctypes.byref(count)))
    text = ctypes.c_char_p()
    offsets = ctypes.POINTER(ctypes.c_size_t)()
    named = ctypes.c_size_t()
    for i in range(count.value):
        _native.call(_lib.upw_fault(report, i, ctypes.byref(number), ctypes.byref(text)))
        _native.call(_lib.upw_fault_offsets(report, i, ctypes.byref(offsets),
                                            ctypes.byref(named)))
        faults.append({"code": number.value, "text": _text(text.value or b"")[0],
                       "offsets": [offsets[k] for k in range(named.value)]})
    record["faults"] = faults

    length = ctypes.c_ulonglong()
    total = ctypes.c_uint()
    _native.call(_lib.upw_body(report, ctypes.byref(length), ctypes.byref(total)))
    record["body"] = {"length": length.value, "sum": total.value}

    values: Record = {}
    items: List[Record] = []
    seen = set()
    item = _native.Item()
    _native.call(_lib.upw_item_count(report, ctypes.byref(count)))
    item_at, item_ref, labels = _lib.upw_item_at, ctypes.byref(item), _labels
    for i in range(count.value):
        status = item_at(report, i, item_ref)
        if status:
            _native.fail(status)
        item_id, length = item.id, item.length
        label = labels.get(item_id)
        if label is None:
            label = labels[item_id] = (item.name.decode("ascii") if item.name else None,
                                       item.key.decode("ascii"))
        value, latin1 = _value(item)
        # The first item of each id, in file order.
        if item_id not in seen:
            seen.add(item_id)
            values[label[1]] = value
        raw = ctypes.string_at(item.bytes, length) if length else b""
        shown: Record = {"id": item_id, "name": label[0], "key": label[1],
                         "offset": item.offset, "length": length, "value": value,
                         "hex": raw.hex()}
        if latin1:
            shown["latin1"] = True
        items.append(shown)
    record["values"] = values
    record["items"] = items
    record["extraction"] = None
    return record


def _file_keys(name: bytes) -> Record:
    text, utf8 = _text(name)
    return {"file": text} if utf8 else {"file": text, "file_hex": name.hex()}


def _recorded(check: Callable[[Any], int], name: Optional[bytes]) -> Record:
    """The record of the report that check makes, the report freed."""
    report = ctypes.c_void_p()
    _native.call(check(ctypes.byref(report)))
    try:
        return _record(report, name)
    finally:
        _lib.upw_report_free(report)


def _checked_bytes(data: bytes, name: Optional[bytes]) -> Record:
    return _recorded(lambda out: _lib.upw_check_bytes(data, len(data), out), name)


def _checked_fd(fd: int, body_fd: int, name: Optional[bytes]) -> Record:
    return _recorded(lambda out: _lib.upw_check_fd(fd, body_fd, out), name)


def _read_small(fd: int, size: int) -> Optional[bytes]:
    """The whole of a file of size bytes, or None where it holds more."""
    data = b""
    while True:
        got = os.read(fd, size + 1 - len(data))
        if not got:
            return data
        data += got
        if len(data) > size:
            return None


def _opened(path: Path) -> int:
    """A descriptor for reading path; IsADirectoryError for a folder."""
    name = os.fsencode(path)
    fd = os.open(name, os.O_RDONLY | os.O_CLOEXEC)
    try:
        if stat.S_ISDIR(os.fstat(fd).st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    except BaseException:
        os.close(fd)
        raise
    return fd


def check(source: Union[Path, bytes, bytearray, memoryview]) -> Record:
    """Checks one upload file, given as a path (str or os.PathLike) or as
    its bytes (bytes, bytearray, memoryview).

    Answers a dict with the keys and value types of a ``kvt --json`` line:
    ``truncated`` (only where present), ``file`` (and ``file_hex``; not for
    bytes), ``verdict``, ``accepted``, ``code``, ``faults``, ``body``,
    ``values``, ``items`` and ``extraction`` (None). A rejected file is a
    record too; a file that cannot be opened raises OSError.
    """
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _checked_bytes(bytes(source), None)
    return _checked_path(os.fsencode(source))


def _checked_path(name: bytes) -> Record:
    fd = _opened(name)
    try:
        st = os.fstat(fd)
        if stat.S_ISREG(st.st_mode) and st.st_size < _SMALL_FILE:
            data = _read_small(fd, st.st_size)
            if data is not None:
                return _checked_bytes(data, name)
            os.lseek(fd, 0, os.SEEK_SET)
        return _checked_fd(fd, -1, name)
    finally:
        os.close(fd)


def _sync_folder(folder: bytes) -> None:
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def extract(path: Path, target: Path) -> Record:
    """Checks the upload file at path and writes its body to target.

    Never over a file: the body goes to a temporary name in target's
    folder, is synced, and is linked to target, which must not exist
    (FileExistsError otherwise); then the folder is synced. A rejected
    file raises Rejected, with the first fault's text, and leaves nothing
    behind. Answers the record, as check() does, with ``extraction`` filled
    in.
    """
    name = os.fsencode(path)
    to = os.fsencode(target)
    if os.path.lexists(to):
        raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), target)
    folder = os.path.dirname(to) or b"."
    part = os.path.join(folder, b".%s.upwrap-part-%d-%s" % (
        os.path.basename(to), os.getpid(), secrets.token_hex(4).encode("ascii")))
    fd = _opened(name)
    try:
        body = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC | os.O_NOFOLLOW,
                       0o666)
        try:
            try:
                record = _checked_fd(fd, body, name)
                if record["code"] != 0:
                    raise Rejected(record["faults"][0]["text"], record["code"], record)
                os.fsync(body)
            finally:
                os.close(body)
            os.link(part, to)
        finally:
            os.unlink(part)
        _sync_folder(folder)
    finally:
        os.close(fd)
    record["extraction"] = {"done": True, "already_written": False,
                            "target": _text(to)[0], "failure": ""}
    return record


# What JSON writers leave raw and a terminal or an editor obeys: the C1
# controls, the line and paragraph separators, the bidirectional controls.
_RAW_CONTROLS = re.compile("[\u0080-\u009f\u2028\u2029\u202a-\u202e\u2066-\u2069]")


def json_line(record: Record) -> str:
    """The record as kvt --json prints it, without the line end: compact,
    every character beyond ASCII as it is but those controls, which are
    \\u escapes."""
    text = json.dumps(record, ensure_ascii=False, separators=(",", ":"))
    if text.isascii():
        return text
    return _RAW_CONTROLS.sub(lambda m: f"\\u{ord(m.group()):04x}", text)
