#!/usr/bin/python3
"""Every #include of Kalvorn and of the platform stand-ins points down.

Layers, bottom up: platform (platform/), sipmsg (kalvorn/sipmsg), base (kalvorn/src/base),
provider (kalvorn/src/provider), api (kalvorn/src/api), the public headers (kalvorn/include),
bindings (kalvorn/bindings). A file may include its own layer and the layers below it;
platform/ includes nothing of Kalvorn; the public headers include only each other and the
platform stand-ins they show; no layer includes tests, tools or Zentrava. An include is
resolved as the compiler would find it in the old, shared roots (the including file's folder,
kalvorn/src, kalvorn/include, kalvorn, the repository root), so that a path spelled any way is
judged by the file it names.

    check_layers.py <repository>            the check; prints each upward edge and fails
    check_layers.py <repository> --counts   the edges between layers, counted
    check_layers.py --self-test             the check finds the edges of a small made-up tree
"""
import collections
import os
import pathlib
import re
import sys
import tempfile

LAYERS = [
    ("platform", "platform"),
    ("sipmsg", "kalvorn/sipmsg"),
    ("base", "kalvorn/src/base"),
    ("provider", "kalvorn/src/provider"),
    ("api", "kalvorn/src/api"),
    ("public", "kalvorn/include"),
    ("bindings", "kalvorn/bindings"),
]
# What the public headers may include besides each other.
PUBLIC_MAY_INCLUDE = ("platform",)
RANK = {name: rank for rank, (name, _) in enumerate(LAYERS)}
ROOTS = ("kalvorn/src", "kalvorn/include", "kalvorn", "")
SOURCES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def layer_of(relative):
    for name, folder in LAYERS:
        if relative == folder or relative.startswith(folder + "/"):
            if "/tests/" in "/" + relative + "/":
                return None
            return name
    return None


def resolve(root, folder, spelled, quoted):
    bases = ([folder] if quoted else []) + [root / base for base in ROOTS]
    for base in bases:
        candidate = pathlib.Path(os.path.normpath(base / spelled))
        if candidate.is_file():
            try:
                return candidate.relative_to(root).as_posix()
            except ValueError:
                return None  # outside the tree: a system header
    return None


def edges(root):
    root = pathlib.Path(os.path.abspath(root))
    found = collections.defaultdict(list)
    for _, folder in LAYERS:
        for path in sorted((root / folder).rglob("*")):
            relative = path.relative_to(root).as_posix()
            source = layer_of(relative)
            if source is None or path.suffix not in SOURCES or not path.is_file():
                continue
            lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
            for number, line in enumerate(lines, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                spelled = match.group(1) or match.group(2)
                target = resolve(root, path.parent, spelled, match.group(1) is not None)
                if target is None:
                    continue
                target_layer = layer_of(target) or "outside:" + target.split("/")[0]
                if target_layer != source:
                    found[(source, target_layer)].append(f"{relative}:{number}: {spelled}")
    return found


def upward(found):
    bad = []
    for (source, target), places in sorted(found.items()):
        if target not in RANK or RANK[target] > RANK[source] or (
                source == "public" and target not in PUBLIC_MAY_INCLUDE):
            bad.extend(f"{place} ({source} -> {target})" for place in places)
    return bad


def self_test():
    files = {
        "kalvorn/src/base/Good.h": '#include "platform/system/Clock.h"\n#include "sipmsg/Message.h"\n',
        "kalvorn/src/base/Bad.cpp": '#include "base/Good.h"\n#include "api/Hub.h"\n',
        "kalvorn/src/base/Relative.cpp": '#include "../provider/Thing.h"\n',
        "kalvorn/src/provider/Thing.h": '#include "base/Good.h"\n',
        "kalvorn/src/api/Hub.h": '#include "provider/Thing.h"\n#include "bindings/objc/Record.h"\n',
        "kalvorn/bindings/objc/Record.h": '#include "api/Hub.h"\n#include "kalvorn/Facade.h"\n',
        "kalvorn/include/kalvorn/Facade.h": '#include "platform/system/Clock.h"\n#include "api/Hub.h"\n',
        "kalvorn/sipmsg/Message.h": "#include <cstdint>\n",
        "kalvorn/tests/base/Any_test.cpp": '#include "bindings/objc/Record.h"\n',
        "platform/system/Clock.h": '#include "kalvorn/src/base/Good.h"\n',
        "platform/system/Clock.cpp": '#include "platform/system/Clock.h"\n#include "tools/Helper.h"\n',
        "tools/Helper.h": "",
    }
    with tempfile.TemporaryDirectory() as directory:
        root = pathlib.Path(directory)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        bad = [line.split(" (")[0] for line in upward(edges(root))]
    expected = [
        "kalvorn/src/api/Hub.h:2: bindings/objc/Record.h",
        "kalvorn/src/base/Bad.cpp:2: api/Hub.h",
        "kalvorn/src/base/Relative.cpp:1: ../provider/Thing.h",
        "kalvorn/include/kalvorn/Facade.h:2: api/Hub.h",
        "platform/system/Clock.h:1: kalvorn/src/base/Good.h",
        "platform/system/Clock.cpp:2: tools/Helper.h",
    ]
    if sorted(bad) != sorted(expected):
        print("self-test: found", *bad, "expected", *expected, sep="\n  ")
        return 1
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    found = edges(sys.argv[1])
    if "--counts" in sys.argv[2:]:
        for (source, target), places in sorted(found.items(), key=lambda item: (RANK.get(item[0][0]), item[0][1])):
            print(f"{source} -> {target}: {len(places)}")
    bad = upward(found)
    for line in bad:
        print("upward include:", line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
