"""Repository import through the bus: a repository of two queries and one SQL
help item, published in a folder and on a local https server, is imported with
ImportRepository; the queries then run with RunQuery, their new category lists
them in GetQueryCategoryXML, and what was stored is read back from the suite
database with Python's sqlite3 and the documents with ElementTree."""
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest
import zipfile
from xml.etree import ElementTree

import dbus

from busfixture import Client, Installation

FIRST = "{5A0C1E2D-7B3F-4C6A-9D8E-0F1A2B3C4D01}"
SECOND = "{5A0C1E2D-7B3F-4C6A-9D8E-0F1A2B3C4D02}"
HELP = "{5A0C1E2D-7B3F-4C6A-9D8E-0F1A2B3C4DA1}"
CATEGORY = "Imported reports"

QUERY = """<?xml version="1.0"?>
<Query SQLName="%(name)s" GUID="%(guid)s" Author="Publisher" Version="1.00" EditDate="2024-06-01T09:00:00" DBType="999VKAPPS" DBVersion="1.0" ApplicationVersion="1.2.1.0" QueryPublished="Yes" RunPeriod="1899-12-30T00:00:00" CreateExportFile="false" IsTemplate="false">
  <Description>Published query</Description>
  <Parameters Count="0"/>
  <Statements Count="1">
    <Statement Sequence="1" StatementName="Mark" Description="" StatementType="Execute" DBType="999VKAPPS">INSERT INTO MARKS (N) VALUES (%(mark)d)</Statement>
  </Statements>
  <Outputs Count="0"/>
</Query>
"""

HELP_DOCUMENT = """<?xml version="1.0"?>
<SQLHelp HelpName="Repo codes" GUID="%s" Author="Publisher" Version="1.00" EditDate="2024-01-02T00:00:00" SQLHelpType="Fixed" ParamType="Text" Category="Codes">
<Description>Codes</Description>
<FixedHelp><HelpItems Count="1"><HelpItem1 ParamName="One" ParamType="Text" Value1="1"/></HelpItems></FixedHelp>
</SQLHelp>
""" % HELP

INDEX = """<?xml version="1.0"?>
<Repository>
  <Queries Count="2" QueryPath=".\\">
    <Query Sequence="1" SQLName="Repo first" GUID="%(first)s" Author="Publisher" Version="1.00" EditDate="2024-06-01T09:00:00" DBType="999VKAPPS" DBVersion="1.0" ApplicationVersion="1.2.1.0" Category="%(category)s"><Description>First</Description></Query>
    <Query Sequence="2" SQLName="Repo second" GUID="%(second)s" Author="Publisher" Version="1.00" EditDate="2024-06-01T09:00:00" DBType="999VKAPPS" DBVersion="1.0" ApplicationVersion="1.2.1.0" Category="%(category)s"><Description>Second</Description></Query>
  </Queries>
  <SQLHelpList Count="1" SQLHelpPath=".\\">
    <SQLHelp Sequence="1" HelpName="Repo codes" GUID="%(help)s" Author="Publisher" Version="1.00" EditDate="2024-01-02T00:00:00" Category="Codes"/>
  </SQLHelpList>
</Repository>
"""


def repository_files(category=CATEGORY):
    """File name -> content of the published repository."""
    return {
        "Queries.xml": INDEX % {"first": FIRST, "second": SECOND, "help": HELP, "category": category},
        "Repo first.aql": QUERY % {"name": "Repo first", "guid": FIRST, "mark": 1},
        "Repo second.aql": QUERY % {"name": "Repo second", "guid": SECOND, "mark": 2},
        "Repo codes.aqh": HELP_DOCUMENT,
    }


