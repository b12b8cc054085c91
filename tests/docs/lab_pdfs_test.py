#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The lab sheet and its forms as they print: each is printed afresh to PDF,
# as the lab-pdfs target prints them, and read back with poppler's pdftotext.
# Proved here: every command of a code block stands on one printed line
# (a student typing from paper presses Enter where a line ends); every link
# to another page prints its address; the process tree's text prints at a
# size one can read.
#   lab_pdfs_test.py CMAKE PANDOC CHROMIUM DOCS WORK
# Exit 0: passed; 1: failed, each fault named.
import html
import re
import subprocess
import sys
from pathlib import Path

cmake, pandoc, chromium, docs, work = sys.argv[1:6]
docs = Path(docs)
work = Path(work)
SHEETS = ["lab", "lab-student", "lab-worksheet"]
# The smallest word box of the picture, in points: about 1.16 times the
# font's size. 8 pt is a 7 pt font; the picture at the page's width prints
# its smallest text, 11 units, at about 8 pt (a box of 9.2).
SMALLEST_BOX = 8.0

subprocess.run([cmake, f"-DPANDOC={pandoc}", f"-DCHROMIUM={chromium}", f"-DDOCS={docs}",
                f"-DOUTPUT_DIR={work}", "-P", str(docs.parent / "cmake" / "lab_pdfs.cmake")],
               check=True, stdout=subprocess.DEVNULL)

faults = []


def squeezed(text):
    return " ".join(text.split())


def commands_of(markdown):
    """The lines a student types: every line of a block of commands (sh, or
    no language), and the typed part of each prompt's line in a session."""
    lines, fenced, kind = [], False, ""
    for line in markdown.splitlines():
        if line.startswith("```"):
            fenced, kind = not fenced, line[3:].strip()
            continue
        if not fenced or kind == "text":
            continue
        if line.startswith("$ "):
            lines.append(line[2:])
        elif kind == "sh":
            lines.append(line)
    return [squeezed(line) for line in lines if line.strip()]


def address_of(target):
    if re.match(r"^[a-z]+://", target):
        return target
    return target[3:] if target.startswith("../") else "docs/" + target


def picture_words():
    svg = (docs / "process-tree.svg").read_text()
    words = set()
    for text in re.findall(r"<text[^>]*>([^<]*)</text>", svg):
        words.update(w for w in re.findall(r"[A-Za-z]{5,}", html.unescape(text)))
    return words


for sheet in SHEETS:
    markdown = (docs / f"{sheet}.md").read_text()
    pdf = work / f"{sheet}.pdf"
    printed = subprocess.run(["pdftotext", str(pdf), "-"], check=True, capture_output=True,
                             text=True).stdout
    printed_lines = [squeezed(line) for line in printed.splitlines()]
    for command in commands_of(markdown):
        if not any(command in line for line in printed_lines):
            faults.append(f"{sheet}.pdf: the command is broken across lines: {command}")
    for target in re.findall(r"\]\(([^)\s]+)\)", markdown):
        if target.startswith("#") or target.endswith(".svg"):
            continue
        if f"({address_of(target)})" not in squeezed(printed):
            faults.append(f"{sheet}.pdf: the link to {target} prints no address ({address_of(target)})")
    if "process-tree.svg" in markdown:
        boxes = subprocess.run(["pdftotext", "-bbox", str(pdf), "-"], check=True, capture_output=True,
                               text=True).stdout
        heights = {}
        for y0, y1, word in re.findall(r'yMin="([0-9.]+)" xMax="[0-9.]+" yMax="([0-9.]+)">([^<]*)<', boxes):
            height = float(y1) - float(y0)
            heights[word] = min(height, heights.get(word, height))
        wanted = picture_words()
        found = {w: h for w, h in heights.items() if w in wanted}
        if len(found) < len(wanted) / 2:
            faults.append(f"{sheet}.pdf: the picture's words are not in the page: {sorted(wanted - set(found))}")
        small = {w: round(h, 1) for w, h in found.items() if h < SMALLEST_BOX}
        if small:
            faults.append(f"{sheet}.pdf: the picture's text prints too small to read (boxes under "
                          f"{SMALLEST_BOX} pt): {small}")

for fault in faults:
    print("FAIL: " + fault, file=sys.stderr)
print(f"{len(SHEETS)} sheets printed and read: {len(faults)} faults")
sys.exit(1 if faults else 0)
