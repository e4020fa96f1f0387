#!/usr/bin/env python3
"""Checks that every folder of app/ includes only its own folder and folders on lower floors.

The floors are read from a text file, top floor first, one floor a line, its folders separated by
spaces. An include is an #include "folder/file.h" of a folder of the tree; an include without a
folder names a file of the including folder. With `--widgets QT_WIDGETS_INCLUDE_FOLDER`, a folder
below the floor of ui/ includes no widget header either (<QWidget>, <QtWidgets/QLabel>, ...: the
class headers found in that folder). Exits 1 and lists each offending include, else 0.
`--self-test` checks the checker on a small tree it writes itself.
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>')
# The floor from which widgets may be used: every folder below it is free of them.
WIDGET_FLOOR = "ui"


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


def widget_headers(folder):
    """The class headers of Qt's widget module (QLabel, QWidget, ...), without its lower-case
    compatibility headers, some of which name classes of other modules."""
    return {name for name in os.listdir(folder) if not name.endswith(".h")}


def is_widget_header(name, widgets):
    return name == "QtWidgets" or name.startswith("QtWidgets/") or name in widgets


def check(root, floors_path, widgets=None):
    floor_of = read_floors(floors_path)
    widget_floor = floor_of.get(WIDGET_FLOOR)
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
                        where = f"{os.path.relpath(file_path, root)}:{number}"
                        system = SYSTEM_INCLUDE.match(line)
                        if (system and widgets is not None and widget_floor is not None
                                and floor_of[folder] > widget_floor and is_widget_header(system.group(1), widgets)):
                            problems.append(f"{where}: includes the widget header <{system.group(1)}> below {WIDGET_FLOOR}/")
                        match = INCLUDE.match(line)
                        if not match or "/" not in match.group(1):
                            continue
                        target = match.group(1).split("/", 1)[0]
                        if target == folder or not os.path.isdir(os.path.join(root, target)):
                            continue
                        if target not in floor_of:
                            problems.append(f"{where}: includes {match.group(1)}, a folder on no floor")
                        elif floor_of[target] <= floor_of[folder]:
                            side = "its own floor" if floor_of[target] == floor_of[folder] else "a higher floor"
                            problems.append(f"{where}: includes {match.group(1)} from {side}")
    return problems


def self_test():
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "app")
        floors = os.path.join(tmp, "floors.txt")
        with open(floors, "w", encoding="utf-8") as f:
            f.write("# top first\npages\nui\nrules other\nground\n")
        files = {
            "app/pages/page.cpp": '#include "rules/rule.h"\n#include "ground/text.h"\n#include "page.h"\n',
            "app/ui/form.cpp": '#include <QLabel>\n#include <QtWidgets/QDialog>\n#include "rules/rule.h"\n',
            "app/rules/rule.h": '#include "ground/text.h"\n#include <QString>\n#include <QAction>\n',
            "app/other/other.h": "",
            "app/ground/text.h": "#include <string>\n",
            "QtWidgets/QLabel": "",
            "QtWidgets/QDialog": "",
            "QtWidgets/qaction.h": "",
        }
        for rel, text in files.items():
            os.makedirs(os.path.join(tmp, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(tmp, rel), "w", encoding="utf-8") as f:
                f.write(text)
        widgets = widget_headers(os.path.join(tmp, "QtWidgets"))
        clean = check(root, floors, widgets)
        assert clean == [], clean
        with open(os.path.join(root, "ground/text.h"), "a", encoding="utf-8") as f:
            f.write('#include "pages/page.h"\n')
        with open(os.path.join(root, "rules/rule.h"), "a", encoding="utf-8") as f:
            f.write('#include "other/other.h"\n')
        with open(os.path.join(root, "other/other.h"), "a", encoding="utf-8") as f:
            f.write('#include <QtWidgets/QDialog>\n#include <QLabel>\n')
        found = check(root, floors, widgets)
        assert len(found) == 4, found
        assert any("ground/text.h" in p and "a higher floor" in p for p in found), found
        assert any("rules/rule.h" in p and "its own floor" in p for p in found), found
        assert sum("other/other.h" in p and "widget header" in p for p in found) == 2, found
        # Without the widget headers named, only the floors are checked.
        assert len(check(root, floors)) == 2
    print("check_floors self-test passed")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    widgets = None
    if len(argv) == 5 and argv[3] == "--widgets":
        widgets = widget_headers(argv[4])
        argv = argv[:3]
    if len(argv) != 3:
        print("usage: check_floors.py APP_FOLDER FLOORS_FILE [--widgets QT_WIDGETS_INCLUDE_FOLDER] | --self-test",
              file=sys.stderr)
        return 2
    problems = check(argv[1], argv[2], widgets)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the floors of {argv[2]}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
