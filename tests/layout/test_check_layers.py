"""The layer check finds what it is there to find: a wrong-way include or link
in a small tree made here, and nothing in a tree that points one way."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check-layers")


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def check(files):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        r = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return r.returncode, r.stdout


SOUND = {
    "functions/Log.h": "#pragma once\n",
    "dataaccess/Db.cpp": '#include "functions/Log.h"\n',
    "session/Session.cpp": '#include "dataaccess/Db.h"\n#include <string>\n',
    "engine/Run.cpp": '#include "query/Query.h"\n#include "session/Session.h"\n',
    "engine/CMakeLists.txt": "stratum_subsystem(engine stratum_query stratum_session)\n",
    "tools/Admin.cpp": '#include "runner/Bus.h"\n',  # tools may use anything
}


class CheckLayers(unittest.TestCase):
    def test_a_tree_pointing_one_way_passes(self):
        rc, out = check(SOUND)
        self.assertEqual(rc, 0, out)

    def test_each_wrong_way_use_is_named(self):
        cases = [
            ("dataaccess/Db.cpp", '#include "session/Session.h"\n', "dataaccess/Db.cpp:1: dataaccess includes from session/"),
            ("query/Query.h", '  #  include "engine/Run.h"\n', "query/Query.h:1: query includes from engine/"),
            ("outputs/Grid.cpp", '#include "repository/Import.h"\n', "outputs/Grid.cpp:1: outputs includes from repository/"),
            ("query/CMakeLists.txt", "stratum_subsystem(query stratum_engine stratum_session)\n",
             "query/CMakeLists.txt:1: query links stratum_engine"),
            ("functions/CMakeLists.txt", "target_link_libraries(stratum_functions PUBLIC stratum_dataaccess)\n",
             "functions/CMakeLists.txt:1: functions links stratum_dataaccess"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                files = dict(SOUND)
                files[path] = text
                rc, out = check(files)
                self.assertEqual(rc, 1, out)
                self.assertIn(expected, out)
                self.assertIn("1 wrong-way dependencies", out)

    def test_the_project_itself_points_one_way(self):
        r = subprocess.run([sys.executable, SCRIPT], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout)


if __name__ == "__main__":
    unittest.main()
