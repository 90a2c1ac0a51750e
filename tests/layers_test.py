#!/usr/bin/env python3
"""Checks the includes and the stream writes of every C and C++ source against
the layer rules in the tables below.

  layers_test.py check SOURCE-FOLDER   the tree's sources keep the rules
  layers_test.py self-test             a tree that breaks each rule once is
                                       caught, once each, and nothing else is

Each break is told as FILE:LINE: WHAT: THE RULE.
"""

import os
import re
import sys
import tempfile
from dataclasses import dataclass

# The folders that the programs are built from, lowest layer first. A file
# includes its own folder and those of lower layers. Folders of one layer
# include nothing of each other, but where SIDEWAYS allows it.
LAYERS = [
    ("platform",),
    ("image",),
    ("merge", "inspect"),
    ("pick",),
    ("core",),
    ("render",),
    ("cli",),
    ("zdkinfo", "zdkpick", "zdkmerge"),
]
# inspect reads a source by the merge's own rule (merge/source_rule.h);
# merge includes nothing of inspect.
SIDEWAYS = {"inspect": ("merge",)}
PROGRAMS = LAYERS[-1]
BELOW_RENDER = [folder for layer in LAYERS[: LAYERS.index(("render",))] for folder in layer]
BELOW_CLI = BELOW_RENDER + ["render"]

# The folders outside the layers, and what each includes besides itself: an
# entry is a folder, or one file of one. The library and the page stand on
# the core and render/; the fuzzers and benchmarks reach any of those, the
# library's header and the test helpers; testing/ and the process-level tests
# in tests/ build images with image/ and take the version the programs print
# from core/version.h, and hold the library against the programs through its
# header; the examples see the library's installed header alone.
OTHERS = {
    "libzdk": BELOW_CLI,
    "viewer": BELOW_CLI,
    "fuzz": BELOW_CLI + ["testing", "libzdk"],
    "bench": BELOW_CLI + ["testing", "libzdk"],
    "testing": ["platform", "image", "core/version.h"],
    "tests": ["testing", "platform", "image", "core/version.h", "libzdk"],
    "examples": ["libzdk"],
}
# Faces that never reach the command line's code.
FACES = ("libzdk", "viewer")
# Unit tests (x_test.cc) also include the test helpers and GoogleTest, as do
# the test folders themselves.
TEST_HELPERS = ["testing", "gtest", "gmock"]
TEST_FOLDERS = ("testing", "tests")

# getopt belongs to the command line and the programs alone.
GETOPT_FOLDERS = ("cli",) + PROGRAMS
GETOPT_NAMES = r"getopt|getopt_long|getopt_long_only|optarg|optind|opterr|optopt"

# Below render/ nothing writes to a stream a face gave it, nor names the
# process's own streams. The files exempt, and why:
STREAM_RULE_FOLDERS = BELOW_RENDER
STREAM_EXEMPT = {
    # The stream a report is written to, for render/: it writes to what it is
    # given, and is the one place below render/ that does.
    "platform/output.h",
    "platform/output.cc",
}

RULES = {
    "layers": "{folder}/ includes only {allowed}",
    "program": "only {target}/'s own files include a program's folder",
    "face": "{folder}/ is a face on the core and includes nothing of cli/",
    "unresolved": "an include names a file of the repository, or GoogleTest's",
    "folder": "every folder of sources has its row in the tables of tests/layers_test.py",
    "getopt": "getopt is for cli/ and the programs' folders alone",
    "stream": "below render/, nothing names the process's standard streams"
    " or writes to a stream a face gave it",
}

SOURCE_SUFFIXES = (".cc", ".h", ".c")
# Folders never searched: a build's (by its cache, wherever it is), the npm
# packages of the browser test's driver, and hidden ones.
SKIPPED_FOLDERS = ("node_modules",)


@dataclass(frozen=True, order=True)
class Break:
    file: str
    line: int
    rule: str
    what: str
    rule_text: str

    def __str__(self):
        return f"{self.file}:{self.line}: {self.what}: {self.rule_text}"


def blank(text):
    return re.sub(r"[^\n]", " ", text)


def token_before(text, index):
    start = index
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] == "_"):
        start -= 1
    return text[start:index]


def quoted_end(text, start):
    """The index just past the literal whose opening quote is at start."""
    quote, index = text[start], start + 1
    while index < len(text) and text[index] not in (quote, "\n"):
        index += 2 if text[index] == "\\" else 1
    return min(index + 1, len(text))


