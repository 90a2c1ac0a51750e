"""The Python module against the programs' own findings, on images in each
test's temporary folder.

Run by ctest (the python_module test), which names the library in
ZDK_LIBRARY and the build holding zdkinfo, zdkmerge, zdkpick and make_corpus
in ZDK_TEST_BUILD.
"""

from __future__ import annotations

import copy
import json
import os
import pydoc
import shutil
import subprocess
import stat
import sys
import threading
import zlib
from pathlib import Path
from typing import Any, Callable, Iterator

import pytest

import zdk

BUILD = Path(os.environ["ZDK_TEST_BUILD"])
EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
EXAMPLE_NAMES = sorted(path.name for path in EXAMPLES.glob("*.zdk"))
# Random images, a seventh of them damaged in every way make_corpus damages them.
CORPUS_SIZE = 150
EDAMAGED = -4
EEXIST = -5


def run(folder: Path, program: str, *arguments: str) -> subprocess.CompletedProcess[bytes]:
    return subprocess.run([str(BUILD / program), *arguments], cwd=folder, capture_output=True,
                          check=False)


def zdkinfo_json(folder: Path, *arguments: str) -> Any:
    return json.loads(run(folder, "zdkinfo", "-j", *arguments).stdout)


@pytest.fixture
def examples(tmp_path: Path) -> Path:
    for name in EXAMPLE_NAMES:
        shutil.copy(EXAMPLES / name, tmp_path / name)
    return tmp_path


@pytest.fixture(scope="module")
def corpus(tmp_path_factory: pytest.TempPathFactory) -> Iterator[Path]:
    folder = tmp_path_factory.mktemp("corpus")
    subprocess.run([str(BUILD / "make_corpus"), str(CORPUS_SIZE), "29", str(folder)], check=True)
    yield folder


def listed(record: zdk.Record) -> dict[str, Any]:
    """A record as zdkinfo -j -l lists it, of the fields a Record has."""
    return {
        "offset": record.offset,
        "record_size": record.record_size,
        "track": record.track,
        "side": record.side,
        "sectors": record.sectors,
        "flags": record.flags,
        "packed": record.packed,
        "crc32": None if record.crc32 is None else f"{record.crc32:08x}",
        "problem": record.problem,
    }


def read_all(path: Path) -> tuple[zdk.Header, list[zdk.Record], zdk.Error | None]:
    """The image's header, the records it gives and the error that stopped them."""
    records: list[zdk.Record] = []
    with zdk.open(path) as image:
        try:
            for record in image:
                records.append(record)
        except zdk.Error as error:
            return image.header, records, error
        return image.header, records, None


def check_against_zdkinfo(folder: Path, name: str) -> None:
    found = zdkinfo_json(folder, "-l", name)["images"][0]
    damage = found["damage"]
    try:
        header, records, error = read_all(folder / name)
    except zdk.Error as refused:
        # The file header is damaged: zdkinfo lists no record.
        assert damage is not None and damage["record"] is None and found["records"] == []
        assert refused.status < 0 and refused.message == damage["text"]
        return
    assert header == zdk.Header(found["version"], found["variant"], found["track_count"],
                                found["profile"])
    fields = listed(records[0]).keys() if records else []
    expected = [{field: record[field] for field in fields} for record in found["records"]]
    assert [listed(record) for record in records] == expected
    if damage is None:
        assert error is None
    else:
        assert error is not None and error.status < 0
        assert error.message == damage["text"]


@pytest.mark.parametrize("name", EXAMPLE_NAMES)
def test_example_records_are_zdkinfos(examples: Path, name: str) -> None:
    check_against_zdkinfo(examples, name)


@pytest.mark.parametrize("number", range(CORPUS_SIZE))
def test_random_image_records_are_zdkinfos(corpus: Path, number: int) -> None:
    check_against_zdkinfo(corpus, f"image{number}.zdk")


