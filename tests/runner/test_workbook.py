"""The query's workbook through the bus: a query with a COM grid (a formatted
table and a chart) and a SpeedCOM grid runs, GetNonExcelOutputsForQuery lists
the workbook first, openpyxl reads back what the grids put in it, and
LibreOffice opens it without repair: it converts to PDF, and a PNG of the first
page is left for a person to look at (its path is in the test log)."""
import os
import shutil
import sqlite3
import subprocess
import tempfile
import unittest

import dbus

from busfixture import Installation

TWO_GRIDS = "{0A1B2C3D-0000-4000-8000-0000000000C1}"
# The demo installation's diabetes register (tools/samples/diabetes-register.aql).
REGISTER = "{7C2E4A9D-3B15-4E8F-A6C1-5D0B9E2F7A13}"

DOCUMENT = """<?xml version="1.0"?>
<Query SQLName="Two grids" GUID="%(guid)s" Author="Tests" Version="1.00" EditDate="2024-06-01T09:00:00" DBType="999VKAPPS" DBVersion="1.0" ApplicationVersion="1.2.1.0" QueryPublished="Yes" LicensedBy="" CertString="" PrintHeader="Practice $ORGCODE" PrintFooter="" RunPeriod="1899-12-30T00:00:00" CreateExportFile="false" Password="" IsTemplate="false" EmailBlocked="false" ClearWorksheets="false">
  <Description>Two grids into one workbook</Description>
  <Parameters Count="0"/>
  <Statements Count="2">
    <Statement Sequence="1" StatementName="By sex" Description="" StatementType="DataSet" DBType="999VKAPPS" GUID="{0A1B2C3D-0000-4000-9000-0000000000C1}" FormatInEditor="Yes">SELECT SEX, COUNT(*) AS PATIENTS FROM PATIENTS GROUP BY SEX ORDER BY SEX</Statement>
    <Statement Sequence="2" StatementName="Diabetics" Description="" StatementType="DataSet" DBType="999VKAPPS" GUID="{0A1B2C3D-0000-4000-9000-0000000000C2}" FormatInEditor="Yes">SELECT PATIENTID, SURNAME, DATEOFBIRTH FROM PATIENTS WHERE DIABETIC = 'Y' ORDER BY PATIENTID</Statement>
  </Statements>
  <Outputs Count="2">
    <Output Sequence="1" OutputName="Summary" Description="" OutputType="OutputGrid">
      <OutputGrid RowCount="1" ColCount="1" ShowGrid="No" ShowHeaders="Yes" SplitAtRow="1" SplitAtCol="0" ExportToExcel="COM" AutoClearCells="Yes">
        <OutputObjects Count="5">
          <OutputObject Sequence="1" ObjectName="Heading" DataType="Text" Direction="Down" Row="1" Col="1" Alignment="0" BorderType="9" WordWrap="No" Colour="15652797" Autowidth="No">
            <OutputLabel Text="Sex"/>
            <Font Size="11" Name="Arial" Bold="Yes" Italic="No" Colour="0" Underline="No"/>
          </OutputObject>
          <OutputObject Sequence="2" ObjectName="Sexes" DataType="DataSet" Direction="Down" Row="2" Col="1" Alignment="0" BorderType="4" WordWrap="No" Colour="16777215" Autowidth="No">
            <OutputDataSet StatementName="By sex" GUID="{0A1B2C3D-0000-4000-9000-0000000000C1}"/>
            <FieldList Count="1"><Field Sequence="1" FieldName="SEX" OutputFunction="FieldAsText"/></FieldList>
            <Font Size="10" Name="Arial" Bold="No" Italic="No" Colour="0" Underline="No"/>
          </OutputObject>
          <OutputObject Sequence="3" ObjectName="Counts" DataType="DataSet" Direction="Down" Row="2" Col="2" Alignment="1" BorderType="4" WordWrap="No" Colour="16777215" Autowidth="No">
            <OutputDataSet StatementName="By sex" GUID="{0A1B2C3D-0000-4000-9000-0000000000C1}"/>
            <FieldList Count="1"><Field Sequence="1" FieldName="PATIENTS" OutputFunction="FieldAsText"/></FieldList>
            <Font Size="10" Name="Arial" Bold="No" Italic="No" Colour="0" Underline="No"/>
          </OutputObject>
          <OutputObject Sequence="4" ObjectName="Total" DataType="Text" Direction="Down" Row="5" Col="2" Alignment="1" WordWrap="No" Colour="16777215" Autowidth="No">
            <OutputLabel Text="$EXCELFUNC=SUM(B2:B3)"/>
            <Font Size="10" Name="Arial" Bold="Yes" Italic="No" Colour="0" Underline="No"/>
          </OutputObject>
          <OutputObject Sequence="5" ObjectName="Chart" DataType="Chart" Direction="Down" Row="1" Col="4" Alignment="0" WordWrap="No" Colour="16777215" Autowidth="No">
            <OutputChart>
              <ChartObject Index="0" CategoryTitle="Sex" AxisTitle="Patients" Left="200" Top="10" Width="320" Height="200" ChartType="51" labSeriesName="No" labCategoryName="No" labValue="Yes" labPercentage="No" HasLegend="Yes" LegendPosition="-4107" ChartAreaFontName="Arial" ChartAreaBorder="Yes" ChartAreaShadow="No" ChartAreaColour="16777215" PlotAreaBorder="No" PlotAreaColour="16777215">
                <Title>Patients by sex</Title>
                <ChartSeriesList Count="1">
                  <ChartSeries SeriesName="Patients" Index="1" CategoryLabelsRange="" FormulaLocal="" NameRange="" ValueRange="" ValueDataset="2" CatNamesDataset="1"/>
                </ChartSeriesList>
              </ChartObject>
            </OutputChart>
            <Font Size="10" Name="Arial" Bold="No" Italic="No" Colour="0" Underline="No"/>
          </OutputObject>
        </OutputObjects>
      </OutputGrid>
    </Output>
    <Output Sequence="2" OutputName="Diabetics" Description="" OutputType="OutputGrid">
      <OutputGrid RowCount="1" ColCount="1" ShowGrid="Yes" ShowHeaders="Yes" SplitAtRow="0" SplitAtCol="0" ExportToExcel="SpeedCOM" AutoClearCells="No">
        <OutputObjects Count="1">
          <OutputObject Sequence="1" ObjectName="Rows" DataType="DataSet" Direction="Down" Row="1" Col="1" Alignment="0" WordWrap="No" Colour="16777215" Autowidth="No">
            <OutputDataSet StatementName="Diabetics" GUID="{0A1B2C3D-0000-4000-9000-0000000000C2}"/>
            <FieldList Count="3">
              <Field Sequence="1" FieldName="PATIENTID" OutputFunction="FieldAsText"/>
              <Field Sequence="2" FieldName="SURNAME" OutputFunction="FieldAsText"/>
              <Field Sequence="3" FieldName="DATEOFBIRTH" OutputFunction="FieldAsText"/>
            </FieldList>
            <Font Size="10" Name="Arial" Bold="No" Italic="No" Colour="0" Underline="No"/>
          </OutputObject>
        </OutputObjects>
      </OutputGrid>
    </Output>
  </Outputs>
</Query>
"""

