"""python3 -m upwrap FILE...: the lines kvt --json FILE... prints, and its
exit status."""

import errno
import os
import sys
from typing import BinaryIO, List, Optional

from . import Error, Record, _checked_fd, _checked_path, _file_keys, json_line

USAGE = """usage: python3 -m upwrap [--] FILE...
Checks each upload file and prints what it found as one line of JSON, as
kvt --json does; - is standard input. The exit status is 0 when every file
is accepted, else the lowest code among the rejected ones (2 to 11), 1 for
a wrong command line, 13 when standard output cannot be written.
"""

UNREADABLE = 2


FOLDER = "cannot be opened: it is a directory; -r checks the files in it"


def _unreadable(name: bytes, why: str) -> Record:
    """The record of a file that could not be checked at all."""
    record = _file_keys(name)
    record.update({"verdict": "rejected", "accepted": False, "code": UNREADABLE,
                   "faults": [{"code": UNREADABLE, "text": why, "offsets": []}],
                   "body": {"length": 0, "sum": 0}, "values": {}, "items": [],
                   "extraction": None})
    return record


def _checked(name: bytes) -> Record:
    try:
        if name == b"-":
            return _checked_fd(sys.stdin.fileno(), -1, name)
        return _checked_path(name)
    except IsADirectoryError:
        return _unreadable(name, FOLDER)
    except PermissionError as e:
        # A folder that may not be read is still a folder.
        if os.path.isdir(name):
            return _unreadable(name, FOLDER)
        return _unreadable(name, "cannot be opened: " + os.strerror(e.errno or errno.EACCES))
    except OSError as e:
        reason = os.strerror(e.errno) if e.errno else str(e)
        return _unreadable(name, "cannot be opened: " + reason)
    except (Error, MemoryError, ValueError) as e:
        return _unreadable(name, f"cannot be read: {e}")


def _put(out: BinaryIO, line: bytes) -> None:
    """Writes the line, or, with no line, flushes; where standard output
    is gone, ends the run with 13."""
    try:
        if line:
            out.write(line)
        else:
            out.flush()
    except OSError as e:
        # Nothing more can be said there, and the interpreter's own flush
        # at exit must not try again.
        sys.stderr.write(f"python3 -m upwrap: standard output: "
                         f"{os.strerror(e.errno or errno.EIO)}\n")
        sys.stderr.flush()
        os._exit(13)


def main(argv: Optional[List[str]] = None) -> int:
    arguments = sys.argv[1:] if argv is None else argv
    names: List[bytes] = []
    options = True
    for argument in arguments:
        if options and argument == "--":
            options = False
        elif options and argument in ("-h", "--help"):
            sys.stdout.write(USAGE)
            return 0
        elif options and argument.startswith("-") and argument != "-":
            sys.stderr.write(f"python3 -m upwrap: unknown option {argument!r}\n{USAGE}")
            return 1
        else:
            names.append(os.fsencode(argument))
    if not names:
        sys.stderr.write(USAGE)
        return 1
    worst = 0
    out = sys.stdout.buffer
    for name in names:
        record = _checked(name)
        code = record["code"]
        if code and (not worst or code < worst):
            worst = code
        _put(out, json_line(record).encode("utf-8") + b"\n")
    _put(out, b"")
    return worst


if __name__ == "__main__":
    sys.exit(main())
