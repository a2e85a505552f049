"""The members that read the query store through the bus: GetRunDate,
GetDataset and GetNonExcelOutputsForQuery, on installations made by the admin
tool (which adds the demo's sample query), with documents and output files in
folders or in the suite database."""
import contextlib
import datetime
import os
import sqlite3
import subprocess
import unittest
from xml.etree import ElementTree

import dbus

from busfixture import Client, Installation, admin_bin

FAILED = "QVNRunner.Error.Failed"
SAMPLE = "{5A3C9E1B-7D24-4F6A-9B8E-2C1D0F3A4B57}"
REGISTER = "{7C2E4A9D-3B15-4E8F-A6C1-5D0B9E2F7A13}"
AUDIT = "{7E57AB1E-0C0D-4E0F-8A1B-2C3D4E5F6071}"
UNKNOWN = "{00000000-1111-2222-3333-444444444444}"
AUDIT_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "query", "fixtures", "spreadsheet.aql")
NO_DATE = -70000.0


def automation_date(moment):
    """Days since 30 December 1899, as the bus carries dates."""
    delta = moment - datetime.datetime(1899, 12, 30)
    return delta.days + delta.seconds / 86400.0


class QueryMembers(unittest.TestCase):
    store_files_in_db = False

    def setUp(self):
        self.inst = Installation(client_key=None)
        self.inst.create_installation(*(["--store-files-in-db"] if self.store_files_in_db else []))
        self.admin("add-query", self.inst.root, AUDIT_FILE)
        self.output = os.path.join(self.inst.root, "output") + "/"
        self.inst.register()
        self.bus = self.inst.start_bus()
        self.client = Client(self.inst, self.bus)

    def tearDown(self):
        self.inst.close()

    def admin(self, *args):
        r = subprocess.run([admin_bin(), *args], env=self.inst.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    @contextlib.contextmanager
    def suite(self):
        """The SQLite suite database; changes are committed when the block ends."""
        db = sqlite3.connect(self.inst.suite_db)
        try:
            with db:
                yield db
        finally:
            db.close()

    def login(self):
        msg, error_id, ok = self.client.call("Login", "Demo", self.inst.client_key)
        self.assertTrue(bool(ok), str(msg))

    def assertFails(self, text, member, *args):
        with self.assertRaises(dbus.exceptions.DBusException) as ctx:
            self.client.call(member, *args)
        self.assertEqual(ctx.exception.get_dbus_name(), FAILED)
        self.assertEqual(ctx.exception.get_dbus_message(), text)

    def outputs(self, guid):
        return [str(p) for p in self.client.call("GetNonExcelOutputsForQuery", guid)]


class InFolders(QueryMembers):
    def test_a_category_gives_its_catalogue(self):
        self.login()
        err, value = self.client.call("GetQueryCategoryXML", "Registers")
        self.assertEqual((str(err), str(value)), ("Unable to find a category named Registers", ""))
        with self.suite() as db:
            db.execute("insert into VKSQLCATEGORIES (PARENTCATEGORYID, CATEGORYNAME, IMAGEINDEX) values (0, 'Registers', 3)")
            key = db.execute("select CATEGORYID from VKSQLCATEGORIES where CATEGORYNAME = 'Registers'").fetchone()[0]
            db.execute("update VKSQLFILES set CATEGORYID = ? where GUID in (?, ?)", (key, SAMPLE, REGISTER))
        err, value = self.client.call("GetQueryCategoryXML", "Registers")
        self.assertEqual(str(err), "")
        root = ElementTree.fromstring(str(value).encode("utf-8"))
        self.assertEqual((root.tag, root.get("CategoryName"), root.get("QueryCount")), ("ReportCategory", "Registers", "2"))
        self.assertEqual(sorted(q.get("SQLName") for q in root.findall("Query")),
                         ["Demo diabetes register", "Demo patient summary"])
        self.assertTrue(all(q.get("RunDate") is not None for q in root.findall("Query")))

    def test_before_login(self):
        for member in ("GetRunDate", "GetDataset"):
            self.assertFails("You have not logged into Stratum", member, SAMPLE)
        self.assertEqual(self.outputs(SAMPLE), [])
        self.assertEqual(self.outputs("not a GUID"), [])

    def test_run_dates(self):
        # A run date stored before the list is read is the one the list gives.
        with self.suite() as db:
            db.execute("update VKSQLFILES set RUNDATE = '2024-05-06', RUNTIME = '0930' where GUID = ?", (AUDIT,))
        self.login()
        self.assertEqual(float(self.client.call("GetRunDate", AUDIT)),
                         automation_date(datetime.datetime(2024, 5, 6, 9, 30)))
        self.assertEqual(float(self.client.call("GetRunDate", AUDIT.lower())),
                         automation_date(datetime.datetime(2024, 5, 6, 9, 30)))
        # The sample was never run.
        self.assertEqual(float(self.client.call("GetRunDate", SAMPLE)), NO_DATE)

    def test_errors(self):
        self.login()
        for member in ("GetRunDate", "GetDataset"):
            self.assertFails("Query not found for GUID:" + UNKNOWN, member, UNKNOWN)
            self.assertFails("'abc' is not a valid GUID value", member, "abc")
            self.assertFails("'%s' is not a valid GUID value" % SAMPLE[1:-1], member, SAMPLE[1:-1])
        self.assertFails("'abc' is not a valid GUID value", "GetNonExcelOutputsForQuery", "abc")
        self.assertEqual(self.outputs(UNKNOWN), [])

    def test_output_files(self):
        self.login()
        self.assertEqual(self.outputs(AUDIT), [self.output + "Spreadsheet audit.xlsx",
                                               self.output + "Spreadsheet audit_Extract.csv"])
        self.assertEqual(self.outputs(SAMPLE), [])
        self.assertEqual(str(self.client.call("GetDataset", AUDIT)), self.output + AUDIT + ".aqd")

    def test_the_admin_tool_keeps_one_query_per_guid_and_refuses_a_taken_name(self):
        self.assertIn("replaced", self.admin("add-query", self.inst.root, AUDIT_FILE))
        self.assertIn("kept as it was", self.admin("add-query", self.inst.root, AUDIT_FILE, "--keep-existing"))
        other = os.path.join(self.inst.root, "other.aql")
        with open(AUDIT_FILE) as f, open(other, "w") as out:
            out.write(f.read().replace(AUDIT, UNKNOWN))
        r = subprocess.run([admin_bin(), "add-query", self.inst.root, other], env=self.inst.env,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertIn('Another query is already called "Spreadsheet audit"', r.stderr)
        with self.suite() as db:
            rows = db.execute("select SQLNAME, GUID from VKSQLFILES order by SQLID").fetchall()
        self.assertEqual(rows, [("Demo diabetes register", REGISTER), ("Demo patient summary", SAMPLE),
                                ("Spreadsheet audit", AUDIT)])
        self.assertEqual(sorted(os.listdir(os.path.join(self.inst.root, "queries"))),
                         ["Demo diabetes register.aql", "Demo patient summary.aql", "Spreadsheet audit.aql"])


class InTheSuiteDatabase(QueryMembers):
    store_files_in_db = True

    def store_output(self, name, content):
        with self.suite() as db:
            db.execute("insert into VKOUTPUTFILES (FILENAME, FILECONTENT) values (?, ?)", (name, content))

    def test_documents_live_in_the_database(self):
        self.assertEqual(os.listdir(os.path.join(self.inst.root, "queries")), [])
        with self.suite() as db:
            names = [r[0] for r in db.execute("select FILENAME from VKINPUTFILES order by FILENAME")]
        self.assertEqual(names, ["Demo diabetes register.aql", "Demo patient summary.aql", "Spreadsheet audit.aql"])

    def test_stored_copies_are_fetched(self):
        self.login()
        # Nothing stored: nothing to hand back.
        self.assertEqual(self.outputs(AUDIT), ["", ""])
        self.assertEqual(str(self.client.call("GetDataset", AUDIT)), "")
        # A newer stored copy replaces an older local file; data exports are
        # never stored, so theirs stays empty.
        data_set = self.output + AUDIT + ".aqd"
        with open(data_set, "w") as f:
            f.write("older local copy")
        os.utime(data_set, (946684800, 946684800))
        self.store_output(AUDIT + ".aqd", b"<DATAPACKET/>\x00\x01")
        self.store_output("Spreadsheet audit.xlsx", b"PK\x03\x04 workbook")
        self.assertEqual(str(self.client.call("GetDataset", AUDIT)), data_set)
        with open(data_set, "rb") as f:
            self.assertEqual(f.read(), b"<DATAPACKET/>\x00\x01")
        self.assertEqual(self.outputs(AUDIT), [self.output + "Spreadsheet audit.xlsx", ""])
        with open(self.output + "Spreadsheet audit.xlsx", "rb") as f:
            self.assertEqual(f.read(), b"PK\x03\x04 workbook")
        self.assertEqual(sorted(os.listdir(self.output)), sorted([AUDIT + ".aqd", "Spreadsheet audit.xlsx"]))


del QueryMembers

if __name__ == "__main__":
    unittest.main()