READER = """
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames}
s = wb["Summary"]
out["summary"] = [[c.value for c in row] for row in s.iter_rows(min_row=1, max_row=5, max_col=2)]
out["total_formula"] = s["B5"].value
out["freeze"] = s.freeze_panes
out["gridlines"] = s.sheet_view.showGridLines
out["header"] = s.oddHeader.center.text
out["border"] = [s["A2"].border.left.style, s["B3"].border.bottom.style]
out["charts"] = [(type(c).__name__, [x.val.numRef.f for x in c.series]) for c in s._charts]
d = wb["Diabetics"]
out["diabetics"] = [[c.value if not hasattr(c.value, "isoformat") else c.value.date().isoformat() for c in row]
                    for row in d.iter_rows()]
print(json.dumps(out))
"""


def libreoffice():
    return shutil.which("soffice") or shutil.which("libreoffice")


class WorkbookThroughTheBus(unittest.TestCase):
    def setUp(self):
        self.inst = Installation(client_key=None)
        self.inst.create_installation()
        self.output = os.path.join(self.inst.root, "output")
        files = tempfile.mkdtemp(dir=self.inst.root)
        path = os.path.join(files, "Two grids.aql")
        with open(path, "w") as f:
            f.write(DOCUMENT % {"guid": TWO_GRIDS})
        self.inst.add_query(path)
        self.inst.register()
        self.bus, self.client = self.inst.login_demo()

    def tearDown(self):
        self.inst.close()

    def host(self, sql):
        db = sqlite3.connect(self.inst.host_db)
        try:
            return db.execute(sql).fetchall()
        finally:
            db.close()

    def run_query(self, guid):
        return bool(self.client.call("RunQuery", guid, dbus.Array([], signature="s")))

    def outputs(self, guid):
        return [str(p) for p in self.client.call("GetNonExcelOutputsForQuery", guid)]

    def read(self, path):
        import json
        r = subprocess.run(["/usr/bin/python3", "-c", READER, path], capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    def test_two_grids_and_a_chart_make_one_workbook(self):
        book = os.path.join(self.output, "Two grids.xlsx")
        self.assertEqual(self.outputs(TWO_GRIDS), [book], "the workbook is listed before the first run")
        self.assertTrue(self.run_query(TWO_GRIDS))
        self.assertEqual(self.outputs(TWO_GRIDS), [book])
        got = self.read(book)
        self.assertEqual(got["sheets"], ["Summary", "Diabetics"])
        by_sex = self.host("SELECT SEX, COUNT(*) FROM PATIENTS GROUP BY SEX ORDER BY SEX")
        self.assertEqual(got["summary"][0], ["Sex", None])
        self.assertEqual([tuple(r) for r in got["summary"][1:3]], by_sex)
        self.assertEqual(got["total_formula"], "=SUM(B2:B3)")
        self.assertEqual(got["freeze"], "A2")
        self.assertFalse(got["gridlines"])
        self.assertTrue(got["header"].startswith("Practice "), got["header"])
        self.assertNotIn("$ORGCODE", got["header"])
        self.assertEqual(got["border"], ["thin", "thin"])
        self.assertEqual(got["charts"], [["BarChart", ["'Summary'!$B$2:$B$3"]]])
        diabetics = self.host("SELECT PATIENTID, SURNAME, DATEOFBIRTH FROM PATIENTS WHERE DIABETIC = 'Y' "
                              "ORDER BY PATIENTID")
        self.assertEqual([tuple(r) for r in got["diabetics"]], [(i, s, d[:10]) for i, s, d in diabetics])

        # A second run writes the same workbook again in place.
        self.assertTrue(self.run_query(TWO_GRIDS))
        self.assertEqual(self.read(book)["sheets"], ["Summary", "Diabetics"])

        office = libreoffice()
        if office is None:
            self.skipTest("LibreOffice is not installed")
        pdf_dir = tempfile.mkdtemp(dir=self.inst.root)
        profile = tempfile.mkdtemp(dir=self.inst.root)
        r = subprocess.run([office, "-env:UserInstallation=file://" + profile, "--headless", "--convert-to", "pdf",
                            "--outdir", pdf_dir, book], capture_output=True, text=True, timeout=300)
        pdf = os.path.join(pdf_dir, "Two grids.pdf")
        self.assertTrue(os.path.exists(pdf), r.stdout + r.stderr)
        self.assertGreater(os.path.getsize(pdf), 1000)
        keep = os.path.join(os.environ.get("STRATUM_BINARY_DIR", tempfile.gettempdir()), "test-artifacts")
        os.makedirs(keep, exist_ok=True)
        png = os.path.join(keep, "workbook-two-grids")
        if shutil.which("pdftoppm"):
            subprocess.run(["pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdf, png],
                           check=True, timeout=120)
            print("\nThe workbook's first page, for a person to look at: %s.png" % png)

    def test_the_demo_register_writes_its_workbook_with_a_chart(self):
        self.assertTrue(self.run_query(REGISTER))
        listed = self.outputs(REGISTER)
        self.assertEqual(listed[0], os.path.join(self.output, "Demo diabetes register.xlsx"))
        got = subprocess.run(["/usr/bin/python3", "-c",
                              "import sys, openpyxl; ws = openpyxl.load_workbook(sys.argv[1])['HbA1c control']; "
                              "print(len(ws._charts), ws['A3'].value, ws['B3'].value)", listed[0]],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(got.stdout.split(), ["1", "HbA1c", "(mmol/mol)", "Patients"], got.stderr)


if __name__ == "__main__":
    unittest.main()
