"""The Python package against kvt: every upload file of the suites, good
and damaged, checked by upwrap.check and by kvt --json, equal objects;
python3 -m upwrap byte for byte kvt --json; extract's guards."""

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import List

import pytest

import upwrap

BUILD = Path(os.environ["UPWRAP_BUILD_DIR"])
SOURCE = Path(os.environ["UPWRAP_SOURCE_DIR"])
KVT = BUILD / "kvt"


def run(argv: List, cwd: Path, stdin: bytes = b"") -> subprocess.CompletedProcess:
    return subprocess.run([os.fsencode(a) for a in argv], cwd=cwd, input=stdin,
                          capture_output=True, check=False, timeout=120)


def made_upload(folder: Path, title: bytes = b"Hello from upwrap") -> bytes:
    """An upload file made by upwrap of the sample, with kvt beside it as
    its validator."""
    (folder / "hello.txt").write_bytes((SOURCE / "examples" / "hello.txt").read_bytes())
    answers = (SOURCE / "examples" / "hello.answers").read_bytes().splitlines(keepends=True)
    answers[2] = title + b"\n"
    env = dict(os.environ, PATH=f"{BUILD}:{os.environ.get('PATH', '')}")
    made = subprocess.run([str(BUILD / "upwrap"), "hello.txt"], cwd=folder,
                          input=b"".join(answers), capture_output=True, env=env, check=False,
                          timeout=120)
    assert made.returncode == 0, made
    data = (folder / "hello.out").read_bytes()
    (folder / "hello.out").unlink()
    (folder / "hello.txt").unlink()
    return data


@pytest.fixture(scope="module")
def uploads(tmp_path_factory) -> Path:
    """A folder of upload files: the fuzz corpora, kvt's mixed set (good
    files, each kind of damage, hostile texts, a folder), the sample as
    upwrap makes it, and that file cut at every length, each header byte
    changed, a byte more, a body byte changed; and a name that is not
    UTF-8."""
    folder = tmp_path_factory.mktemp("uploads")
    for corpus in sorted((SOURCE / "fuzz" / "corpus").iterdir()):
        for f in sorted(corpus.iterdir()):
            (folder / f"{corpus.name}-{f.name}").write_bytes(f.read_bytes())
    mixed = folder / "mixed"
    env = dict(os.environ, KVT_MIXED_SET_TO=str(mixed))
    wrote = subprocess.run([str(BUILD / "tests" / "kvt_tests"),
                            "--gtest_filter=KvtOutput.TheMixedSetWrittenOut"],
                           env=env, capture_output=True, check=False, timeout=120)
    assert wrote.returncode == 0 and (mixed / "a-good.out").is_file(), wrote
    for f in sorted(mixed.iterdir()):
        f.rename(folder / f"mixed-{f.name}")
    mixed.rmdir()

    good = made_upload(folder)
    (folder / "hello.out").write_bytes(good)
    header = len(good) - upwrap.check(good)["body"]["length"]
    for cut in range(len(good)):
        (folder / f"cut-{cut:04d}.out").write_bytes(good[:cut])
    for at in range(header):
        for x in (0x01, 0xFF):
            changed = bytearray(good)
            changed[at] ^= x
            (folder / f"changed-{at:03d}-{x:02x}.out").write_bytes(bytes(changed))
    (folder / "longer.out").write_bytes(good + b"\0")
    body = bytearray(good)
    body[-1] ^= 0x20
    (folder / "body.out").write_bytes(bytes(body))
    (folder / os.fsdecode(b"latin-\xe9.out")).write_bytes(good)
    return folder


def names_in(folder: Path) -> List[str]:
    return sorted(p.name for p in folder.iterdir())


def kvt_lines(folder: Path, names: List[str]) -> subprocess.CompletedProcess:
    return run([KVT, "--json", "--", *names], folder)


def test_check_gives_what_kvt_json_gives(uploads: Path, monkeypatch) -> None:
    # By the names kvt is given, in the folder kvt runs in.
    monkeypatch.chdir(uploads)
    names = names_in(uploads)
    assert len(names) > 500
    kvt = kvt_lines(uploads, names)
    lines = kvt.stdout.decode("utf-8").splitlines()
    assert len(lines) == len(names)
    accepted = 0
    for name, line in zip(names, lines):
        expected = json.loads(line)
        if (uploads / name).is_dir():
            with pytest.raises(IsADirectoryError):
                upwrap.check(uploads / name)
            continue
        got = upwrap.check(name)
        assert got == expected, name
        # The same bytes in memory: the same finding, without a file.
        from_bytes = upwrap.check((uploads / name).read_bytes())
        assert "file" not in from_bytes
        got.pop("file")
        got.pop("file_hex", None)
        assert from_bytes == got, name
        accepted += got["accepted"]
    assert 5 < accepted < len(names) - 100


def test_the_module_prints_what_kvt_prints(uploads: Path) -> None:
    names = names_in(uploads) + ["missing.out"]
    kvt = kvt_lines(uploads, names)
    python = run([sys.executable, "-m", "upwrap", "--", *names], uploads)
    assert python.stdout == kvt.stdout
    assert python.returncode == kvt.returncode == 2
    assert python.stderr == b""


