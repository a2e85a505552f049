"""The outputs of a run through the bus: a query with a CSV report, a MIQUEST
file and a data export writes exactly the files GetNonExcelOutputsForQuery
lists, each read back with Python's csv module; a hit list reaches the host
system's search; a failed run leaves the files of the last good one."""
import csv
import os
import sqlite3
import tempfile
import unittest
from xml.etree import ElementTree

import dbus

from busfixture import Installation

# The demo installation's diabetes register (tools/samples/diabetes-register.aql).
REGISTER = "{7C2E4A9D-3B15-4E8F-A6C1-5D0B9E2F7A13}"
HITS = "{0A1B2C3D-0000-4000-8000-0000000000A1}"
EXPORTED = "{0A1B2C3D-0000-4000-8000-0000000000A3}"

DOCUMENT = """<?xml version="1.0"?>
<Query SQLName="%(name)s" GUID="%(guid)s" Author="Tests" Version="1.00" EditDate="2024-06-01T09:00:00" DBType="999VKAPPS" DBVersion="1.0" ApplicationVersion="1.2.1.0" QueryPublished="Yes" LicensedBy="" CertString="" PrintHeader="" PrintFooter="" RunPeriod="1899-12-30T00:00:00" CreateExportFile="%(export)s" Password="" IsTemplate="false" EmailBlocked="false" ClearWorksheets="false">
  <Description>Test query</Description>
  <Parameters Count="0"/>
  <Statements Count="2">
    <Statement Sequence="1" StatementName="Mark" Description="" StatementType="Execute" DBType="999VKAPPS" GUID="{0A1B2C3D-0000-4000-9000-0000000000B1}" FormatInEditor="Yes">INSERT INTO MARKS (N) VALUES (1)</Statement>
    <Statement Sequence="2" StatementName="Old patients" Description="" StatementType="DataSet" DBType="999VKAPPS" GUID="{0A1B2C3D-0000-4000-9000-0000000000B2}" FormatInEditor="Yes">SELECT PATIENTID FROM PATIENTS WHERE DATEOFBIRTH &lt; '1935-01-01' ORDER BY PATIENTID</Statement>
  </Statements>
  <Outputs Count="1">
    <Output Sequence="1" OutputName="Out" Description="" OutputType="%(type)s">
      %(element)s
    </Output>
  </Outputs>
</Query>
"""


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class OutputsThroughTheBus(unittest.TestCase):
    def setUp(self):
        self.inst = Installation(client_key=None)
        self.inst.create_installation()
        self.output = os.path.join(self.inst.root, "output")
        files = tempfile.mkdtemp(dir=self.inst.root)
        self.add_query(files, "Hits", HITS, "Hitlist",
                       '<OutputHitlist StatementName="Old patients" SearchName="Elderly" FieldName="PATIENTID"/>')
        self.add_query(files, "Exported", EXPORTED, "DataExport",
                       '<OutputDataExport StatementName="Old patients" ExportType="XML"/>', export="true")
        self.host("CREATE TABLE MARKS (N INTEGER)")
        self.inst.register()
        self.bus, self.client = self.inst.login_demo()

    def tearDown(self):
        self.inst.close()

    def add_query(self, folder, name, guid, kind, element, export="false"):
        path = os.path.join(folder, name + ".aql")
        with open(path, "w") as f:
            f.write(DOCUMENT % {"name": name, "guid": guid, "type": kind, "element": element, "export": export})
        self.inst.add_query(path)

    def host(self, sql, *args):
        db = sqlite3.connect(self.inst.host_db)
        try:
            with db:
                return db.execute(sql, args).fetchall()
        finally:
            db.close()

    def run_query(self, guid):
        return bool(self.client.call("RunQuery", guid, dbus.Array([], signature="s")))

    def outputs(self, guid):
        return [str(p) for p in self.client.call("GetNonExcelOutputsForQuery", guid)]

    @staticmethod
    def cells(path):
        with open(path, newline="", encoding="utf-8") as f:
            data = f.read()
        # Every line ends with CR LF.
        assert data.endswith("\r\n") and "\n" not in data.replace("\r\n", ""), repr(data[:200])
        return list(csv.reader(data.splitlines()))

    def test_a_report_a_miquest_file_and_a_data_export_are_written_and_listed(self):
        # The workbook of its COM grid first (tests/runner/test_workbook.py reads it), then the files.
        expected = [os.path.join(self.output, "Demo diabetes register.xlsx")] + \
            [os.path.join(self.output, "Demo diabetes register_%s.csv" % n) for n in ("Register", "Counts", "Extract")]
        self.assertEqual(self.outputs(REGISTER), expected, "the files are known before the first run")
        self.assertTrue(self.run_query(REGISTER))
        self.assertEqual(self.outputs(REGISTER), expected)
        self.assertEqual(sorted(os.listdir(self.output)), sorted(os.path.basename(p) for p in expected),
                         "nothing else is left in the output folder")

        rows = self.host("SELECT PATIENTID, SURNAME, FORENAMES, SEX, DATEOFBIRTH, LASTHBA1C FROM PATIENTS "
                         "WHERE DIABETIC = 'Y' ORDER BY SURNAME, FORENAMES, PATIENTID")
        self.assertGreater(len(rows), 5)

        def dmy(iso):
            return "%s/%s/%s" % (iso[8:10], iso[5:7], iso[0:4])

        register = self.cells(expected[1])
        self.assertTrue(register[0][0].startswith("Diabetes register of "), register[0])
        self.assertEqual(register[1], ["Patient", "Surname", "Forenames", "Sex", "Born", "HbA1c"])
        self.assertEqual(register[2:], [[str(r[0]), r[1].upper(), r[2], r[3], dmy(r[4]), "%.1f" % r[5]]
                                        for r in rows])

        counts = self.host("SELECT SEX, COUNT(*) FROM PATIENTS WHERE DIABETIC = 'Y' GROUP BY SEX ORDER BY SEX")
        self.assertEqual(self.cells(expected[2]), [[sex, str(n)] for sex, n in counts])

        extract = self.cells(expected[3])
        self.assertEqual(extract[0], ["PATIENTID", "SURNAME", "FORENAMES", "SEX", "DATEOFBIRTH", "LASTHBA1C"])
        self.assertEqual(extract[1:], [[str(r[0]), r[1], r[2], r[3], r[4], "%.1f" % r[5]] for r in rows])

        # The files are private to the runner's user, as its other output files are.
        for path in expected:
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600, path)

    def test_a_hit_list_reaches_the_host_systems_search(self):
        self.assertTrue(self.run_query(HITS))
        old = self.host("SELECT PATIENTID FROM PATIENTS WHERE DATEOFBIRTH < '1935-01-01' ORDER BY PATIENTID")
        self.assertGreater(len(old), 0)
        search = self.host("SELECT SEARCHID, LOCKEDBY FROM HOSTSEARCHES WHERE SEARCHNAME = 'Elderly'")
        self.assertEqual(len(search), 1, "the search is made when the query names one the host lacks")
        self.assertIsNone(search[0][1], "the search is unlocked after the write")
        hits = self.host("SELECT PATIENTID FROM HOSTHITLISTS WHERE SEARCHID = ? ORDER BY PATIENTID", search[0][0])
        self.assertEqual(hits, old)
        self.assertEqual(self.outputs(HITS), [], "a hit list writes no file")

        # Locked by another user: nothing is handed over, and the run still ends.
        self.host("UPDATE HOSTSEARCHES SET LOCKEDBY = 'someone else'")
        self.host("DELETE FROM HOSTHITLISTS")
        self.assertTrue(self.run_query(HITS))
        self.assertEqual(self.host("SELECT COUNT(*) FROM HOSTHITLISTS"), [(0,)])
        with open(os.path.join(self.inst.home, "Errorlog.log"), encoding="utf-8", errors="replace") as f:
            self.assertIn("Hitlist Elderly Locked by someone else", f.read())

    def test_the_query_result_file_and_an_xml_export_hold_the_rows(self):
        data_set = self.client.call("GetDataset", EXPORTED)
        self.assertTrue(str(data_set).endswith(EXPORTED + ".aqd"), data_set)
        self.assertFalse(os.path.exists(data_set), "nothing before the first run")
        self.assertTrue(self.run_query(EXPORTED))
        self.assertEqual(str(self.client.call("GetDataset", EXPORTED)), str(data_set))
        old = [str(r[0]) for r in
               self.host("SELECT PATIENTID FROM PATIENTS WHERE DATEOFBIRTH < '1935-01-01' ORDER BY PATIENTID")]
        self.assertGreater(len(old), 0)

        def local(tag):
            return tag.rsplit("}", 1)[-1]

        root = ElementTree.parse(str(data_set)).getroot()
        self.assertEqual(local(root.tag), "QueryResult")
        source = [e for e in root.iter() if local(e.tag) == "SourceQuery"][0]
        self.assertEqual((source.get("GUID"), source.get("Name")), (EXPORTED, "Exported"))
        results = [e for e in root.iter() if local(e.tag) == "StatementResult"]
        self.assertEqual([r.get("StatementName") for r in results], ["Old patients"])
        ids = [f.get("Data") for f in results[0].iter() if local(f.tag) == "FIELD"]
        self.assertEqual(ids, old)

        export = os.path.join(self.output, "Exported_Out.xml")
        self.assertEqual(self.outputs(EXPORTED), [export, str(data_set)])
        packet = ElementTree.parse(export).getroot()
        self.assertEqual([f.get("Data") for f in packet.iter() if local(f.tag) == "FIELD"], old)

        # A query without the flag has a data set path but no file.
        self.assertTrue(self.run_query(REGISTER))
        self.assertFalse(os.path.exists(str(self.client.call("GetDataset", REGISTER))))

    def test_a_failed_run_leaves_the_files_of_the_last_good_one(self):
        self.assertTrue(self.run_query(REGISTER))
        paths = self.outputs(REGISTER)
        before = {p: read_bytes(p) for p in paths}
        # The register's statement now fails: the run stops before its outputs.
        self.host("ALTER TABLE PATIENTS RENAME TO PATIENTS_AWAY")
        try:
            with self.assertRaises(dbus.exceptions.DBusException):
                self.run_query(REGISTER)
        finally:
            self.host("ALTER TABLE PATIENTS_AWAY RENAME TO PATIENTS")
        self.assertEqual({p: read_bytes(p) for p in paths}, before)


if __name__ == "__main__":
    unittest.main()
