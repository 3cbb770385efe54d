#!/usr/bin/python3
"""Every #include of Kalvorn and of the platform stand-ins points down, and the installed
headers name nothing of the library's inside.

Layers, bottom up: platform (platform/), sipmsg (kalvorn/sipmsg), base (kalvorn/src/base),
provider (kalvorn/src/provider), api (kalvorn/src/api), the public headers (kalvorn/include),
bindings (kalvorn/bindings). A file may include its own layer and the layers below it;
platform/ includes nothing of Kalvorn; the public headers include only each other and the
platform stand-ins they show; no layer includes tests, tools or Zentrava. An include is
resolved as the compiler would find it in the old, shared roots (the including file's folder,
kalvorn/src, kalvorn/include, kalvorn, the repository root), so that a path spelled any way is
judged by the file it names.

The installed headers (kalvorn/include/kalvorn/ and the platform headers that
kalvorn/CMakeLists.txt lists in KALVORN_PUBLIC_PLATFORM_HEADERS) name no internal namespace:
no namespace that the library or the platform stand-ins declare, except the namespaces the
installed platform headers declare themselves (platform::foundation, platform::dispatch).
Comments count: a host reads them too.

    check_layers.py <repository>            the check; prints each upward edge and each internal
                                            name in an installed header, and fails
    check_layers.py <repository> --counts   the edges between layers, counted
    check_layers.py --self-test             the check finds both in a small made-up tree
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
# Where the namespaces of the library and of the stand-ins are declared.
NAMESPACE_ROOTS = ("kalvorn", "platform")
NAMESPACE = re.compile(r"\bnamespace\s+((?:[A-Za-z_]\w*)(?:\s*::\s*[A-Za-z_]\w*)*)\s*\{")
QUALIFIED = re.compile(r"(?<![\w:])(?:::\s*)?([A-Za-z_]\w*(?:\s*::\s*[A-Za-z_]\w*)+)")
USING_OR_DECLARED = re.compile(r"\bnamespace\s+([A-Za-z_]\w*(?:\s*::\s*[A-Za-z_]\w*)*)")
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


def installed_headers(root):
    """The public headers, and the platform headers installed beside them."""
    public = sorted((root / "kalvorn/include/kalvorn").glob("*.h"))
    cmake = (root / "kalvorn/CMakeLists.txt").read_text(encoding="utf-8")
    listed = re.search(r"set\(KALVORN_PUBLIC_PLATFORM_HEADERS([^)]*)\)", cmake)
    platform = [root / "platform" / name for name in listed.group(1).split()] if listed else []
    return public, platform


def namespaces(root):
    """Every name that a namespace declaration under the folders uses, each part alone."""
    names = set()
    for folder in NAMESPACE_ROOTS:
        for path in (root / folder).rglob("*"):
            if path.suffix in SOURCES and path.is_file() and "/tests/" not in "/" + path.as_posix() + "/":
                for match in NAMESPACE.finditer(path.read_text(encoding="utf-8", errors="replace")):
                    names.update(part.strip() for part in match.group(1).split("::"))
    return names


def internal_names(root):
    """Each place where an installed header names an internal namespace: a qualified name or
    a namespace declaration or using-directive whose first part is a namespace of the library
    or of the stand-ins, unless it lies within a namespace that the installed platform headers
    declare (the stand-in types the host API shows)."""
    root = pathlib.Path(os.path.abspath(root))
    public, platform = installed_headers(root)
    headers = public + platform
    # The standard library's own, which a source may open for a specialisation, is not ours.
    internal = namespaces(root) - {"std"}
    shown = set()
    for header in platform:
        for match in NAMESPACE.finditer(header.read_text(encoding="utf-8", errors="replace")):
            shown.add(re.sub(r"\s+", "", match.group(1)))
    found = []
    for header in headers:
        relative = header.relative_to(root).as_posix()
        for number, line in enumerate(header.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            # A declaration's own name is not reported again as a qualified name.
            declared = [match.span() for match in USING_OR_DECLARED.finditer(line)]
            matches = list(USING_OR_DECLARED.finditer(line)) + [
                match for match in QUALIFIED.finditer(line)
                if not any(start <= match.start() < end for start, end in declared)]
            for match in matches:
                parts = re.sub(r"\s+", "", match.group(1)).split("::")
                if parts[0] not in internal:
                    continue
                if any(parts[:len(name.split("::"))] == name.split("::") for name in shown):
                    continue
                found.append(f"{relative}:{number}: {match.group(0).strip()} (internal namespace in an "
                             "installed header)")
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
        "kalvorn/include/kalvorn/Native.h": (
            "// What a host sees, in platform::foundation::Shown and vantorkit's words.\n"
            "namespace vantorkit {\nclass ICall;\n}\n"
            "class VTCall {\n"
            "    friend class vantorkit::objc::CCallListener;\n"
            "    std::shared_ptr< ::vantorkit::ICall> nativeCall() const;\n"
            "    platform::foundation::Shown shown() const;\n"
            "    std::string text() const;\n"
            "};\n"),
        "kalvorn/CMakeLists.txt": "set(KALVORN_PUBLIC_PLATFORM_HEADERS foundation/Shown.h)\n",
        "kalvorn/src/api/Call.h": "namespace vantorkit {\nnamespace objc {\nclass CCallListener;\n}\n}\n",
        "platform/foundation/Shown.h": (
            "namespace platform::foundation {\nclass Shown {\n"
            "    platform::system::Clock clock() const;\n};\n}  // namespace platform::foundation\n"),
        "platform/system/Clock2.h": "namespace platform::system {\nclass Clock;\n}\n",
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
        bad = [line.split(" (")[0] for line in upward(edges(root)) + internal_names(root)]
    expected = [
        "kalvorn/src/api/Hub.h:2: bindings/objc/Record.h",
        "kalvorn/src/base/Bad.cpp:2: api/Hub.h",
        "kalvorn/src/base/Relative.cpp:1: ../provider/Thing.h",
        "kalvorn/include/kalvorn/Facade.h:2: api/Hub.h",
        "platform/system/Clock.h:1: kalvorn/src/base/Good.h",
        "platform/system/Clock.cpp:2: tools/Helper.h",
        "kalvorn/include/kalvorn/Native.h:2: namespace vantorkit",
        "kalvorn/include/kalvorn/Native.h:6: vantorkit::objc::CCallListener",
        "kalvorn/include/kalvorn/Native.h:7: ::vantorkit::ICall",
        "platform/foundation/Shown.h:3: platform::system::Clock",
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
    named = internal_names(sys.argv[1])
    for line in named:
        print("installed header:", line)
    return 1 if bad or named else 0


if __name__ == "__main__":
    sys.exit(main())
