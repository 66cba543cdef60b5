#!/usr/bin/env python3
"""Build-time generators for the word lists of the core.

common-words SOURCE OUTPUT.cpp
    Turns the frequency-ranked source list into the C++ table of common words: entries of two
    or more letters a-z, in rank order, without duplicates.
english-words SOURCE OUTPUT
    Writes the English word list read by the word oracle: every entry of the source lower-cased,
    de-duplicated and sorted, one per line, line feeds only.
"""
import gzip
import re
import sys


def read_lines(path):
    """The non-empty lines of a text file, gzip-compressed when its name ends in .gz."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8", newline="") as f:
        text = f.read()
    for line in text.split("\n"):
        line = line.removesuffix("\r")
        if line:
            yield line


def common_words(source, output):
    words, seen = [], set()
    for line in read_lines(source):
        word = line.strip()
        if re.fullmatch(r"[a-z]{2,}", word) and word not in seen:
            seen.add(word)
            words.append(word)
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write("// Generated from common_words.txt.gz by Scripts/wordlists.py. Do not edit.\n")
        f.write('#include "ScrivetCore/Words/CommonWordsTable.hpp"\n\n')
        f.write("namespace scrivet::CommonWordsTable {\n\n")
        f.write(f"const std::array<std::string_view, {len(words)}> words{{\n")
        for i in range(0, len(words), 12):
            f.write("    " + " ".join(f'"{w}",' for w in words[i:i + 12]) + "\n")
        f.write("};\n\n} // namespace scrivet::CommonWordsTable\n")


def english_words(source, output):
    words = sorted({line.lower() for line in read_lines(source)})
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        for word in words:
            f.write(word + "\n")


def main(argv):
    commands = {"common-words": common_words, "english-words": english_words}
    if len(argv) != 4 or argv[1] not in commands:
        print(__doc__, file=sys.stderr)
        return 2
    commands[argv[1]](argv[2], argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
