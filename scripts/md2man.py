#!/usr/bin/env python3
"""Turns the user guide (Markdown) into a man page.

Usage: md2man.py --name orvane --section 1 --version 1574 --summary TEXT guide.md orvane.1

Handles the Markdown the guide uses: "#" title (dropped: the man page has its own header),
"##" sections, "###"/"####" subsections, paragraphs, "-" and "1." lists (with indented
continuation lines), fenced code blocks, tables (each row becomes a tagged paragraph), and inline
`code`, **bold**, *emphasis* and [links](target). Everything else is text, escaped so that no
line of it is read as a roff request.
"""

import argparse
import re
import sys


def escape(text):
    """Escapes text for roff: backslashes, and hyphens (so that options copy as typed)."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def guard(line):
    """A line starting with "." or "'" would be a request: start it with a zero-width space."""
    if line.startswith((".", "'")):
        return "\\&" + line
    return line


INLINE = re.compile(r"`([^`]+)`|\*\*([^*]+)\*\*|\*([^*\s][^*]*)\*|\[([^\]]+)\]\(([^)]+)\)")


def inline(text):
    """Inline Markdown to roff fonts; links keep their target in angle brackets."""
    out = []
    pos = 0
    for m in INLINE.finditer(text):
        out.append(escape(text[pos : m.start()]))
        code, bold, emph, label, target = m.groups()
        if code is not None:
            out.append("\\fB" + escape(code) + "\\fR")
        elif bold is not None:
            out.append("\\fB" + escape(bold) + "\\fR")
        elif emph is not None:
            out.append("\\fI" + escape(emph) + "\\fR")
        else:
            label_text = inline(label)
            if target.startswith("#"):
                out.append(label_text)
            else:
                out.append(label_text + " <" + escape(target) + ">")
        pos = m.end()
    out.append(escape(text[pos:]))
    return "".join(out)


def table_cells(line):
    cells = line.strip().strip("|").split("|")
    return [c.strip() for c in cells]


def is_table_rule(line):
    return re.fullmatch(r"\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*", line) is not None


LIST_ITEM = re.compile(r"^(\s*)(-|\d+\.)\s+(.*)$")


def convert(lines, name, section, version, summary):
    out = []
    title = name.upper()
    out.append('.TH "%s" "%s" "" "%s %s" "%s user guide"' % (title, section, name.capitalize(), version,
                                                             name.capitalize()))
    out.append(".SH NAME")
    out.append(escape(name) + " \\- " + escape(summary))
    i = 0
    paragraph = []
    # Text before the first section describes the program.
    preamble = True

    def flush():
        if paragraph:
            out.append(".PP")
            out.extend(guard(inline(p)) for p in paragraph)
            paragraph.clear()

    while i < len(lines):
        line = lines[i].rstrip("\n")
        stripped = line.strip()
        if stripped.startswith("```"):
            flush()
            out.append(".PP")
            out.append(".RS 4")
            out.append(".nf")
            i += 1
            while i < len(lines) and not lines[i].strip().startswith("```"):
                out.append(guard(escape(lines[i].rstrip("\n"))))
                i += 1
            out.append(".fi")
            out.append(".RE")
            i += 1
            continue
        heading = re.match(r"^(#{1,6})\s+(.*)$", line)
        if heading and heading.group(1) != "#":
            preamble = False
        if preamble and stripped and not heading:
            out.append(".SH DESCRIPTION")
            preamble = False
        if heading:
            flush()
            level, text = len(heading.group(1)), heading.group(2).strip()
            if level == 2:
                out.append('.SH "' + inline(text.upper()).replace('"', "") + '"')
            elif level >= 3:
                out.append('.SS "' + inline(text).replace('"', "") + '"')
            i += 1
            continue
        if stripped.startswith("|") and i + 1 < len(lines) and is_table_rule(lines[i + 1]):
            flush()
            header = table_cells(line)
            i += 2
            rows = []
            while i < len(lines) and lines[i].strip().startswith("|"):
                rows.append(table_cells(lines[i]))
                i += 1
            for row in rows:
                out.append(".TP")
                out.append(guard(inline(row[0])))
                rest = []
                for head, cell in zip(header[1:], row[1:]):
                    if cell:
                        rest.append(cell if len(header) == 2 else head + ": " + cell)
                out.append(guard(inline("; ".join(rest))))
            continue
        item = LIST_ITEM.match(line)
        if item and not item.group(1):
            flush()
            marker = "\\(bu" if item.group(2) == "-" else item.group(2)
            out.append(".IP %s 4" % marker)
            text = [item.group(3)]
            i += 1
            # Continuation lines are indented; a blank line or a new item ends the item.
            while i < len(lines) and lines[i].startswith((" ", "\t")) and lines[i].strip():
                text.append(lines[i].strip())
                i += 1
            out.extend(guard(inline(t)) for t in text)
            continue
        if not stripped:
            flush()
            i += 1
            continue
        if stripped.startswith("<!--"):
            flush()
            while i < len(lines) and "-->" not in lines[i]:
                i += 1
            i += 1
            continue
        paragraph.append(stripped)
        i += 1
    flush()
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description="Markdown user guide to man page")
    parser.add_argument("--name", required=True)
    parser.add_argument("--section", default="1")
    parser.add_argument("--version", required=True)
    parser.add_argument("--summary", required=True)
    parser.add_argument("source")
    parser.add_argument("target")
    args = parser.parse_args()
    with open(args.source, encoding="utf-8") as f:
        lines = f.readlines()
    page = convert(lines, args.name, args.section, args.version, args.summary)
    with open(args.target, "w", encoding="utf-8") as f:
        f.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
