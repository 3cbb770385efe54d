#!/usr/bin/python3
"""Every file or folder that a document names in backticks exists in the tree.

A name counts when it has a slash in it (`kalvorn/src/base/Log.h`, `platform/runloop/`) or
ends in a source extension. It may be written from the top of the tree or from inside
`kalvorn/` or `zentrava/`, and without its extension (`src/base/http/HttpSession`).
Placeholders (`<facility>`), globs, URLs, texts with spaces and the build's output
folders (`build/`, `build-asan/`) are not names."""
import pathlib
import re
import subprocess
import sys

EXTENSIONS = (".h", ".cpp", ".c", ".py", ".sh", ".txt", ".md", ".map", ".cmake")
BASES = ("", "kalvorn/", "zentrava/", "kalvorn/src/", "platform/")


def candidates(name):
    name = name.rstrip("/")
    for base in BASES:
        yield base + name
        for extension in (".h", ".cpp"):
            yield base + name + extension


def is_name(token):
    if any(c in token for c in " <>*?:=\"'(){}[],") or token.startswith(("-", ".", "/", "build")):
        return False
    return "/" in token or token.endswith(EXTENSIONS)


def main():
    root = pathlib.Path(sys.argv[1])
    tracked = subprocess.run(["git", "-C", str(root), "ls-files"], capture_output=True, text=True).stdout.split()
    basenames = {pathlib.PurePosixPath(path).name for path in tracked}
    missing = []
    for document in sys.argv[2:]:
        text = (root / document).read_text(encoding="utf-8")
        for token in sorted(set(re.findall(r"`([^`\n]+)`", text))):
            if not is_name(token):
                continue
            if not any((root / path).exists() for path in candidates(token)):
                # A bare file name may sit in any folder of the tree.
                if "/" not in token and token in basenames:
                    continue
                missing.append(f"{document}: `{token}`")
    for line in missing:
        print("names what the tree does not have:", line)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