class RepositoryImportThroughTheBus(unittest.TestCase):
    def setUp(self):
        self.inst = Installation(client_key=None)
        self.inst.create_installation()
        self.host("CREATE TABLE MARKS (N INTEGER)")
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.terminate()
            self.server.wait(10)
            self.server.stdout.close()
        self.inst.close()

    def start(self):
        self.inst.register()
        self.bus, self.client = self.inst.login_demo()

    def host(self, sql, *args):
        db = sqlite3.connect(self.inst.host_db)
        try:
            with db:
                return db.execute(sql, args).fetchall()
        finally:
            db.close()

    def suite(self, sql, *args):
        db = sqlite3.connect(self.inst.suite_db)
        try:
            with db:
                return db.execute(sql, args).fetchall()
        finally:
            db.close()

    def settings_path(self, key):
        with open(self.inst.settings_file, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith(key + "="):
                    return line.strip()[len(key) + 1:]
        self.fail("no %s in the settings" % key)

    def folder_repository(self, category=CATEGORY):
        folder = os.path.join(self.inst.root, "published")
        os.makedirs(folder)
        for name, text in repository_files(category).items():
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)
        return folder

    def web_repository(self):
        """The same repository zipped on a loopback https server whose
        certificate the runner is told to trust; its base URL."""
        www = os.path.join(self.inst.root, "www")
        os.makedirs(www)
        cert, key = os.path.join(self.inst.root, "cert.pem"), os.path.join(self.inst.root, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True, timeout=60)
        archives = {"Queries.zip": ["Queries.xml"], "Repo first_q.zip": ["Repo first.aql"],
                    "Repo second_q.zip": ["Repo second.aql"], "Repo codes_h.zip": ["Repo codes.aqh"]}
        files = repository_files()
        for archive, members in archives.items():
            with zipfile.ZipFile(os.path.join(www, archive), "w") as z:
                for m in members:
                    z.writestr(m, files[m])
        with open(os.path.join(self.inst.home, "RunnerSettings.ini"), "a") as f:
            f.write("\n[Repository]\nCAFile=%s\n" % cert)
        script = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                              "repository", "https_server.py")
        self.server = subprocess.Popen([sys.executable, script, www, "--cert", cert, "--key", key],
                                       stdout=subprocess.PIPE, text=True)
        port = int(self.server.stdout.readline())
        return "https://127.0.0.1:%d" % port

    def import_repository(self, base, filename=""):
        msg, error_id, ok = self.client.call("ImportRepository", base, filename)
        return str(msg), int(error_id), bool(ok)

    def run_query(self, guid):
        return bool(self.client.call("RunQuery", guid, dbus.Array([], signature="s")))

    def assert_imported_and_runnable(self):
        rows = self.suite("SELECT f.SQLNAME, c.CATEGORYNAME, c.IMAGEINDEX FROM VKSQLFILES f "
                          "JOIN VKSQLCATEGORIES c ON c.CATEGORYID = f.CATEGORYID "
                          "WHERE f.GUID IN (?, ?) ORDER BY f.SQLNAME", FIRST, SECOND)
        self.assertEqual([r[0] for r in rows], ["Repo first", "Repo second"])
        self.assertEqual({r[1] for r in rows}, {CATEGORY})
        self.assertEqual(self.suite("SELECT COUNT(*) FROM VKSQLHELP WHERE HELPNAME = 'Repo codes'"), [(1,)])
        queries = self.settings_path("SQLScriptPath")
        self.assertEqual(ElementTree.parse(os.path.join(queries, "Repo second.aql")).getroot().get("GUID"), SECOND)
        helps = self.settings_path("SQLHelpPath")
        self.assertEqual(ElementTree.parse(os.path.join(helps, "Repo codes.aqh")).getroot().get("GUID"), HELP)

        # Imported as new, the queries run at once.
        self.assertTrue(self.run_query(FIRST))
        self.assertTrue(self.run_query(SECOND))
        self.assertEqual(self.host("SELECT N FROM MARKS ORDER BY N"), [(1,), (2,)])

        err, xml = self.client.call("GetQueryCategoryXML", CATEGORY)
        self.assertEqual(str(err), "")
        root = ElementTree.fromstring(str(xml).encode("utf-8"))
        self.assertEqual(root.tag, "ReportCategory")
        self.assertEqual(root.get("QueryCount"), "2")
        self.assertEqual(sorted(q.get("GUID") for q in root.iter("Query")), [FIRST, SECOND])

    def test_a_folder_repository_is_imported_and_its_queries_run(self):
        self.start()
        folder = self.folder_repository()
        system_folder = os.path.join(self.inst.root, "repositories", "999Demo")
        os.makedirs(os.path.dirname(system_folder))
        shutil.move(folder, system_folder)
        # The base URL, the system's folder and the file name make the index's path.
        self.assertEqual(self.import_repository(os.path.join(self.inst.root, "repositories"), "Queries.xml"),
                         ("", 0, True))
        self.assert_imported_and_runnable()
        self.assertEqual(self.suite("SELECT IMAGEINDEX FROM VKSQLCATEGORIES WHERE CATEGORYNAME = ?", CATEGORY),
                         [(8,)])

        # Imported again: the same rows are updated, nothing is added.
        self.assertEqual(self.import_repository(os.path.join(system_folder, "Queries.xml")), ("", 0, True))
        self.assertEqual(self.suite("SELECT COUNT(*) FROM VKSQLFILES WHERE GUID IN (?, ?)", FIRST, SECOND), [(2,)])
        self.assertEqual(self.suite("SELECT COUNT(*) FROM VKSQLCATEGORIES WHERE CATEGORYNAME = ?", CATEGORY), [(1,)])
        self.assertEqual(self.suite("SELECT COUNT(*) FROM VKSQLLOCKS"), [(0,)])

    def test_a_web_repository_is_fetched_zipped_over_https(self):
        base = self.web_repository()
        self.start()
        self.assertEqual(self.import_repository(base + "/Queries.xml"), ("", 0, True))
        self.assert_imported_and_runnable()

        # An index the server does not have: the download's own message, number 8.
        msg, error_id, ok = self.import_repository(base + "/Missing.xml")
        self.assertFalse(ok)
        self.assertEqual(error_id, 8)
        self.assertNotEqual(msg, "")

    def test_queries_of_another_host_system_are_refused(self):
        self.start()
        folder = self.folder_repository()
        index = os.path.join(folder, "Queries.xml")
        with open(index, encoding="utf-8") as f:
            text = f.read()
        with open(index, "w", encoding="utf-8") as f:
            f.write(text.replace('DBType="999VKAPPS"', 'DBType="999IPSVISION"', 1))
        self.assertEqual(self.import_repository(index),
                         ("The query : Repo first\r\nis designed for a different database\r\n"
                          "This system is: 999VKAPPS\r\nImported query for DB: IPS Vision", 1, False))
        self.assertEqual(self.suite("SELECT COUNT(*) FROM VKSQLFILES WHERE GUID IN (?, ?)", FIRST, SECOND), [(0,)])

    def test_a_category_cycle_does_not_stop_the_import(self):
        # Two categories filed under each other: the tree is read without
        # going round for ever, and the import files its queries in one of them.
        self.suite("INSERT INTO VKSQLCATEGORIES (CATEGORYID, PARENTCATEGORYID, CATEGORYNAME, IMAGEINDEX) "
                   "VALUES (500, 501, 'Loop A', 0), (501, 500, 'Loop B', 0)")
        self.start()
        self.client.set("LoggingLevel", dbus.Int32(4))
        folder = self.folder_repository(category="Loop A")
        self.assertEqual(self.import_repository(os.path.join(folder, "Queries.xml")), ("", 0, True))
        self.assertEqual(self.suite("SELECT DISTINCT CATEGORYID FROM VKSQLFILES WHERE GUID IN (?, ?)", FIRST, SECOND),
                         [(500,)])
        err, xml = self.client.call("GetQueryCategoryXML", "Loop A")
        self.assertEqual(str(err), "")
        root = ElementTree.fromstring(str(xml).encode("utf-8"))
        self.assertEqual(sorted(q.get("GUID") for q in root.iter("Query")), [FIRST, SECOND])
        err, xml = self.client.call("GetQueryCategoryXML", "Loop B")
        self.assertEqual(str(err), "")
        self.assertEqual(ElementTree.fromstring(str(xml).encode("utf-8")).get("QueryCount"), "0")
        logged = ""
        for name in os.listdir(self.inst.home):
            if name.endswith((".log", ".csl")):
                with open(os.path.join(self.inst.home, name), encoding="utf-8", errors="replace") as f:
                    logged += f.read()
        self.assertIn("Category filed below itself, left out", logged)

    def test_without_a_login_nothing_is_imported(self):
        self.inst.register()
        self.bus = self.inst.start_bus()
        self.client = Client(self.inst, self.bus)
        folder = self.folder_repository()
        self.assertEqual(self.import_repository(os.path.join(folder, "Queries.xml")), ("", 0, False))
        self.assertEqual(self.suite("SELECT COUNT(*) FROM VKSQLFILES WHERE GUID IN (?, ?)", FIRST, SECOND), [(0,)])


if __name__ == "__main__":
    unittest.main()
