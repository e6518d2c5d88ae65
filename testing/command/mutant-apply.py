#!/usr/bin/python3
"""Applies one mutant to a C++ source: replaces FROM by TO where FROM occurs exactly once in the
file's code, its comments left out, so that editing a comment never moves or breaks a mutant.

    mutant-apply.py FILE FROM TO OUT    exit 0 and OUT written; 1 when FROM is not in the code
                                        exactly once; 2 when FROM itself holds a comment
"""
import sys


def code_view(text):
    """The text without its comments, and for each of its characters the offset of that
    character in the text. The blanks before a comment go with it, so that a line's code reads
    the same whatever comment follows it. String and character literals are code."""
    kept = []
    i, n = 0, len(text)

    def drop_blanks_before_comment():
        while kept and text[kept[-1]] in " \t":
            kept.pop()

    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            kept.extend(range(i, min(j + 1, n)))
            i = j + 1
        elif text.startswith("//", i):
            drop_blanks_before_comment()
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            drop_blanks_before_comment()
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
        else:
            kept.append(i)
            i += 1
    return "".join(text[k] for k in kept), kept


def main():
    path, old, new, out = sys.argv[1:5]
    if code_view(old)[0] != old:
        print(f"its text holds a comment: {old!r}")
        return 2
    with open(path, encoding="utf-8") as f:
        text = f.read()
    code, offsets = code_view(text)
    at = code.find(old)
    if not old or at < 0 or code.find(old, at + 1) >= 0:
        print(f"its text is not in the code of {path} exactly once")
        return 1
    # A comment inside the matched code goes with it; one after it stays.
    begin, end = offsets[at], offsets[at + len(old) - 1] + 1
    with open(out, "w", encoding="utf-8") as f:
        f.write(text[:begin] + new + text[end:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
