"""stratum-admin preview on installations made by the admin tool: each
statement's kind, host database and prepared SQL, what its run would create,
the caller's variables applied and checked, and not one byte of the
installation changed."""
import hashlib
import os
import re
import subprocess
import tempfile
import unittest

from busfixture import Installation, admin_bin

DEMO = "{5A3C9E1B-7D24-4F6A-9B8E-2C1D0F3A4B57}"
BANDED = "{0B1C2D3E-0000-4000-8000-0000000000A1}"
REFUSED = "{0B1C2D3E-0000-4000-8000-0000000000A2}"
POPULATION = "{0B1C2D3E-0000-4000-8000-0000000000A3}"

DEMO_PREVIEW = """\
Query "Demo patient summary" {5A3C9E1B-7D24-4F6A-9B8E-2C1D0F3A4B57}

1. Clear the summary (Execute) on 999VKAPPS
      DELETE FROM PATIENT_SUMMARY

2. Registered patients (Execute) on 999VKAPPS
      INSERT INTO PATIENT_SUMMARY (MEASURE, SEX, PATIENTS) SELECT 'Registered', SEX, COUNT(*) FROM PATIENTS GROUP BY SEX

3. Diabetic patients (Execute) on 999VKAPPS
      INSERT INTO PATIENT_SUMMARY (MEASURE, SEX, PATIENTS) SELECT 'Diabetic', SEX, COUNT(*) FROM PATIENTS WHERE DIABETIC = 'Y' GROUP BY SEX

4. Summary (DataSet) on 999VKAPPS
      SELECT MEASURE, SEX, PATIENTS
       FROM PATIENT_SUMMARY
       ORDER BY MEASURE, SEX
"""


def query_file(folder, name, guid, statements, parameters=""):
    """A query document: statements [(name, kind, sql)] on the practice
    database, or [(name, kind, sql, host)] on another, and the Parameter
    elements given."""
    parts = []
    for i, statement in enumerate(statements, 1):
        sname, kind, sql = statement[:3]
        host = statement[3] if len(statement) > 3 else "999VKAPPS"
        sql = sql.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        parts.append('    <Statement Sequence="%d" StatementName="%s" Description="" StatementType="%s" '
                     'DBType="%s" GUID="{0B1C2D3E-0000-4000-9000-%012d}" FormatInEditor="Yes">%s</Statement>'
                     % (i, sname, kind, host, i, sql))
    count = parameters.count("<Parameter ")
    text = ('<?xml version="1.0"?>\r\n<Query SQLName="%s" GUID="%s" Author="Tests" Version="1.00" '
            'EditDate="2024-06-01T09:00:00" DBType="999VKAPPS" DBVersion="1.0" ApplicationVersion="1.2.1.0" '
            'QueryPublished="Yes" LicensedBy="" CertString="" PrintHeader="" PrintFooter="" '
            'RunPeriod="1899-12-30T00:00:00" CreateExportFile="false" Password="" IsTemplate="false" '
            'EmailBlocked="false" ClearWorksheets="false">\r\n  <Description>Test query</Description>\r\n'
            '  <Parameters Count="%d">%s</Parameters>\r\n'
            '  <Statements Count="%d">\r\n%s\r\n  </Statements>\r\n  <Outputs Count="0"/>\r\n</Query>\r\n'
            % (name, guid, count, parameters, len(statements), "\r\n".join(parts)))
    path = os.path.join(folder, name + ".aql")
    with open(path, "w", newline="") as f:
        f.write(text)
    return path


