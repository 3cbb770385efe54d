#!/usr/bin/python3
"""The error domain's texts and native maps in the code agree with a document that lists them.

The document's section (from one "# " heading to the next) that holds the entry of code 0 is
read. Its bulleted list that starts with that entry gives the texts as entries 'CODE "TEXT"', with
' (L)' after a text that is looked up in the host's bundle; a sentence 'A "..." to B "..." repeat, in order, the texts of C and D
to E' gives the codes A..B the texts of C, D, ..., E; a sentence 'A to B: every code in the range
has a text of its own' asks for a distinct text for each code of the range, those the document
does not quote included. The native maps appear as 'reason A to B, in order: X, Y, ...' (the
user-creation map first, the registration map second) and as 'value to code: V→C, ...'.

The code's table is kalvorn/bindings/objc/VTErrorTexts.cpp (one '{code, "text"[, kLookedUp]},'
per line), its maps the arrays of kalvorn/bindings/objc/VTError.cpp.

    check_error_texts.py <document> [<repository>]   compares; prints each difference, fails on one
    check_error_texts.py --self-test                 the comparison finds the differences it should
"""
import os
import pathlib
import re
import sys
import tempfile

TEXTS_SOURCE = "kalvorn/bindings/objc/VTErrorTexts.cpp"
MAPS_SOURCE = "kalvorn/bindings/objc/VTError.cpp"

ENTRY = re.compile(r'(\d+) "([^"]*)"( \(L\))?')
REPEAT = re.compile(r'(\d+) "[^"]*" to (\d+) "[^"]*" repeat, in order, the texts of (\d+) and (\d+) to (\d+)')
OWN_TEXTS = re.compile(r"(\d+) to (\d+): every code in the range has a text of its own")
REASON_MAP = re.compile(r"reason (\d+) to (\d+), in order: ((?:-?\d+, )*-?\d+)")
VALUE_MAP = re.compile(r"value to code: ((?:\d+→-?\d+, )*\d+→-?\d+)")
SOURCE_ENTRY = re.compile(r'^\s*\{(-?\d+), "((?:[^"\\]|\\.)*)"(, kLookedUp)?\},\s*$')
SOURCE_ARRAY = r"{}\[\]\s*=\s*\{{([^}}]*)\}}"


def unescape(text):
    return re.sub(r"\\(.)", lambda match: {"n": "\n", "t": "\t"}.get(match.group(1), match.group(1)), text)


def section(text):
    """(the section holding the entry of code 0, its bulleted list from that entry on)."""
    lines = text.splitlines()
    start = next((i for i, line in enumerate(lines) if re.match(r'- 0 "', line)), None)
    if start is None:
        raise ValueError('no bulleted entry of code 0 ("- 0 "...")')
    first = max((i for i in range(start) if lines[i].startswith("# ")), default=0)
    last = next((i for i in range(start, len(lines)) if lines[i].startswith("# ")), len(lines))
    end = next((i for i in range(start, last) if not lines[i].startswith("- ")), last)
    return "\n".join(lines[first:last]), "\n".join(lines[start:end])


def document_table(text):
    """(entries {code: (text, looked_up)}, ranges [(first, last)] asking for texts of their own)."""
    entries = {}
    for code, entry, looked_up in ENTRY.findall(text):
        entries[int(code)] = (entry, bool(looked_up))
    for first, last, source, second, end in REPEAT.findall(text):
        targets = range(int(first), int(last) + 1)
        sources = [int(source)] + list(range(int(second), int(end) + 1))
        if len(targets) != len(sources):
            raise ValueError(f"repeat of {first} to {last}: {len(sources)} texts for {len(targets)} codes")
        for target, origin in zip(targets, sources):
            entries[target] = entries[origin]
    ranges = [(int(first), int(last)) for first, last in OWN_TEXTS.findall(text)]
    return entries, ranges


def document_maps(text):
    reason_maps = []
    for first, last, codes in REASON_MAP.findall(text):
        values = [int(code) for code in codes.split(", ")]
        if len(values) != int(last) - int(first) + 1:
            raise ValueError(f"reason map {first} to {last} has {len(values)} codes")
        reason_maps.append({int(first) + i: value for i, value in enumerate(values)})
    value_maps = []
    for pairs in VALUE_MAP.findall(text):
        value_maps.append({int(pair.split("→")[0]): int(pair.split("→")[1]) for pair in pairs.split(", ")})
    if len(reason_maps) != 2 or len(value_maps) != 1:
        raise ValueError(f"found {len(reason_maps)} reason maps and {len(value_maps)} value maps, not 2 and 1")
    return {"user": reason_maps[0], "registration": reason_maps[1], "call": value_maps[0]}


def source_table(text):
    entries = {}
    for line in text.splitlines():
        match = SOURCE_ENTRY.match(line)
        if match:
            code = int(match.group(1))
            if code in entries:
                raise ValueError(f"code {code} twice in the source")
            entries[code] = (unescape(match.group(2)), match.group(3) is not None)
    return entries