def test_data_are_the_records_as_zdkmerge_writes_them(examples: Path) -> None:
    """Each record's header and data, one after the other behind a file
    header, are the bytes of the image zdkmerge writes of it."""
    assert run(examples, "zdkmerge", "-b", "side1-high.zdk", "plain.zdk").returncode == 0
    merged = (examples / "plain.zdk").read_bytes()
    _, records, error = read_all(examples / "side1-high.zdk")
    assert error is None
    assert merged[16:] == b"".join(record.header + record.data for record in records)
    for record in records:
        assert record.packed and record.crc32 == zlib.crc32(record.data)
        assert int.from_bytes(record.header[:4], "little") == 16 + len(record.data)


def test_a_damaged_record_has_no_data(examples: Path) -> None:
    _, records, _ = read_all(examples / "first-read.zdk")
    damaged = [record for record in records if record.problem]
    assert [(record.side, record.track, record.data, record.crc32) for record in damaged] == [
        (1, 12, b"", None)
    ]


def test_reading_stops_at_a_damage_after_the_records_before_it(examples: Path) -> None:
    """The record that the file ends inside is listed with its problem, as
    zdkinfo lists it; then the reading stops."""
    whole = (examples / "side0.zdk").read_bytes()
    (examples / "cut.zdk").write_bytes(whole[:-100])
    header, records, error = read_all(examples / "cut.zdk")
    assert header.track_count == 20
    assert [record.track for record in records] == list(range(20))
    assert [record.problem for record in records[:19]] == [None] * 19
    damage = zdkinfo_json(examples, "cut.zdk")["images"][0]["damage"]["text"]
    assert records[19].problem == damage == "record data cut short by the end of the file"
    assert error is not None and error.status < 0 and error.message == damage


def test_an_image_in_memory_reads_as_its_file(examples: Path) -> None:
    data = (examples / "first-read.zdk").read_bytes()
    with zdk.open_memory(data) as image:
        from_memory = [listed(record) for record in image]
    _, records, _ = read_all(examples / "first-read.zdk")
    assert from_memory == [listed(record) for record in records]


def test_a_missing_file_fails_in_zdkinfos_words(tmp_path: Path) -> None:
    with pytest.raises(zdk.Error) as raised:
        zdk.open(tmp_path / "absent.zdk")
    assert raised.value.status < 0
    assert raised.value.message == "cannot open: No such file or directory"


def copy_records(source: Path, dest: Path, **options: bool) -> None:
    with zdk.open(source) as image, zdk.create(dest, image.header.profile, **options) as writer:
        for record in image:
            writer.add(record)


def test_a_damaged_record_is_refused_and_the_copy_holds_the_rest(examples: Path) -> None:
    """A copy loses no damaged track unsaid: add() refuses the record with its
    problem, and what is committed holds every other record."""
    with zdk.open(examples / "first-read.zdk") as image, \
            zdk.create(examples / "copy.zdk", image.header.profile) as writer:
        refused = []
        for record in image:
            try:
                writer.add(record)
            except zdk.Error as error:
                refused.append((record.side, record.track, error.status, error.message))
    _, read, _ = read_all(examples / "first-read.zdk")
    (problem,) = [record.problem for record in read if record.problem]
    assert refused == [(1, 12, EDAMAGED, f"side 1 track 12: {problem}")]
    _, copied, error = read_all(examples / "copy.zdk")
    assert error is None
    assert [(r.side, r.track, r.data) for r in copied] == [
        (r.side, r.track, r.data) for r in read if not r.problem
    ]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")
def test_a_name_that_cannot_be_an_image_is_refused_naming_it(tmp_path: Path) -> None:
    """create() refuses a FIFO to be replaced, and an empty path, at once,
    with the path in the message; the FIFO stays."""
    os.mkfifo(tmp_path / "fifo\x1b.zdk")
    for path, shown in ((tmp_path / "fifo\x1b.zdk", f"{tmp_path}/fifo\\x1b.zdk"), ("", "")):
        with pytest.raises(zdk.Error) as raised:
            zdk.create(path, 2, replace=True)
        assert raised.value.status < 0
        assert raised.value.message == f"{shown}: invalid argument"
    assert stat.S_ISFIFO(os.lstat(tmp_path / "fifo\x1b.zdk").st_mode)


