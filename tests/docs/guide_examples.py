"""Loads every example of docs/guide.md the way a user would.

A fenced block whose info string carries title="<path>" is a project file.
Blocks with the same example="<name>" form one example; a block without it is
an example of its own. The example "walk" is the project of the guide's first
section; every other example is laid over a copy of it (its files replace
the walk's files of the same path). Each project must pass `karvo validate`
without an error and `karvo compile`. A block may also carry
workbook="<path>: Sheet, Sheet" to have an empty workbook with those sheets
made for it (template examples). YAML, SQL, CSV and JSON blocks without a
title are refused, so no example escapes the check.

  guide_examples.py KARVO GUIDE PLUGIN_PROGRAM...
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

FILE_LANGUAGES = {"yaml", "yml", "sql", "csv", "json", "jsonl"}


def parse_blocks(text):
    blocks, problems = [], []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        match = re.match(r"^( *)(```+)(.*)$", lines[i])
        if not match:
            i += 1
            continue
        indent, fence, info, start = match.group(1), match.group(2), match.group(3).strip(), i + 1
        body = []
        i += 1
        # Blocks inside list items are indented; the file is the text without that indentation.
        while i < len(lines) and not lines[i].startswith(indent + fence):
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i].lstrip())
            i += 1
        i += 1
        words = shlex.split(info) if info else []
        language = words[0] if words and "=" not in words[0] else ""
        attributes = dict(w.split("=", 1) for w in words if "=" in w)
        if "title" not in attributes:
            if language in FILE_LANGUAGES:
                problems.append(f"line {start}: a {language} block without title=\"<path>\"")
            continue
        blocks.append({"line": start, "path": attributes["title"], "text": "\n".join(body) + "\n",
                       "example": attributes.get("example", f"line {start}"),
                       "workbook": attributes.get("workbook")})
    return blocks, problems


def make_workbook(project, spec):
    path, _, sheets = spec.partition(":")
    script = ("import openpyxl, sys\n"
              "book = openpyxl.Workbook()\n"
              "book.remove(book.active)\n"
              "for name in sys.argv[2:]:\n"
              "    book.create_sheet(name)\n"
              "book.save(sys.argv[1])\n")
    target = os.path.join(project, path.strip())
    os.makedirs(os.path.dirname(target), exist_ok=True)
    subprocess.run(["/usr/bin/python3", "-c", script, target] + [s.strip() for s in sheets.split(",")],
                   check=True)


def write_files(project, blocks):
    for block in blocks:
        target = os.path.join(project, block["path"])
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as out:
            out.write(block["text"])
        if block["workbook"]:
            make_workbook(project, block["workbook"])


def check(karvo, environment, project, name):
    failures = []
    for command in (["validate"], ["compile"]):
        done = subprocess.run([karvo, "--color", "never"] + command + ["--project-dir", project],
                              env=environment, capture_output=True, text=True, timeout=600)
        output = done.stdout + done.stderr
        if done.returncode != 0 or "error[" in output or "warning[" in output:
            failures.append(f"example {name}: `karvo {command[0]}` exited {done.returncode}:\n{output}")
    return failures


def main():
    karvo, guide, programs = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3:]
    with open(guide, encoding="utf-8") as source:
        blocks, problems = parse_blocks(source.read())
    examples = {}
    for block in blocks:
        examples.setdefault(block["example"], []).append(block)
    if "walk" not in examples:
        problems.append("no example named walk")
    with tempfile.TemporaryDirectory() as work:
        plugins = os.path.join(work, "plugins")
        home = os.path.join(work, "home")
        os.makedirs(plugins)
        os.makedirs(home)
        for program in programs:
            os.symlink(os.path.abspath(program), os.path.join(plugins, os.path.basename(program)))
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                       "KARVO_PLUGINS_DIR": plugins, "NO_COLOR": "1",
                       "KARVO_RUN_DATE": "2026-03-15"}
        # Sanitizer settings pass through, so a sanitized build's findings fail the check.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                environment[name] = os.environ[name]
        for name in ["walk"] + sorted(n for n in examples if n != "walk"):
            if name not in examples:
                continue
            project = os.path.join(work, "projects", re.sub(r"[^A-Za-z0-9_]", "_", name))
            if name != "walk":
                write_files(project, examples["walk"])
            write_files(project, examples[name])
            problems += check(karvo, environment, project, name)
            shutil.rmtree(project)
    print(f"{len(blocks)} blocks in {len(examples)} examples")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