def source_maps(text):
    arrays = {}
    for name, key, first in (("kUserFailureCodes", "user", 0), ("kRegistrationFailureCodes", "registration", 1),
                             ("kCallErrorCodes", "call", 0)):
        match = re.search(SOURCE_ARRAY.format(name), text)
        if not match:
            raise ValueError(f"no array {name} in the source")
        body = re.sub(r"//[^\n]*", "", match.group(1))
        values = [int(value) for value in re.findall(r"-?\d+", body)]
        # -1 in the source is a value the map leaves out (the unknown code).
        arrays[key] = {first + i: value for i, value in enumerate(values) if value != -1}
    return arrays


def compare(document, texts_source, maps_source):
    """The differences, one line each, and a summary line."""
    problems = []
    whole, table = section(document)
    expected, ranges = document_table(table)
    actual = source_table(texts_source)
    for code in sorted(expected):
        if code not in actual:
            problems.append(f"code {code}: missing in the code")
        elif actual[code] != expected[code]:
            problems.append(f"code {code}: code has {actual[code]!r}, document {expected[code]!r}")
    own = set()
    for first, last in ranges:
        texts = {}
        for code in range(first, last + 1):
            own.add(code)
            if code not in actual:
                problems.append(f"code {code}: no text of its own in the code")
            elif actual[code][0] in texts:
                problems.append(f"code {code}: same text as code {texts[actual[code][0]]}")
            else:
                texts[actual[code][0]] = code
    for code in sorted(set(actual) - set(expected) - own):
        problems.append(f"code {code}: in the code, not in the document")
    expected_maps = document_maps(whole)
    actual_maps = source_maps(maps_source)
    for name in ("user", "registration", "call"):
        if actual_maps[name] != expected_maps[name]:
            for value in sorted(set(actual_maps[name]) | set(expected_maps[name])):
                if actual_maps[name].get(value) != expected_maps[name].get(value):
                    problems.append(f"{name} map {value}: code gives {actual_maps[name].get(value)}, "
                                    f"document {expected_maps[name].get(value)}")
    looked_up = sum(1 for entry in expected.values() if entry[1])
    trailing = sum(1 for entry in expected.values() if entry[0] != entry[0].rstrip())
    summary = (f"{len(expected)} texts of the document ({looked_up} looked up, {trailing} with trailing blanks), "
               f"{len(own)} codes asking for texts of their own, {len(actual)} texts in the code; maps: "
               + ", ".join(f"{name} {len(expected_maps[name])}" for name in ("user", "registration", "call")))
    return problems, summary


def self_test():
    document = '''
# Elsewhere

- 1 "Other."; 9 "Not read."

# Errors

The maps:
- `CUserFailure` reason 0 to 1, in order: 8, 206.
- `RegistrationFailure` reason 1 to 2, in order: 7, 100.
- `etCallErrorCode` value to code: 0→0, 1→3, 3→305.

The texts:

- 0 "No error."; 3 "Done. " (L); 5 "Five."
- 1801 "A" to 1802 "B" repeat, in order, the texts of 5 and 0 to 0; 1811 "Sync."
- Agent, 1700 to 1702: every code in the range has a text of its own. Telling rows: 1700 "Agent."

Afterwards: 13 "Not a text of the table."

# Later

- `CUserFailure` reason 0 to 1, in order: 1, 2.
'''
    good = '''
    {0, "No error."},
    {3, "Done. ", kLookedUp},
    {5, "Five."},
    {1700, "Agent."},
    {1701, "Agent \\"one\\"."},
    {1702, "Agent two."},
    {1801, "Five."},
    {1802, "No error."},
    {1811, "Sync."},
'''
    maps = '''
constexpr std::int64_t kUserFailureCodes[] = {8, 206};
constexpr std::int64_t kRegistrationFailureCodes[] = {7,
                                                      100};
// 2 has none.
constexpr std::int64_t kCallErrorCodes[] = {
    0, 3, -1, 305};
'''
    problems, _ = compare(document, good, maps)
    if problems:
        print("self-test: a matching table was refused:", *problems, sep="\n  ")
        return 1
    bad = (good.replace('"Done. "', '"Done."').replace('{5, "Five."},', '{5, "Five.", kLookedUp},')
           .replace('{1702, "Agent two."}', '{1702, "Agent."}').replace('{1802, "No error."}', '{1802, "Five."}')
           + '    {12, "Extra."},\n')
    problems, _ = compare(document, bad, maps.replace("{8, 206}", "{8, 207}").replace("-1, 305", "305"))
    expected = {"code 3", "code 5", "code 1702", "code 1802", "code 12", "user map 1", "call map 2", "call map 3"}
    found = {problem.split(":")[0] for problem in problems}
    if found != expected:
        print("self-test: found", *sorted(found), "expected", *sorted(expected), sep="\n  ")
        return 1
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-2].strip(), file=sys.stderr)
        return 2
    repository = pathlib.Path(sys.argv[2] if len(sys.argv) == 3 else os.path.join(os.path.dirname(__file__), "../.."))
    document = pathlib.Path(sys.argv[1]).read_text(encoding="utf-8")
    problems, summary = compare(document, (repository / TEXTS_SOURCE).read_text(encoding="utf-8"),
                                (repository / MAPS_SOURCE).read_text(encoding="utf-8"))
    for problem in problems:
        print(problem)
    print(summary)
    print("differences:", len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