def tree_digest(root):
    """Every file under root (its relative path and SHA-256), read back here."""
    digest = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                digest[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return digest


def trimmed(text):
    return "\n".join(line.rstrip() for line in text.split("\n"))


class Preview(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Installation(client_key=None)
        cls.inst.create_installation()
        files = tempfile.mkdtemp(dir=cls.inst.root)
        for path in [
            query_file(files, "Banded patients", BANDED, [
                ("Bands", "Execute", "CREATE TEMP TABLE TT (PATIENTID INTEGER, BAND INTEGER)"),
                ("Fill", "Execute", "INSERT INTO TT (PATIENTID, BAND)\r\n"
                                    "SELECT PATIENTID, PATIENTID % 5 FROM PATIENTS WHERE PATIENTID $VLimit$"),
                ("Index", "Execute", "CREATE INDEX TTX ON TT (BAND)"),
                ("Read", "DataSet", "SELECT PATIENTID, $RJENCRYPTIDTOSTR(PATIENTID, ENC) FROM TT WHERE BAND = 0"),
            ], parameters='<Parameter Sequence="1" ParamName="Limit" ParamType="Integer" Value1="100" '
                          'Description="d" Comparator="&lt;" Field2="" Published="Yes"/>'),
            query_file(files, "Refused drop", REFUSED, [
                ("Count", "Execute", "INSERT INTO PATIENT_SUMMARY (MEASURE) SELECT 'x' FROM PATIENTS"),
                ("Drop", "Execute", "DROP TABLE PATIENT_SUMMARY"),
                ("After", "DataSet", "SELECT MEASURE FROM PATIENT_SUMMARY"),
            ]),
        ]:
            cls.inst.add_query(path)

    @classmethod
    def tearDownClass(cls):
        cls.inst.close()

    def preview(self, *args):
        """Runs the preview; the installation must read back byte for byte as before."""
        before = tree_digest(self.inst.root)
        self.assertIn(os.path.join("data", "suite.db"), before)
        self.assertIn(os.path.join("data", "practice.db"), before)
        r = subprocess.run([admin_bin(), "preview", self.inst.root, *args], env=self.inst.env,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(tree_digest(self.inst.root), before, "the preview changed the installation")
        return r

    def test_the_demo_query_shows_each_statement_as_it_would_run(self):
        r = self.preview(DEMO)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(trimmed(r.stdout), trimmed(DEMO_PREVIEW))

    def test_variables_set_the_parameter_and_the_run_would_create_a_table_and_an_index(self):
        cases = [
            # (variables, the Fill statement's condition, notes)
            ([], "WHERE PATIENTID < 100", []),
            (["Limit~Integer~10~~d~<=~~999VKAPPS"], "WHERE PATIENTID <= 10", []),
            (["Limit~Integer~7~~d~=~~999VKAPPS", "Other~Integer~1~~d~=~~999VKAPPS"], "WHERE PATIENTID = 7",
             ['note: the variable "Other~Integer~1~~d~=~~999VKAPPS" names no parameter of the query; '
              'a run passes over it']),
            # An empty last field is not counted: seven fields, passed over.
            (["Limit~Integer~10~~d~<=~~"], "WHERE PATIENTID < 100",
             ['note: the variable "Limit~Integer~10~~d~<=~~" has 7 fields, not 8 (an empty last field is not '
              'counted); a run passes over it']),
        ]
        for variables, condition, notes in cases:
            with self.subTest(variables=variables):
                args = [BANDED]
                for v in variables:
                    args += ["--variable", v]
                r = self.preview(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                expected = (
                    ['Query "Banded patients" %s' % BANDED] + notes + [
                        "",
                        "1. Bands (Create Temp Table) on 999VKAPPS",
                        "      CREATE TEMP TABLE TT (PATIENTID INTEGER, BAND INTEGER)",
                        "  creates: temporary table TT (PATIENTID INTEGER, BAND INTEGER) on 999VKAPPS, registered "
                        "in VKSQLTEMPTABLES and dropped when the run ends",
                        "",
                        "2. Fill (Execute) on 999VKAPPS",
                        "      INSERT INTO TT (PATIENTID, BAND) SELECT PATIENTID, PATIENTID % 5 FROM PATIENTS "
                        + condition,
                        "",
                        "3. Index (Create Index) on 999VKAPPS",
                        "      CREATE INDEX TT_0 ON TT( BAND)",
                        "  creates: index on temporary table TT (BAND)",
                        "",
                        "4. Read (DataSet) on 999VKAPPS",
                    ])
                lines = trimmed(r.stdout).split("\n")
                self.assertEqual(lines[:len(expected)], expected)
                # The $-function becomes a calculated field ENC: its call is gone from the SQL.
                read = lines[len(expected)]
                self.assertRegex(read, r"^      SELECT PATIENTID, '[^']*' ENC FROM TT WHERE BAND = 0$")
                self.assertNotIn("$", read)

    def test_a_refused_variable_fails_with_its_message_and_prepares_nothing(self):
        for variable, message in [
            ("Limit~Integer~ten~~d~<=~~999VKAPPS", "Variable for parameter Limit: Value1 is not an integer"),
            ("Limit~Integer~10~~d~; DROP TABLE X~~999VKAPPS",
             "Variable for parameter Limit: Comparator is not a comparison operator"),
            ("Limit~SQL Statement~SELECT 1~~d~=~~999VKAPPS",
             "Variable for parameter Limit: ParamType may not make the parameter an SQL Statement"),
        ]:
            with self.subTest(variable=variable):
                r = self.preview(BANDED, "--variable", variable)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, "")
                self.assertIn(message, r.stderr)

    def test_a_statement_that_cannot_be_prepared_shows_its_error_and_the_others_still_show(self):
        r = self.preview(REFUSED)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(trimmed(r.stdout).split("\n"), [
            'Query "Refused drop" %s' % REFUSED,
            "",
            "1. Count (Execute) on 999VKAPPS",
            "      INSERT INTO PATIENT_SUMMARY (MEASURE) SELECT 'x' FROM PATIENTS",
            "",
            # Its kind is derived from its text, and no kind is derived from DROP.
            "2. Drop (Not Set) on 999VKAPPS",
            "  error: You do not have permission to alter metadata",
            "",
            "3. After (DataSet) on 999VKAPPS",
            "      SELECT MEASURE FROM PATIENT_SUMMARY",
            "",
        ])

    def test_a_broken_key_pair_is_told_and_left_as_it_is(self):
        # A runner's login would make a new pair over it; a preview writes nothing.
        key = os.path.join(self.inst.home, "001.cfg")
        with open(key, "rb") as f:
            kept = f.read()

        def restore():
            with open(key, "wb") as f:
                f.write(kept)
        self.addCleanup(restore)
        with open(key, "wb") as f:
            f.write(b"-----BEGIN PUBLIC KEY-----\nbroken\n-----END PUBLIC KEY-----\n")
        r = self.preview(DEMO)
        self.assertEqual(r.returncode, 1)
        self.assertIn("has no usable key pair: no persisted login can be read", r.stderr)
        self.assertEqual(r.stdout, "")

    def test_what_cannot_be_previewed_is_told(self):
        cases = [
            # (arguments after "preview", status, text in standard error)
            ([self.inst.root], 2, "preview needs the installation folder and the query's GUID"),
            ([self.inst.root, BANDED, "--variable"], 2, "Missing value after --variable"),
            ([self.inst.root, BANDED, "--bogus", "x"], 2, "Unknown option --bogus"),
            ([self.inst.root, "not-a-guid"], 1, "'not-a-guid' is not a valid GUID value"),
            ([self.inst.root, "{0B1C2D3E-0000-4000-8000-0000000000FF}"], 1,
             "Query not found for GUID:{0B1C2D3E-0000-4000-8000-0000000000FF}"),
            ([self.inst.root, DEMO, "--alias", "Elsewhere"], 1, "INI file missing for Elsewhere"),
            ([self.inst.root, DEMO, "--alias", "../Demo"], 1, "cannot be used as a file name"),
            ([os.path.join(self.inst.root, "missing"), DEMO], 1, "No runner home"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                before = tree_digest(self.inst.root)
                r = subprocess.run([admin_bin(), "preview", *args], env=self.inst.env,
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(tree_digest(self.inst.root), before)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, "")


class PreviewOfDocumentsInTheSuiteDatabase(unittest.TestCase):
    """Documents kept in VKINPUTFILES; a population on the suite database and a
    Date parameter on the practice database."""

    @classmethod
    def setUpClass(cls):
        cls.inst = Installation(client_key=None)
        cls.inst.create_installation("--store-files-in-db")
        files = tempfile.mkdtemp(dir=cls.inst.root)
        path = query_file(files, "Chosen", POPULATION, [
            ("P1", "Execute", "CREATE POPULATION FOR SESSION CHOSEN (PATIENTID INTEGER)", "999VKSTRATUM"),
            ("P2", "Execute", "INSERT INTO CHOSEN (PATIENTID) VALUES (7)", "999VKSTRATUM"),
            ("P3", "Execute", "CREATE INDEX CHOSENX ON CHOSEN (PATIENTID)", "999VKSTRATUM"),
            ("P4", "DataSet", "SELECT PATIENTID FROM PATIENTS WHERE REGISTERED $VSince$ -- since when\r\n"
                              "AND SEX = 'F'"),
        ], parameters='<Parameter Sequence="1" ParamName="Since" ParamType="Date" Value1="20100615" '
                      'Description="d" Comparator="&gt;=" Field2="" Published="Yes"/>')
        cls.inst.add_query(path)
        # Only the suite database holds the document.
        os.remove(path)

    @classmethod
    def tearDownClass(cls):
        cls.inst.close()

    def preview(self, *args):
        before = tree_digest(self.inst.root)
        r = subprocess.run([admin_bin(), "preview", self.inst.root, *args], env=self.inst.env,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(tree_digest(self.inst.root), before, "the preview changed the installation")
        self.assertEqual(r.returncode, 0, r.stderr)
        return trimmed(r.stdout).split("\n")

    def test_the_demo_query_reads_the_same(self):
        self.assertEqual("\n".join(self.preview(DEMO)), trimmed(DEMO_PREVIEW))

    def test_a_population_and_a_date_parameter(self):
        for variables, date in [([], r"2010\D?06\D?15"),
                                (["--variable", "Since~Date~20200201~~d~>~~999VKAPPS"], r"2020\D?02\D?01")]:
            with self.subTest(variables=variables):
                lines = self.preview(POPULATION, *variables)
                self.assertEqual(lines[:5], [
                    'Query "Chosen" %s' % POPULATION,
                    "",
                    "1. P1 (Create Population) on 999VKSTRATUM",
                    lines[3],
                    "  creates: population CHOSEN (PATIENTID INTEGER) for the session, registered in VKPOPULATIONS, "
                    "its table made again empty",
                ])
                # The population's table has no number until a run registers it.
                self.assertRegex(lines[3], r"^      CREATE POPULATION FOR SESSION VKPOP\w+ \(PATIENTID INTEGER\)$")
                self.assertEqual(lines[5:7], ["", "2. P2 (Execute) on 999VKSTRATUM"])
                self.assertRegex(lines[7], r"^      INSERT INTO VKPOP\w+ \(PATIENTID\) VALUES \(7\)$")
                self.assertEqual(lines[8:10], ["", "3. P3 (Create Population Index) on 999VKSTRATUM"])
                self.assertRegex(lines[10], r"^      CREATE INDEX ON VKPOP\w+ \( PATIENTID\)$")
                self.assertEqual(lines[11:14], ["  creates: index on population CHOSEN (PATIENTID)", "",
                                                "4. P4 (DataSet) on 999VKAPPS"])
                # The comparator and the date of the parameter (or the variable);
                # the comment is gone and the line after it kept.
                comparator = ">" if variables else ">="
                self.assertRegex(lines[14], r"^      SELECT PATIENTID FROM PATIENTS WHERE REGISTERED %s .*%s"
                                 % (re.escape(comparator), date))
                self.assertNotIn("--", lines[14])
                self.assertEqual(lines[15:], ["      AND SEX = 'F'", ""])


@unittest.skipUnless(os.environ.get("STRATUM_PG_PORT"), "needs the test PostgreSQL server (scripts/pg-server)")
class PreviewOnPostgreSQL(unittest.TestCase):
    """A PostgreSQL host database reached through ODBC: a temporary table there
    gets a generated name, which the preview shows as VKTTnnn without taking
    a number, and the host database's tables stay as they were."""

    def setUp(self):
        env = os.environ
        self.pg = dict(host=env.get("STRATUM_PG_HOST", "127.0.0.1"), port=env["STRATUM_PG_PORT"],
                       user=env["STRATUM_PG_USER"], password=env["STRATUM_PG_PASSWORD"], db=env["STRATUM_PG_DB"])
        scratch = "stratum_preview_%d" % os.getpid()
        self.psql("DROP DATABASE IF EXISTS %s" % scratch)
        self.psql("CREATE DATABASE %s" % scratch)
        self.pg["db"] = scratch
        self.addCleanup(self.psql, "DROP DATABASE IF EXISTS %s" % scratch, os.environ["STRATUM_PG_DB"])
        self.psql("CREATE TABLE patients (patientid integer, sex char(1))")
        self.inst = Installation(client_key=None)
        self.addCleanup(self.inst.close)
        self.inst.create_with_postgres_host(self.pg)
        files = tempfile.mkdtemp(dir=self.inst.root)
        path = query_file(files, "PG bands", BANDED, [
            ("Bands", "Execute", "CREATE TEMP TABLE TT (patientid integer, band integer)", "999PGHOST"),
            ("Fill", "Execute", "INSERT INTO TT (patientid, band) SELECT patientid, patientid % 5 FROM patients "
                                "WHERE sex $VSex$", "999PGHOST"),
            ("Read", "DataSet", "SELECT band, COUNT(*) FROM TT GROUP BY band", "999PGHOST"),
        ], parameters='<Parameter Sequence="1" ParamName="Sex" ParamType="Text" Value1="F" '
                      'Description="d" Comparator="=" Field2="" Published="Yes"/>')
        self.inst.add_query(path)

    def psql(self, sql, db=None):
        r = subprocess.run(["psql", "-h", self.pg["host"], "-p", str(self.pg["port"]), "-U", self.pg["user"], "-d",
                            db or self.pg["db"], "-At", "-c", sql], env=dict(os.environ, PGPASSWORD=self.pg["password"]),
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_the_temporary_table_shows_as_vkttnnn_and_nothing_is_made(self):
        tables = "SELECT relname, relkind FROM pg_class WHERE relnamespace = 'public'::regnamespace ORDER BY 1"
        before, host_before = tree_digest(self.inst.root), self.psql(tables)
        r = subprocess.run([admin_bin(), "preview", self.inst.root, BANDED, "--variable",
                            "Sex~Text~M~~d~<>~~999PGHOST"], env=self.inst.env, capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(tree_digest(self.inst.root), before)
        self.assertEqual(self.psql(tables), host_before)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = trimmed(r.stdout).split("\n")
        self.assertEqual(lines[2:5], [
            "1. Bands (Create Temp Table) on 999PGHOST",
            lines[3],
            "  creates: temporary table TT (patientid integer, band integer) on 999PGHOST, registered in "
            "VKSQLTEMPTABLES and dropped when the run ends",
        ])
        self.assertRegex(lines[3], r"^      CREATE TEMP TABLE \S*VKTTnnn\S* \(patientid integer, band integer\)$")
        self.assertEqual(lines[6], "2. Fill (Execute) on 999PGHOST")
        self.assertRegex(lines[7], r"^      INSERT INTO \S*VKTTnnn\S* \(patientid, band\) SELECT patientid, "
                                   r"patientid % 5 FROM patients WHERE sex <> 'M'$")
        self.assertEqual(lines[9], "3. Read (DataSet) on 999PGHOST")
        self.assertRegex(lines[10], r"^      SELECT band, COUNT\(\*\) FROM \S*VKTTnnn\S* GROUP BY band$")


if __name__ == "__main__":
    unittest.main()