def raw_string_end(text, start):
    """The index just past the raw string whose opening quote is at start."""
    opening = text.find("(", start)
    ending = ")" + text[start + 1 : opening] + '"'
    closing = text.find(ending, opening)
    return len(text) if opening < 0 or closing < 0 else closing + len(ending)


def code_only(text):
    """The text with its comments and the insides of its literals blanked, its
    lines where they were."""
    pieces, index = [], 0
    while index < len(text):
        char, end = text[index], index + 1
        if text.startswith("//", index):
            end = text.find("\n", index)
            end = len(text) if end < 0 else end
            pieces.append(blank(text[index:end]))
        elif text.startswith("/*", index):
            end = text.find("*/", index + 2)
            end = len(text) if end < 0 else end + 2
            pieces.append(blank(text[index:end]))
        elif char == "'" and token_before(text, index)[:1].isdigit():
            pieces.append(char)  # a digit separator
        elif char in "\"'":
            raw = char == '"' and token_before(text, index) in ("R", "u8R", "uR", "UR", "LR")
            end = raw_string_end(text, index) if raw else quoted_end(text, index)
            pieces.append(char + blank(text[index + 1 : end - 1]) + text[end - 1])
        else:
            pieces.append(char)
        index = end
    return "".join(pieces)


def is_test_file(path):
    return path.split("/")[0] in TEST_FOLDERS or re.search(r"_test\.(cc|c)$", path) is not None


class Tree:
    def __init__(self, root):
        self.root = root
        self.files = sorted(self._sources())
        self.folders = {path.split("/")[0] for path in self.files} | {
            name for name in os.listdir(root) if os.path.isdir(os.path.join(root, name))
        }

    def _sources(self):
        for folder, subfolders, names in os.walk(self.root):
            subfolders[:] = [
                name
                for name in subfolders
                if not name.startswith(".")
                and name not in SKIPPED_FOLDERS
                and not os.path.exists(os.path.join(folder, name, "CMakeCache.txt"))
                and not (folder == self.root and name.startswith("build"))
            ]
            for name in names:
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.relpath(os.path.join(folder, name), self.root)
                    yield path.replace(os.sep, "/")

    def exists(self, path):
        return os.path.isfile(os.path.join(self.root, path))

    def target_folder(self, path, include, quoted):
        """The top folder an include reaches, "" for a header of the system."""
        first = include.split("/")[0]
        if first == "zdk" and self.exists("libzdk/include/" + include):
            return "libzdk"  # the library's header, by its installed name
        if first in self.folders and "/" in include:
            return first
        if first in ("gtest", "gmock"):
            return first
        if quoted and self.exists(os.path.dirname(path) + "/" + include):
            return path.split("/")[0]
        return None if quoted else ""


def allowed_folders(folder):
    for depth, layer in enumerate(LAYERS):
        if folder in layer:
            lower = [name for below in LAYERS[:depth] for name in below]
            return lower + list(SIDEWAYS.get(folder, ()))
    return OTHERS.get(folder)


def include_break(tree, path, line, include, quoted):
    folder = path.split("/")[0]
    target = tree.target_folder(path, include, quoted)
    shown = f'#include "{include}"' if quoted else f"#include <{include}>"
    allowed = allowed_folders(folder)
    if target is None:
        return Break(path, line, "unresolved", shown, RULES["unresolved"])
    if target in ("", folder) or allowed is None:
        return None
    if is_test_file(path) and target in TEST_HELPERS:
        return None
    if any(entry in (target, include) for entry in allowed):
        return None
    if target in PROGRAMS:
        return Break(path, line, "program", shown, RULES["program"].format(target=target))
    if folder in FACES and target == "cli":
        return Break(path, line, "face", shown, RULES["face"].format(folder=folder))
    listed = ", ".join(entry if "." in entry else entry + "/" for entry in [folder] + allowed)
    if not is_test_file(path):
        listed += " (and, in its tests, testing/ and GoogleTest)"
    return Break(path, line, "layers", shown, RULES["layers"].format(folder=folder, allowed=listed))


INCLUDE = re.compile(r'\s*#\s*include\s*(?:"([^"]*)"|<([^>]*)>)')
STANDARD_STREAM = re.compile(r"\bstd::w?(?:cin|cout|cerr|clog)\b|\b(?:stdin|stdout|stderr)\b")
STANDARD_WRITE = re.compile(r"\b(?:printf|vprintf|puts|putchar|perror|wprintf)\s*\(")
# A write call, and which of its arguments is the stream.
STREAM_WRITE = re.compile(
    r"\b(fprintf|vfprintf|fwprintf|fputs|fputws|fputc|putc|fwrite|fflush)\s*\("
)
STREAM_ARGUMENT_FIRST = ("fprintf", "vfprintf", "fwprintf", "fflush")
FACE_STREAM = re.compile(r"(?:^|\W)(?:out|err)_?$")