def test_created_image_is_zdkmerges(examples: Path) -> None:
    run(examples, "zdkmerge", "-b", "side0.zdk", "side1-high.zdk", "merged.zdk")
    with zdk.create(examples / "created.zdk", 2) as writer:
        for name in ("side0.zdk", "side1-high.zdk"):
            with zdk.open(examples / name) as image:
                for record in image:
                    writer.add(record)
    assert (examples / "created.zdk").read_bytes() == (examples / "merged.zdk").read_bytes()


def test_packed_image_reads_as_its_source(examples: Path) -> None:
    copy_records(examples / "side0.zdk", examples / "packed.zdk", pack=True)
    _, plain, _ = read_all(examples / "side0.zdk")
    _, packed, error = read_all(examples / "packed.zdk")
    assert error is None
    assert all(record.packed for record in packed)
    assert [(r.track, r.side, r.data, r.header) for r in packed] == [
        (r.track, r.side, r.data, r.header) for r in plain
    ]
    assert (examples / "packed.zdk").stat().st_size < (examples / "side0.zdk").stat().st_size


def test_made_record_is_written_with_its_fields(tmp_path: Path) -> None:
    with zdk.create(tmp_path / "new.zdk", 7) as writer:
        writer.add(zdk.Record(track=5, side=1, sectors=2, data=bytes(range(200))))
    header, records, error = read_all(tmp_path / "new.zdk")
    assert error is None and header == zdk.Header(3, 1, 1, 7)
    assert [(r.track, r.side, r.sectors, r.data) for r in records] == [(5, 1, 2, bytes(range(200)))]


def test_a_block_that_raises_leaves_no_file(tmp_path: Path) -> None:
    with pytest.raises(KeyError):
        with zdk.create(tmp_path / "new.zdk", 2) as writer:
            writer.add(zdk.Record(track=0, side=0, sectors=1, data=b"x"))
            raise KeyError("stop")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("replace", [False, True])
def test_an_existing_file_is_replaced_only_when_asked(tmp_path: Path, replace: bool) -> None:
    (tmp_path / "old.zdk").write_bytes(b"old")
    commit: Callable[[], None] = lambda: copy_records(EXAMPLES / "reread.zdk",
                                                      tmp_path / "old.zdk", replace=replace)
    if replace:
        commit()
        assert (tmp_path / "old.zdk").read_bytes()[:4] == b"RSY\0"
    else:
        with pytest.raises(zdk.Error) as raised:
            commit()
        assert raised.value.status == EEXIST
        assert (tmp_path / "old.zdk").read_bytes() == b"old"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["old.zdk"]


# The names, inspect's options, zdkinfo's, and zdkinfo's exit status: the
# document is returned whatever it tells, damaged (2), unreadable (2) or
# refused (3) images too.
INSPECTIONS = [
    (["side0.zdk"], {}, [], 0),
    (["side0.zdk", "side1-low.zdk", "side1-high.zdk"], {}, [], 0),
    (["first-read.zdk", "reread.zdk"], {}, [], 2),
    (EXAMPLE_NAMES, {"each": True}, ["--each"], 2),
    (["side1-low.zdk"], {"tracks": 40}, ["--tracks=40"], 0),
    (["side0.zdk", "side0.zdk"], {}, [], 0),
    (["absent.zdk"], {}, [], 2),
    (["side0.zdk", "variant-1281.zdk"], {}, [], 3),
]