@pytest.mark.parametrize("name", ["hello.out", "mixed-b-odd.out", "mixed-e-cut.out",
                                  os.fsdecode(b"latin-\xe9.out")])
def test_one_file_and_standard_input(uploads: Path, name: str) -> None:
    kvt = kvt_lines(uploads, [name])
    python = run([sys.executable, "-m", "upwrap", name], uploads)
    assert (python.stdout, python.returncode) == (kvt.stdout, kvt.returncode)
    data = (uploads / name).read_bytes()
    kvt = run([KVT, "--json", "-"], uploads, data)
    python = run([sys.executable, "-m", "upwrap", "-"], uploads, data)
    assert (python.stdout, python.returncode) == (kvt.stdout, kvt.returncode)


def test_the_texts_a_terminal_would_obey_are_escaped(uploads: Path, tmp_path: Path) -> None:
    # Not UTF-8: each byte its Latin-1 character, the C1 ones escaped.
    line = upwrap.json_line(upwrap.check(uploads / "mixed-b-odd.out"))
    assert "\\u001b[2J" in line and "\\u009b" in line and "\\u0080" in line
    assert "caf\u00c3\u00a9" in line and '"latin1":true' in line
    # UTF-8: the bidirectional and C1 controls and the separators escaped,
    # the rest as it is.
    title = "bidi \u202e \u2067 sep \u2028 \u2029 c1 \u0085 del \x7f café"
    path = tmp_path / "utf8.out"
    path.write_bytes(made_upload(tmp_path, title.encode("utf-8")))
    line = upwrap.json_line(upwrap.check(path))
    shown = ("bidi \\u202e \\u2067 sep \\u2028 \\u2029 c1 \\u0085 del \x7f café")
    assert f'"title":"{shown}"' in line
    kvt = run([KVT, "--json", "utf8.out"], tmp_path)
    python = run([sys.executable, "-m", "upwrap", "utf8.out"], tmp_path)
    assert python.stdout == kvt.stdout == (line.replace(str(path), "utf8.out") + "\n").encode()


@pytest.mark.parametrize("argv,status", [([], 1), (["-x", "hello.out"], 1),
                                         (["--help"], 0)])
def test_the_command_line(uploads: Path, argv: List[str], status: int) -> None:
    python = run([sys.executable, "-m", "upwrap", *argv], uploads)
    assert python.returncode == status
    assert b"usage: python3 -m upwrap" in (python.stdout if status == 0 else python.stderr)


def test_a_closed_standard_output_is_13(uploads: Path) -> None:
    r, w = os.pipe()
    os.close(r)
    with subprocess.Popen([sys.executable, "-m", "upwrap", "hello.out"], cwd=uploads,
                          stdout=w, stderr=subprocess.PIPE) as python:
        os.close(w)
        _, err = python.communicate(timeout=120)
    assert python.returncode == 13
    assert b"standard output" in err


def test_extract_writes_the_body_and_nothing_over_a_file(uploads: Path, tmp_path: Path) -> None:
    target = tmp_path / "body.txt"
    record = upwrap.extract(uploads / "hello.out", target)
    assert target.read_bytes() == (SOURCE / "examples" / "hello.txt").read_bytes()
    assert record["extraction"] == {"done": True, "already_written": False,
                                    "target": str(target), "failure": ""}
    assert record["accepted"] and record["code"] == 0

    target.write_bytes(b"mine")
    with pytest.raises(FileExistsError):
        upwrap.extract(uploads / "hello.out", target)
    assert target.read_bytes() == b"mine"
    assert names_in(tmp_path) == ["body.txt"]


@pytest.mark.parametrize("name,code", [("mixed-c-body.out", 9), ("mixed-e-cut.out", 8),
                                       ("mixed-o-text.txt", 3)])
def test_extract_of_a_rejected_file_raises_and_leaves_nothing(uploads: Path, tmp_path: Path,
                                                               name: str, code: int) -> None:
    kvt = json.loads(kvt_lines(uploads, [name]).stdout)
    assert kvt["code"] == code
    with pytest.raises(upwrap.Rejected) as raised:
        upwrap.extract(uploads / name, tmp_path / "body")
    assert raised.value.code == code
    assert str(raised.value) == kvt["faults"][0]["text"]
    assert names_in(tmp_path) == []


def test_what_cannot_be_opened_is_an_os_error(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError):
        upwrap.check(tmp_path / "missing.out")
    with pytest.raises(FileNotFoundError):
        upwrap.extract(tmp_path / "missing.out", tmp_path / "body")
    with pytest.raises(FileNotFoundError):
        upwrap.extract(SOURCE / "fuzz" / "corpus" / "kvt" / "a.out", tmp_path / "no" / "body")


def test_the_library_loaded_is_this_version() -> None:
    assert upwrap.LIBRARY_VERSION == upwrap.__version__
    assert upwrap._native.SONAME == "libupwrap.so.1"
