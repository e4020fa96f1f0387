#!/usr/bin/env python3
"""Checks that every folder of app/ includes only its own folder and folders on lower floors.

The floors are read from a text file, top floor first, one floor a line, its folders separated by
spaces. An include is an #include "folder/file.h" of a folder of the tree; an include without a
folder names a file of the including folder. Exits 1 and lists each offending include, else 0.
`--self-test` checks the checker on a small tree it writes itself.
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_floors(path):
    floor_of = {}
    with open(path, encoding="utf-8") as f:
        level = 0
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            for folder in line.split():
                floor_of[folder] = level
            level += 1
    return floor_of


def check(root, floors_path):
    floor_of = read_floors(floors_path)
    problems = []
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path) or folder.startswith("."):
            continue
        if folder not in floor_of:
            problems.append(f"{folder}/: not on any floor of {floors_path}")
            continue
        for base, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                file_path = os.path.join(base, name)
                with open(file_path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match or "/" not in match.group(1):
                            continue
                        target = match.group(1).split("/", 1)[0]
                        if target == folder or not os.path.isdir(os.path.join(root, target)):
                            continue
                        where = f"{os.path.relpath(file_path, root)}:{number}"
                        if target not in floor_of:
                            problems.append(f"{where}: includes {match.group(1)}, a folder on no floor")
                        elif floor_of[target] <= floor_of[folder]:
                            side = "its own floor" if floor_of[target] == floor_of[folder] else "a higher floor"
                            problems.append(f"{where}: includes {match.group(1)} from {side}")
    return problems


def self_test():
    with tempfile.TemporaryDirectory() as tmp:
        floors = os.path.join(tmp, "floors.txt")
        with open(floors, "w", encoding="utf-8") as f:
            f.write("# top first\npages\nrules other\nground\n")
        files = {
            "pages/page.cpp": '#include "rules/rule.h"\n#include "ground/text.h"\n#include "page.h"\n',
            "rules/rule.h": '#include "ground/text.h"\n',
            "other/other.h": "",
            "ground/text.h": "#include <string>\n",
        }
        for rel, text in files.items():
            os.makedirs(os.path.join(tmp, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(tmp, rel), "w", encoding="utf-8") as f:
                f.write(text)
        clean = check(tmp, floors)
        assert clean == [], clean
        with open(os.path.join(tmp, "ground/text.h"), "a", encoding="utf-8") as f:
            f.write('#include "pages/page.h"\n')
        with open(os.path.join(tmp, "rules/rule.h"), "a", encoding="utf-8") as f:
            f.write('#include "other/other.h"\n')
        found = check(tmp, floors)
        assert len(found) == 2, found
        assert any("ground/text.h" in p and "a higher floor" in p for p in found), found
        assert any("rules/rule.h" in p and "its own floor" in p for p in found), found
    print("check_floors self-test passed")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 3:
        print("usage: check_floors.py APP_FOLDER FLOORS_FILE | --self-test", file=sys.stderr)
        return 2
    problems = check(argv[1], argv[2])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the floors of {argv[2]}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