@pytest.fixture
def inspected(examples: Path) -> Path:
    """The examples, and side0.zdk as a variant that zdkmerge refuses."""
    image = bytearray((examples / "side0.zdk").read_bytes())
    image[7] = 5
    (examples / "variant-1281.zdk").write_bytes(image)
    return examples


@pytest.mark.parametrize("names, options, arguments, status", INSPECTIONS)
def test_inspect_is_zdkinfo_j(inspected: Path, monkeypatch: pytest.MonkeyPatch, names: list[str],
                              options: dict[str, Any], arguments: list[str], status: int) -> None:
    program = run(inspected, "zdkinfo", "-j", *arguments, *names)
    assert program.returncode == status
    monkeypatch.chdir(inspected)  # the document names the files as they are given
    assert zdk.inspect(names, **options).document == json.loads(program.stdout)


@pytest.mark.parametrize("call", [zdk.inspect, lambda name: zdk.pick(name, "picked.zdk"),
                                  lambda name: zdk.merge(name, "merged.zdk")])
def test_a_path_given_alone_is_one_name(examples: Path, monkeypatch: pytest.MonkeyPatch,
                                        call: Callable[[Any], Any]) -> None:
    monkeypatch.chdir(examples)
    report = call("side0.zdk").document
    names = report["images"] if "images" in report else report["sources"]
    assert [image["path"] for image in names] == ["side0.zdk"]


PICKS = [
    ({}, []),
    ({"side": 0}, ["--side=0"]),
    ({"side": 1, "tracks": "10-14"}, ["--side=1", "--tracks=10-14"]),
    ({"tracks": range(5, 8)}, ["--tracks=5,6,7"]),
    ({"prefer": "first", "order": "track"}, ["--prefer=first", "--order=track"]),
    ({"all": True, "order": "side"}, ["--all", "--order=side"]),
    ({"pack": True}, ["--pack"]),
    ({"dry_run": True}, ["--dry-run"]),
    ({"drop_damaged": True, "salvage": True}, ["--drop-damaged", "--salvage"]),
]


@pytest.mark.parametrize("options, arguments", PICKS)
def test_pick_is_zdkpick(examples: Path, monkeypatch: pytest.MonkeyPatch, options: dict[str, Any],
                         arguments: list[str]) -> None:
    sources = ["first-read.zdk", "reread.zdk"]
    program = run(examples, "zdkpick", "-j", *arguments, *sources, "by-program.zdk")
    assert program.returncode == 0
    monkeypatch.chdir(examples)
    report = zdk.pick(sources, "by-module.zdk", **options).document
    expected = json.loads(program.stdout.replace(b"by-program.zdk", b"by-module.zdk"))
    assert report == expected
    if "side" in options:
        kept = {record["side"] for record in report["records"] if record["fate"] == "kept"}
        assert kept == {options["side"]}
    if options.get("dry_run"):
        assert not (examples / "by-module.zdk").exists()
    else:
        assert (examples / "by-module.zdk").read_bytes() == (examples / "by-program.zdk").read_bytes()


