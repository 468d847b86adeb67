#!/usr/bin/python3
"""Every failure word and close reason a manual page lists is one its
program really writes: each must stand as a string literal in the program's
sources. Catches a page that drifts from the code.

    check-words.py PAGE SOURCE_DIR...
"""
import pathlib
import re
import sys


def listed_words(page):
    """The words of the DIAGNOSTICS section: the bold tags of its .TP items."""
    words, section, tagged = [], None, False
    for line in pathlib.Path(page).read_text().splitlines():
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
            continue
        if section != "DIAGNOSTICS":
            continue
        if line == ".TP":
            tagged = True
            continue
        if tagged and line.startswith((".B ", ".BR ")):
            text = line.split(" ", 1)[1].replace("\\-", "-")
            if line.startswith(".BR "):          # .BR a ", " b: the bold pieces
                words += [w for w in re.findall(r'"[^"]*"|\S+', text)[::2]]
            else:
                words.append(text)
        tagged = False
    return [w.strip('"') for w in words]


def main():
    page, sources = sys.argv[1], [pathlib.Path(d) for d in sys.argv[2:]]
    sources = [d for d in sources if d.is_dir()]
    if not sources:
        print(f"{page}: the program's sources are not here")
        return 77
    text = "".join(p.read_text(errors="replace") for d in sources
                   for p in sorted(d.rglob("*")) if p.suffix in (".cpp", ".hpp"))
    words = listed_words(page)
    if not words:
        print(f"{page}: no words in DIAGNOSTICS")
        return 1
    missing = [w for w in words if f'"{w}"' not in text]
    for word in missing:
        print(f"{page}: {word!r} is listed but no source writes it")
    print(f"{page}: {len(words) - len(missing)} of {len(words)} words found: {', '.join(words)}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