def call_arguments(code, opening):
    """The top-level arguments of the call whose "(" is at opening."""
    depth, start, arguments = 0, opening + 1, []
    for index in range(opening, len(code)):
        if code[index] in "([{":
            depth += 1
        elif code[index] in ")]}":
            depth -= 1
            if depth == 0:
                return arguments + [code[start:index]]
        elif code[index] == "," and depth == 1:
            arguments.append(code[start:index])
            start = index + 1
    return arguments


def stream_breaks(path, code):
    def at(offset, what):
        return Break(path, code.count("\n", 0, offset) + 1, "stream", what, RULES["stream"])

    for match in STANDARD_STREAM.finditer(code):
        yield at(match.start(), match.group(0))
    for match in STANDARD_WRITE.finditer(code):
        yield at(match.start(), match.group(0).rstrip("( \t"))
    for match in STREAM_WRITE.finditer(code):
        arguments = call_arguments(code, match.end() - 1)
        if not arguments:
            continue
        stream = " ".join(arguments[0 if match.group(1) in STREAM_ARGUMENT_FIRST else -1].split())
        if FACE_STREAM.search(stream):
            yield at(match.start(), "writes to " + stream)


def getopt_breaks(path, code):
    for match in re.finditer(rf"\b(?:{GETOPT_NAMES})\b", code):
        line = code.count("\n", 0, match.start()) + 1
        yield Break(path, line, "getopt", match.group(0), RULES["getopt"])


def file_breaks(tree, path):
    with open(os.path.join(tree.root, path), encoding="utf-8", errors="replace") as source:
        text = source.read()
    code = code_only(text)
    # The includes' own words are no calls.
    calls = re.sub(r"(?m)^[ \t]*#[ \t]*include.*$", "", code)
    folder = path.split("/")[0]
    if allowed_folders(folder) is None:
        yield Break(path, 1, "folder", folder + "/", RULES["folder"])
    for number, (line, code_line) in enumerate(zip(text.split("\n"), code.split("\n")), start=1):
        match = INCLUDE.match(line)
        if not match or not re.match(r"\s*#\s*include", code_line):
            continue
        quoted = match.group(1) is not None
        include = match.group(1) if quoted else match.group(2)
        if include == "getopt.h" and folder not in GETOPT_FOLDERS:
            yield Break(path, number, "getopt", "#include <getopt.h>", RULES["getopt"])
        found = include_break(tree, path, number, include, quoted)
        if found:
            yield found
    if folder not in GETOPT_FOLDERS:
        yield from getopt_breaks(path, calls)
    if folder in STREAM_RULE_FOLDERS and path not in STREAM_EXEMPT and not is_test_file(path):
        yield from stream_breaks(path, calls)


def tree_breaks(tree):
    return sorted(found for path in tree.files for found in file_breaks(tree, path))


def check(root):
    tree = Tree(root)
    breaks = tree_breaks(tree)
    missing = sorted(path for path in STREAM_EXEMPT if not tree.exists(path))
    for found in breaks:
        print(found)
    for path in missing:
        print(f"{path}: exempt from the stream rule, and no such file:"
              " take it out of STREAM_EXEMPT in tests/layers_test.py")
    print(f"{len(tree.files)} files checked; breaks: {len(breaks)}")
    return 1 if breaks or missing else 0