def test_pick_refuses_an_existing_dest_unless_forced(examples: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(examples)
    before = (examples / "side0.zdk").read_bytes()
    with pytest.raises(zdk.Error) as raised:
        zdk.pick(["first-read.zdk", "reread.zdk"], "side0.zdk")
    assert raised.value.status < 0
    assert str(raised.value) == raised.value.document["error"]
    assert "side0.zdk: already exists" in str(raised.value)
    assert (examples / "side0.zdk").read_bytes() == before
    zdk.pick(["first-read.zdk", "reread.zdk"], "side0.zdk", force=True)
    assert (examples / "side0.zdk").read_bytes() != before


@pytest.mark.parametrize("options", [{"prefer": "middle"}, {"order": "size"}])
def test_pick_refuses_a_choice_zdkpick_lacks(tmp_path: Path, options: dict[str, str]) -> None:
    with pytest.raises(ValueError):
        zdk.pick([EXAMPLES / "side0.zdk"], tmp_path / "dest.zdk", **options)
    assert list(tmp_path.iterdir()) == []


def test_merge_is_zdkmerge(examples: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    sources = ["side0.zdk", "side1-low.zdk", "side1-high.zdk"]
    assert run(examples, "zdkmerge", "-b", *sources, "by-program.zdk").returncode == 0
    monkeypatch.chdir(examples)
    report = zdk.merge(sources, "by-module.zdk")
    assert report.document["merged"]
    assert (examples / "by-module.zdk").read_bytes() == (examples / "by-program.zdk").read_bytes()
    with pytest.raises(zdk.Error) as raised:
        zdk.merge(sources[:1], "by-module.zdk")
    assert raised.value.status < 0
    zdk.merge(sources[:1], "by-module.zdk", replace=True)
    assert run(examples, "zdkmerge", "-b", "-o", "side0.zdk", "by-program.zdk").returncode == 0
    assert (examples / "by-module.zdk").read_bytes() == (examples / "by-program.zdk").read_bytes()


def test_merge_of_a_damaged_source_fails_as_zdkmerge(examples: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(examples)
    with pytest.raises(zdk.Error) as raised:
        zdk.merge(["first-read.zdk"], "merged.zdk")
    program = run(examples, "zdkmerge", "-b", "first-read.zdk", "by-program.zdk")
    assert program.returncode == 2
    # zdkmerge's words, after the name of the file they are about.
    assert raised.value.status < 0
    assert raised.value.message == f"first-read.zdk: {program.stderr.decode().strip()}"
    assert raised.value.document["file"] == "first-read.zdk"
    assert (examples / "merged.zdk").read_bytes() == (examples / "by-program.zdk").read_bytes()


def test_help_describes_every_call() -> None:
    text = pydoc.render_doc(zdk, renderer=pydoc.plaintext)
    for name in zdk.__all__:
        assert name in text
    for name in ("ZDK_LIBRARY", "open(path", "create(path", "inspect(paths", "pick(sources",
                 "merge(sources"):
        assert name in text


def test_library_version_is_the_programs() -> None:
    banner = subprocess.run([str(BUILD / "zdkinfo"), "--version"], capture_output=True,
                            text=True, check=True).stdout.splitlines()[0]
    assert banner == f"zdkinfo (zdkmerge) {zdk.library_version()}"


# What the C library would take otherwise cut short or wrapped is refused.
OUT_OF_RANGE = [
    lambda folder: zdk.open(f"{folder}/none.zdk\0more"),
    lambda folder: zdk.create(f"{folder}/w\0hidden.zdk", 2),
    lambda folder: zdk.create(f"{folder}/w.zdk", 2**32 + 2),
    lambda folder: zdk.inspect([EXAMPLES / "side0.zdk"], tracks=256),
    lambda folder: zdk.inspect([EXAMPLES / "side0.zdk"], tracks=0),
    lambda folder: zdk.merge([EXAMPLES / "side0.zdk"], f"{folder}/m\0.zdk"),
    lambda folder: zdk.pick([EXAMPLES / "side0.zdk"], f"{folder}/p.zdk", side=2**32),
    lambda folder: zdk.pick([EXAMPLES / "side0.zdk"], f"{folder}/p.zdk", side=-1),
    lambda folder: zdk.pick([EXAMPLES / "side0.zdk"], f"{folder}/p.zdk", tracks="0\x0039"),
]


@pytest.mark.parametrize("call", OUT_OF_RANGE)
def test_a_value_the_library_cannot_take_is_refused(tmp_path: Path, call: Callable[[Path], Any]) -> None:
    with pytest.raises(ValueError):
        call(tmp_path)
    assert list(tmp_path.iterdir()) == []


def test_tracks_given_as_bytes_are_refused_not_read_as_numbers(tmp_path: Path) -> None:
    with pytest.raises(TypeError):
        zdk.pick([EXAMPLES / "side0.zdk"], tmp_path / "p.zdk", tracks=b"0-3")
    assert list(tmp_path.iterdir()) == []


# bytes() of a number would make that many zero bytes.
@pytest.mark.parametrize("call", [
    lambda folder: zdk.open_memory(100),  # type: ignore[arg-type]
    lambda folder: zdk.create(folder / "new.zdk", 2).add(
        zdk.Record(track=0, side=0, sectors=1, data=100)),  # type: ignore[arg-type]
])
def test_a_number_given_for_data_is_refused(tmp_path: Path, call: Callable[[Path], Any]) -> None:
    with pytest.raises(TypeError):
        call(tmp_path)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("named", [True, False])
def test_a_library_not_found_is_an_import_error_naming_where_it_looked(tmp_path: Path,
                                                                       named: bool) -> None:
    """The module alone, in a folder of its own, with or without ZDK_LIBRARY."""
    shutil.copytree(Path(zdk.__file__).parent, tmp_path / "zdk")
    environment = {name: value for name, value in os.environ.items() if name != "ZDK_LIBRARY"}
    environment["PYTHONPATH"] = str(tmp_path)
    if named:
        environment["ZDK_LIBRARY"] = str(tmp_path / "missing.so")
    imported = subprocess.run([sys.executable, "-c", "import zdk"], env=environment,
                              capture_output=True, text=True, check=False)
    if not named and imported.returncode == 0:
        pytest.skip("the system's search finds an installed libzdk")
    last_line = imported.stderr.strip().splitlines()[-1]
    assert last_line.startswith("ImportError: zdk: libzdk cannot be loaded"), imported.stderr
    assert "ZDK_LIBRARY" in last_line
    looked = [tmp_path / "missing.so"] if named else [tmp_path / "libzdk.so.0", "libzdk.so.0"]
    for place in looked:
        assert str(place) in last_line


# A copy would hold the same C handle, and free it a second time.
@pytest.mark.parametrize("copy_of", [copy.copy, copy.deepcopy])
def test_an_image_or_a_writer_cannot_be_copied(tmp_path: Path, copy_of: Callable[[Any], Any]) -> None:
    with zdk.open(EXAMPLES / "side0.zdk") as image:
        with pytest.raises(TypeError):
            copy_of(image)
        assert next(image).track == 0
    with zdk.create(tmp_path / "new.zdk", 2) as writer:
        with pytest.raises(TypeError):
            copy_of(writer)
    assert zdk.inspect([tmp_path / "new.zdk"]).images[0].readable


@pytest.mark.parametrize("field, value", [("track", 5 + 2**32), ("side", 2), ("sectors", 2**16),
                                          ("flags", -1)])
def test_a_record_field_out_of_range_is_refused(tmp_path: Path, field: str, value: int) -> None:
    record = zdk.Record(track=5, side=0, sectors=1, data=b"x")._replace(**{field: value})
    with pytest.raises(ValueError):
        with zdk.create(tmp_path / "new.zdk", 2) as writer:
            writer.add(record)
    assert list(tmp_path.iterdir()) == []


def test_names_in_a_merges_report_are_valid_utf8_and_its_message_printable(examples: Path,
                                                                            monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(examples)
    source = os.fsdecode(b"src\xfe.zdk")
    shutil.copy("side0.zdk", source)
    report = zdk.merge([source], "merged.zdk").document
    assert report["merged"] and report["sources"][0]["path"] == "src\ufffd.zdk"
    assert Path("merged.zdk").read_bytes() == Path("side0.zdk").read_bytes()
    with pytest.raises(zdk.Error) as raised:
        zdk.merge([source], "\x1b[31mm.zdk")
        zdk.merge([source], "\x1b[31mm.zdk")
    assert "\x1b" not in str(raised.value) and "\\x1b" in str(raised.value)


# Run in a process of its own, so that a crash fails the test rather than
# ending the tests' run. Threads share an image and a writer: they read each
# record once, and a close or a commit from another thread while they work
# gives them ValueError, never freed memory.
SHARED_HANDLES = """
import sys, threading, zdk
source, folder = sys.argv[1], sys.argv[2]
expected = [record.track for record in zdk.open(source)]

def in_threads(work, count=4):
    threads = [threading.Thread(target=work) for _ in range(count)]
    for thread in threads:
        thread.start()
    return threads

for round in range(200):
    image = zdk.open(source)
    seen = []
    def read():
        try:
            for record in image:
                seen.append(record.track)
        except ValueError:
            pass
    for thread in in_threads(read):
        thread.join()
    assert sorted(seen) == sorted(expected), seen
    closing = zdk.open(source)
    def read_until_closed():
        try:
            for record in closing:
                pass
        except ValueError:
            pass
    readers = in_threads(read_until_closed)
    closing.close()
    writer = zdk.create(f"{folder}/{round}.zdk", 2)
    def add():
        try:
            for track in range(40):
                writer.add(zdk.Record(track=track, side=0, sectors=1, data=bytes(64)))
        except ValueError:
            pass
    adders = in_threads(add)
    writer.abandon()
    for thread in readers + adders:
        thread.join()
print("done")
"""


def test_threads_that_share_an_image_or_a_writer_never_crash(tmp_path: Path) -> None:
    finished = subprocess.run([sys.executable, "-c", SHARED_HANDLES, str(EXAMPLES / "side0.zdk"),
                               str(tmp_path)], capture_output=True, text=True, check=False)
    assert (finished.returncode, finished.stdout) == (0, "done\n"), finished.stderr
    assert list(tmp_path.iterdir()) == []


def image_fields(image: zdk.ImageReport) -> dict[str, Any]:
    """An ImageReport as zdkinfo's document shows the same fields."""
    header = image.header
    return {
        "path": image.path,
        "readable": image.readable,
        "version": header.version if header else None,
        "variant": header.variant if header else None,
        "profile": header.profile if header else None,
        "track_count": header.track_count if header else None,
        "records": image.records,
        "damage": None if image.damage is None else {
            "offset": image.damage.offset, "record": image.damage.record,
            "text": image.damage.text},
        "damaged": image.damaged,
        "mergeable": image.mergeable,
        "notes": [note.text for note in image.notes],
        "sides": [{"records": side.records, "lowest": side.lowest, "highest": side.highest}
                  for side in image.sides],
    }


def document_fields(image: dict[str, Any]) -> dict[str, Any]:
    fields = {key: image[key] for key in ("path", "readable", "version", "variant", "profile",
                                          "track_count", "damage", "damaged", "mergeable",
                                          "notes")}
    fields["records"] = len(image["records"])
    fields["sides"] = [{key: side[key] for key in ("records", "lowest", "highest")}
                       for side in image["sides"]]
    return fields


def test_an_inspection_is_typed_as_its_document_tells(corpus: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(corpus)
    names = sorted(path.name for path in corpus.iterdir())
    inspection = zdk.inspect(names, each=True)
    document = zdkinfo_json(corpus, "--each", *names)
    assert inspection.document == document
    assert [image_fields(image) for image in inspection.images] == \
        [document_fields(image) for image in document["images"]]
    assert inspection.together is None and inspection.status == EDAMAGED
    unchecked = zdk.inspect(names, each=True, jobs=1, checksums=False).document
    assert all(record["crc32"] is None for image in unchecked["images"]
               for record in image["records"])
    assert [image["damaged"] for image in unchecked["images"]] == \
        [image["damaged"] for image in document["images"]]


def test_tracks_and_verdicts_are_zdkinfos(examples: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(examples)
    inspection = zdk.inspect(["first-read.zdk", "reread.zdk"])
    text = run(examples, "zdkinfo", "first-read.zdk", "reread.zdk").stdout.decode().splitlines()
    together = inspection.together
    assert together is not None
    for part in (*inspection.images, together):
        assert f"  {part.verdict}" in text
    assert inspection.next is not None and f"  next: {inspection.next}" in text
    first = inspection.images[0]
    assert first.track(1, 12) == zdk.Track(1, 12, "damaged", (zdk.Copy(0, 32),))
    assert together.track(1, 12).state == "recoverable"
    assert [copy.image for copy in together.track(1, 12).copies] == [0, 1]
    assert {track.state for track in together.tracks} >= {"present", "recoverable"}
    assert len(first.tracks) == 40


def test_pick_and_merge_tell_what_they_wrote(examples: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(examples)
    picked = zdk.pick(["first-read.zdk", "reread.zdk"], "clean.zdk")
    assert picked.written is not None
    assert picked.written.records == picked.document["result"]["records"] == 40
    assert [side.records for side in picked.written.sides] == [20, 20]
    assert [source.path for source in picked.sources] == ["first-read.zdk", "reread.zdk"]
    merged = zdk.merge(["side0.zdk", "side1-low.zdk", "side1-high.zdk"], "disk.zdk")
    assert merged.written is not None and merged.written.records == 40
    assert [source.records for source in merged.sources] == \
        [zdk.open(name).header.track_count for name in ("side0.zdk", "side1-low.zdk",
                                                          "side1-high.zdk")]


CALLS = [
    lambda progress: zdk.inspect(["side0.zdk", "reread.zdk"], progress=progress),
    lambda progress: zdk.pick(["first-read.zdk", "reread.zdk"], "dest.zdk", progress=progress),
    lambda progress: zdk.merge(["side0.zdk", "side1-low.zdk"], "dest.zdk", progress=progress),
]


@pytest.mark.parametrize("call", CALLS)
def test_progress_is_told_and_true_stops_the_call_leaving_no_file(examples: Path,
                                                                  monkeypatch: pytest.MonkeyPatch,
                                                                  call: Callable[[Any], Any]) -> None:
    monkeypatch.chdir(examples)
    told: list[tuple[int, int, str]] = []
    call(lambda done, total, file: told.append((done, total, file)))
    assert told and told[-1][0] >= told[0][0] >= 1
    (examples / "dest.zdk").unlink(missing_ok=True)
    with pytest.raises(zdk.Cancelled) as raised:
        call(lambda done, total, file: True)
    assert raised.value.status == -9
    assert sorted(path.name for path in examples.iterdir()) == EXAMPLE_NAMES

    def fails(done: int, total: int, file: str) -> None:
        raise KeyError(file)
    with pytest.raises(KeyError):
        call(fails)
    assert sorted(path.name for path in examples.iterdir()) == EXAMPLE_NAMES


def documents_of(folder: Path, names: list[str], dest: str) -> list[Any]:
    inspection = zdk.inspect([folder / name for name in names], jobs=1)
    picked = zdk.pick([folder / name for name in names], folder / f"{dest}.picked", force=True)
    merged = zdk.merge([folder / name for name in names], folder / f"{dest}.merged", replace=True)
    return [inspection.document, image_fields(inspection.together), picked.document,
            merged.document]


def test_threads_run_the_calls_at_once_as_one_alone(examples: Path) -> None:
    sets = []
    for thread in range(8):
        names = []
        for name in ("side0.zdk", "side1-low.zdk", "side1-high.zdk"):
            copy_name = f"{thread}-{name}"
            shutil.copy(examples / name, examples / copy_name)
            names.append(copy_name)
        sets.append(names)
    alone = [documents_of(examples, names, str(number)) for number, names in enumerate(sets)]
    at_once: list[Any] = [None] * len(sets)

    def work(number: int) -> None:
        at_once[number] = documents_of(examples, sets[number], str(number))
    threads = [threading.Thread(target=work, args=(number,)) for number in range(len(sets))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert at_once == alone