# The self-test's tree: each rule broken once where "BREAK rule" says, and
# look-alikes of breaks that are none.
FIXTURE = {
    "platform/clean.cc": """\
// getopt, stdout and #include "cli/options.h" in a comment
/* #include "zdkinfo/zdkinfo.h"
   std::fprintf(stderr, "x"); */
#include <cstdio>
#include "platform/clean.h"
#include "same_folder.h"
const char* text = "stdout optind \\" printf(";
const char* raw = R"x(puts("a") fputs("b", out))x";
const char quote = '"';
const long many = 1'000'000;
const char apostrophe = '\\'';
bool write(std::FILE* file) { return std::fputs("x", file) >= 0 && std::fflush(file) == 0; }
int snprintf_is_not_printf(char* to) { return std::snprintf(to, 2, "x"); }
""",
    "platform/clean.h": "#pragma once\n",
    "platform/same_folder.h": "#pragma once\n",
    "platform/output.cc": '#include <cstdio>\nvoid put() { std::fputs("x", stdout); }\n',
    "platform/output.h": "#pragma once\n",
    "platform/clean_test.cc": '#include "gtest/gtest.h"\n#include "testing/helper.h"\n'
    'void shown() { std::fputs("x", stderr); }\n',
    "image/upward.cc": '#include "platform/clean.h"\n#include "merge/merge.h"  // BREAK layers\n',
    "image/nowhere.cc": '#include "nowhere.h"  // BREAK unresolved\n',
    "merge/merge.h": "#pragma once\n",
    "merge/sideways.cc": '#include "inspect/inspector.h"  // BREAK layers\n',
    "merge/helper.cc": '#include "testing/helper.h"  // BREAK layers\n',
    "inspect/inspector.h": '#pragma once\n#include "merge/merge.h"\n',
    "core/run.cc": """\
#include <getopt.h>  // BREAK getopt

#include <cstdio>
void run(int argc, char** argv) {
  optind = 0;  // BREAK getopt
  std::fprintf(stderr,  // BREAK stream
               "x");
  std::fputs("x",  // BREAK stream
             console.out);
}
""",
    "pick/writer.cc": "void write(Console& console) {\n"
    "  std::fwrite(bytes, 1, size, console.err);  // BREAK stream\n}\n",
    "render/text.cc": '#include "cli/options.h"  // BREAK layers\n'
    'void put() { std::fputs("x", out); }\n',
    "cli/options.h": "#pragma once\n#include <getopt.h>\n",
    "zdkinfo/zdkinfo.h": "#pragma once\n",
    "zdkpick/zdkpick.cc": '#include "zdkinfo/zdkinfo.h"  // BREAK program\n',
    "libzdk/include/zdk/zdk.h": "#pragma once\n",
    "libzdk/programs.cc": '#include "zdk/zdk.h"\n#include "render/text.h"\n'
    '#include "cli/options.h"  // BREAK face\n',
    "viewer/zdkview.cc": '#include "zdkinfo/zdkinfo.h"  // BREAK program\n',
    "examples/c/records.c": "#include <zdk/zdk.h>\n#include <stdio.h>\n",
    "tests/zdkinfo_test.cc": '#include "gtest/gtest.h"\n#include "core/version.h"\n'
    '#include "merge/merge.h"  // BREAK layers\n',
    "testing/helper.h": '#pragma once\n#include "cli/process.h"  // BREAK layers\n',
    "fuzz/pick_fuzzer.cc": '#include "libzdk/include/zdk/zdk.h"\n#include "render/text.h"\n'
    '#include "testing/helper.h"\n#include "zdkpick/zdkpick.h"  // BREAK program\n',
    "stray/tool.cc": "int main() {}  // BREAK folder\n",
    "build-old/merge/merge.cc": '#include "zdkinfo/zdkinfo.h"\n',
    "out/CMakeCache.txt": "",
    "out/merge/merge.cc": '#include "zdkinfo/zdkinfo.h"\n',
    "tests/browser/node_modules/x/x.cc": '#include "zdkinfo/zdkinfo.h"\n',
}
# One message in full, as a reader sees it.
FIXTURE_MESSAGE = (
    'libzdk/programs.cc:3: #include "cli/options.h":'
    " libzdk/ is a face on the core and includes nothing of cli/"
)


def self_test():
    with tempfile.TemporaryDirectory(prefix="layers_test.") as root:
        for path, text in FIXTURE.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                file.write(text)
        found = tree_breaks(Tree(root))
    expected = sorted(
        (path, number, rule)
        for path, text in FIXTURE.items()
        for number, line in enumerate(text.split("\n"), start=1)
        for rule in re.findall(r"BREAK (\w+)", line)
    )
    failures = []
    if sorted((each.file, each.line, each.rule) for each in found) != expected:
        failures.append("the checker found:\n  " + "\n  ".join(map(str, found)))
        breaks = "\n  ".join(f"{path}:{line}: {rule}" for path, line, rule in expected)
        failures.append("where the fixture breaks:\n  " + breaks)
    if {rule for _, _, rule in expected} != set(RULES):
        failures.append("the fixture breaks some rule of RULES nowhere")
    if FIXTURE_MESSAGE not in map(str, found):
        failures.append("no message reads: " + FIXTURE_MESSAGE)
    for failure in failures:
        print(failure)
    print(f"self-test: {len(expected)} breaks expected, {len(found)} found")
    return 1 if failures else 0


def main(arguments):
    if arguments[:1] == ["check"] and len(arguments) == 2:
        return check(arguments[1])
    if arguments == ["self-test"]:
        return self_test()
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
