"""RunQuery through the bus on installations made by the admin tool: the
statements run in order on their host database, the first failure ends the
run with the statement's name, message and SQL, and the run date, the lock and
the list entry are kept as a client expects."""
import os
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest

import dbus

from busfixture import Client, Installation, wait_gone

FAILED = "QVNRunner.Error.Failed"
NO_DATE = -70000.0
GOOD = "{0A1B2C3D-0000-4000-8000-000000000001}"
BROKEN = "{0A1B2C3D-0000-4000-8000-000000000002}"
VARIABLES = "{0A1B2C3D-0000-4000-8000-000000000003}"
FUNCTIONS = "{0A1B2C3D-0000-4000-8000-000000000004}"
TEMPTABLE = "{0A1B2C3D-0000-4000-8000-000000000005}"
POPULATION = "{0A1B2C3D-0000-4000-8000-000000000006}"
USES = "{0A1B2C3D-0000-4000-8000-000000000007}"
DIALECT = "{0A1B2C3D-0000-4000-8000-000000000008}"
SEX_PARAMETER = ('<Parameter Sequence="1" ParamName="Sex" ParamType="Text" Value1="F" Description="d" '
                 'Comparator="=" Field2="" Published="Yes"/>')


def dialect_statements(result):
    """A query in the suite's dialect: a temporary table filled by a parameter's
    condition, a $-function in a select list, $TODAY, comments, a data set."""
    return [
        ("S1", "CREATE TEMP TABLE PICK (PATIENTID INTEGER, BORN DATE)"),
        ("S2", "/* the chosen sex */ INSERT INTO PICK (PATIENTID, BORN)\r\n"
               "SELECT PATIENTID, DATEOFBIRTH FROM PATIENTS -- the whole register\r\nWHERE SEX $VSex$"),
        ("S3", "CREATE INDEX PICKX ON PICK (PATIENTID)"),
        ("S4", "INSERT INTO %s (PATIENTID, BORN, LATER, SEEN)\r\n"
               "SELECT PATIENTID, BORN, $CALCDATE(BORN, LATER, +1Y), $TODAY FROM PICK" % result),
        ("S5", "SELECT PATIENTID, BORN, $FORMATDATE(BORN, BORNTEXT, dd/mm/yyyy) FROM PICK ORDER BY PATIENTID"),
    ]
MOVE = "{0A1B2C3D-0000-4000-8000-000000000009}"
UNKNOWN = "{0A1B2C3D-0000-4000-8000-0000000000FF}"


def query_file(folder, name, guid, statements, db_type="999VKAPPS", parameters=""):
    """A query document with plain statements: [(name, sql)], and the Parameter
    elements given (their Count is counted)."""
    parts = []
    for i, statement in enumerate(statements, 1):
        # (name, sql) on the query's host database, or (name, sql, host) on another.
        sname, sql = statement[0], statement[1]
        host = statement[2] if len(statement) > 2 else db_type
        sql = sql.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        parts.append('    <Statement Sequence="%d" StatementName="%s" Description="" StatementType="Execute" '
                     'DBType="%s" GUID="{0A1B2C3D-0000-4000-9000-%012d}" FormatInEditor="Yes">%s</Statement>'
                     % (i, sname, host, abs(hash((guid, i))) % 10 ** 12, sql))
    text = ('<?xml version="1.0"?>\r\n<Query SQLName="%s" GUID="%s" Author="Tests" Version="1.00" '
            'EditDate="2024-06-01T09:00:00" DBType="%s" DBVersion="1.0" ApplicationVersion="1.2.1.0" '
            'QueryPublished="Yes" LicensedBy="" CertString="" PrintHeader="" PrintFooter="" '
            'RunPeriod="1899-12-30T00:00:00" CreateExportFile="false" Password="" IsTemplate="false" '
            'EmailBlocked="false" ClearWorksheets="false">\r\n  <Description>Test query</Description>\r\n'
            '  %s\r\n'
            '  <Statements Count="%d">\r\n%s\r\n  </Statements>\r\n  <Outputs Count="0"/>\r\n</Query>\r\n'
            % (name, guid, db_type,
               ('<Parameters Count="%d">%s</Parameters>' % (parameters.count("<Parameter "), parameters))
               if parameters else '<Parameters Count="0"/>',
               len(statements), "\r\n".join(parts)))
    path = os.path.join(folder, name + ".aql")
    with open(path, "w", newline="") as f:
        f.write(text)
    return path


class RunQueryOnSQLite(unittest.TestCase):
    def setUp(self):
        self.inst = Installation(client_key=None)
        self.inst.create_installation()
        files = tempfile.mkdtemp(dir=self.inst.root)
        self.files = files
        self.add_query(query_file(files, "Three statements", GOOD, [
            ("S1", "CREATE TABLE RUNLOG (STEP INTEGER)"),
            ("S2", "INSERT INTO RUNLOG (STEP) SELECT COUNT(*) FROM PATIENTS"),
            ("S3", "SELECT STEP FROM RUNLOG"),
        ]))
        self.add_query(query_file(files, "Broken second", BROKEN, [
            ("S1", "CREATE TABLE FIRSTRAN (A INTEGER)"),
            ("S2", "(SELECT 1 FROM T)"),
            ("S3", "CREATE TABLE THIRDRAN (A INTEGER)"),
        ]))
        self.add_query(query_file(files, "Variables", VARIABLES, [
            ("S1", "CREATE TABLE VARRUN AS SELECT PATIENTID FROM PATIENTS WHERE SURNAME $VSurname$"),
        ], parameters='<Parameter Sequence="1" ParamName="Surname" ParamType="Text" Value1="Smith" '
                      'Description="d" Comparator="=" Field2="" Published="Yes"/>'))
        self.add_query(query_file(files, "Functions", FUNCTIONS, [
            ("S1", "CREATE TABLE IDMAP (PATIENTID INTEGER, ENC VARCHAR(60), NUM INTEGER)"),
            ("S2", "INSERT INTO IDMAP (PATIENTID, ENC, NUM)\r\nSELECT PATIENTID, "
                   "$RJENCRYPTIDTOSTR(PATIENTID, ENC), $encryptid(PATIENTID, NUM) FROM PATIENTS"),
        ]))
        self.add_query(query_file(files, "Temporary table", TEMPTABLE, [
            ("S1", "CREATE TEMP TABLE TT (PATIENTID INTEGER, BAND INTEGER)"),
            ("S2", "INSERT INTO TT (PATIENTID, BAND)\r\nSELECT PATIENTID, PATIENTID % 5 FROM PATIENTS"),
            ("S3", "CREATE INDEX TTX ON TT (BAND)"),
            ("S4", "CREATE INDEX TTX2 ON TT (band)"),
            ("S5", "INSERT INTO RUNS (N) SELECT COUNT(*) FROM TT WHERE BAND = 0"),
        ]))
        self.add_query(query_file(files, "Populations", POPULATION, [
            ("P1", "CREATE POPULATION FOR SESSION CHOSEN (PATIENTID INTEGER)", "999VKSTRATUM"),
            ("P2", "INSERT INTO CHOSEN (PATIENTID) VALUES (7)", "999VKSTRATUM"),
            ("P3", "CREATE INDEX CHOSENX ON CHOSEN (PATIENTID)", "999VKSTRATUM"),
        ]))
        self.add_query(query_file(files, "Dialect", DIALECT, dialect_statements("RESULT"), parameters=SEX_PARAMETER))
        self.add_query(query_file(files, "Uses", USES, [
            ("U1", "USE POPULATION %s.CHOSEN (7:00:00, PICKED)" % POPULATION, "999VKSTRATUM"),
            ("U2", "INSERT INTO PICKS (PATIENTID) SELECT PATIENTID FROM PICKED", "999VKSTRATUM"),
        ]))
        self.add_query(query_file(files, "Move", MOVE, [
            ("M1", "CREATE TABLE MOVED (ID INTEGER, SEX CHAR(1))"),
            ("M2", "MOVEDATA(5, PATIENTID) FROM PATIENTS(PATIENTID, SEX) INTO MOVED(ID, SEX)"),
        ]))
        self.inst.register()
        self.bus, self.client = self.inst.login_demo()

    def test_movedata_moves_the_first_rows_in_order(self):
        self.assertTrue(self.run_query(MOVE))
        self.assertEqual(self.host("SELECT ID, SEX FROM MOVED ORDER BY ID"),
                         self.host("SELECT PATIENTID, SEX FROM PATIENTS ORDER BY PATIENTID LIMIT 5"))

    def tearDown(self):
        self.inst.close()

    def run_query(self, guid):
        return bool(self.client.call("RunQuery", guid, dbus.Array([], signature="s")))

    def test_a_query_in_the_dialect_gives_the_expected_rows(self):
        self.host("CREATE TABLE RESULT (PATIENTID INTEGER, BORN DATE, LATER DATE, SEEN DATE)")
        self.assertTrue(bool(self.client.call("RunQuery", DIALECT,
                                              dbus.Array(["Sex~Text~M~~d~=~~999VKAPPS"], signature="s"))))
        men = self.host("SELECT PATIENTID, DATEOFBIRTH FROM PATIENTS WHERE SEX = 'M' ORDER BY PATIENTID")
        rows = self.host("SELECT PATIENTID, BORN, LATER, SEEN FROM RESULT ORDER BY PATIENTID")
        self.assertEqual([(r[0], r[1]) for r in rows], men)
        today = time.strftime("%Y-%m-%d")
        for _, born, later, seen in rows:
            self.assertEqual(later, "%04d%s" % (int(born[:4]) + 1, born[4:]) if born[5:] != "02-29" else later)
            self.assertEqual(seen, today)
        self.assertEqual(self.suite("SELECT COUNT(*) FROM VKSQLTEMPTABLES"), [(0,)])

    def test_a_temporary_table_lives_for_its_run_only(self):
        self.host("CREATE TABLE RUNS (N INTEGER)")
        for _ in range(2):
            self.assertTrue(self.run_query(TEMPTABLE))
        self.assertEqual(self.host("SELECT N FROM RUNS"), [(50,), (50,)])
        self.assertEqual(self.suite("SELECT COUNT(*) FROM VKSQLTEMPTABLES"), [(0,)])
        tables = {r[0].upper() for r in self.host("SELECT name FROM sqlite_master WHERE type = 'table'")}
        self.assertFalse({t for t in tables if t == "TT" or t.startswith("VKTT")}, tables)

    def test_a_population_is_kept_and_used_by_another_query(self):
        self.suite("CREATE TABLE PICKS (PATIENTID INTEGER)")
        with self.assertRaises(dbus.exceptions.DBusException) as ctx:
            self.run_query(USES)
        self.assertIn("You must run the report Populations in category", ctx.exception.get_dbus_message())
        for _ in range(2):
            self.assertTrue(self.run_query(POPULATION))
        rows = self.suite("SELECT POPULATIONID, POPULATIONNAME, DELWITHSESSION FROM VKPOPULATIONS")
        self.assertEqual(len(rows), 1, rows)
        pid, name, session = rows[0]
        self.assertEqual((name, session), ("CHOSEN", "Y"))
        self.assertEqual(self.suite("SELECT PATIENTID FROM VKPOP%d" % pid), [(7,)], "a second run starts it empty")
        self.assertEqual(self.suite("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?",
                                    "VKPOP%d" % pid), [("IXP%d_0" % pid,)])
        self.assertTrue(self.run_query(USES))
        self.assertEqual(self.suite("SELECT PATIENTID FROM PICKS"), [(7,)])
        # dd:hh:mm: built three days ago it is young enough for 7:00:00, built
        # eight days ago it is not.
        self.suite("UPDATE VKPOPULATIONS SET CREATEDATE = datetime('now', 'localtime', '-3 days')")
        self.assertTrue(self.run_query(USES))
        self.suite("UPDATE VKPOPULATIONS SET CREATEDATE = datetime('now', 'localtime', '-8 days')")
        with self.assertRaises(dbus.exceptions.DBusException) as ctx:
            self.run_query(USES)
        self.assertIn("Population Populations.CHOSEN needs re-running", ctx.exception.get_dbus_message())

    def add_query(self, path):
        self.inst.add_query(path)

    def host(self, sql):
        with sqlite3.connect(self.inst.host_db) as db:
            return db.execute(sql).fetchall()

    def suite(self, sql, *args):
        db = sqlite3.connect(self.inst.suite_db)
        try:
            with db:
                return db.execute(sql, args).fetchall()
        finally:
            db.close()

    def sql_id(self, guid):
        return self.suite("SELECT SQLID FROM VKSQLFILES WHERE GUID = ?", guid)[0][0]

    def test_a_three_statement_query_runs_and_records_its_run_date(self):
        before = float(self.client.call("GetRunDate", GOOD))
        self.assertEqual(before, NO_DATE)
        started = time.time()
        self.assertTrue(bool(self.client.call("RunQuery", GOOD, dbus.Array([], signature="s"))))
        self.assertEqual(self.host("SELECT STEP FROM RUNLOG"), [(250,)])
        after = float(self.client.call("GetRunDate", GOOD))
        now = (started - time.mktime(time.strptime("1899-12-30", "%Y-%m-%d"))) / 86400.0
        self.assertAlmostEqual(after, now, delta=1.0)
        # The stored row has the run date and the time, and no lock is left.
        rundate, runtime = self.suite("SELECT RUNDATE, RUNTIME FROM VKSQLFILES WHERE GUID = ?", GOOD)[0]
        self.assertTrue(rundate)
        self.assertRegex(runtime, r"^\d{4}$")
        self.assertEqual(self.suite("SELECT COUNT(*) FROM VKSQLLOCKS"), [(0,)])

    def test_identifier_functions_number_each_patient_through_the_suite_lookup(self):
        self.assertTrue(bool(self.client.call("RunQuery", FUNCTIONS, dbus.Array([], signature="s"))))
        rows = self.host("SELECT PATIENTID, ENC, NUM FROM IDMAP")
        self.assertEqual(len(rows), 250)
        self.assertEqual(len({r[1] for r in rows}), 250)
        self.assertTrue(all(len(r[1]) == 24 for r in rows))
        self.assertEqual(len({r[2] for r in rows}), 250)
        # The suite database's lookup holds each encrypted identifier of the
        # query's key set ("Vantor Zuderid", number 1) with the number it gave.
        lookup = dict(self.suite("SELECT ENCRYPTSTR, ENCRYPTID FROM VKENCRYPTIDS WHERE LICENSEID = 1"))
        self.assertEqual(len(lookup), 250)
        self.assertEqual({r[2] for r in rows}, set(lookup.values()))
        for _, enc, num in rows:
            self.assertEqual(lookup[enc], num)
        # A second run keeps every number.
        self.host("DROP TABLE IDMAP")
        self.assertTrue(bool(self.client.call("RunQuery", FUNCTIONS, dbus.Array([], signature="s"))))
        self.assertEqual(sorted(self.host("SELECT PATIENTID, ENC, NUM FROM IDMAP")), sorted(rows))
        self.assertEqual(self.suite("SELECT COUNT(*) FROM VKENCRYPTIDS"), [(250,)])

    def test_the_first_failure_ends_the_run_with_its_message(self):
        with self.assertRaises(dbus.exceptions.DBusException) as ctx:
            self.client.call("RunQuery", BROKEN, dbus.Array([], signature="s"))
        self.assertEqual(ctx.exception.get_dbus_name(), FAILED)
        self.assertEqual(ctx.exception.get_dbus_message(),
                         "Error Running S2\r\nInvalid statement syntax. Stratum is unable to derive the statement "
                         "type\r\nSQL:\r\n(SELECT 1 FROM T)\r\n")
        tables = {r[0] for r in self.host("SELECT name FROM sqlite_master WHERE type = 'table'")}
        self.assertIn("FIRSTRAN", tables)
        self.assertNotIn("THIRDRAN", tables)
        self.assertEqual(self.suite("SELECT COUNT(*) FROM VKSQLLOCKS"), [(0,)])
        self.assertEqual(float(self.client.call("GetRunDate", BROKEN)), NO_DATE)

    def test_the_callers_variables_are_checked_before_anything_runs(self):
        def tables():
            return {r[0] for r in self.host("SELECT name FROM sqlite_master WHERE type = 'table'")}

        refused = [
            ("Surname~Text~Smith~~d~= 1; DROP TABLE PATIENTS; --~~999VKAPPS", "Comparator is not a comparison operator"),
            ("Surname~Text~Smith~~d~=~x) OR (1=1~999VKAPPS", "Field2 is not a column name"),
            ("Surname~SQL Statement~select 1~~d~IN~~999VKAPPS", "ParamType may not make the parameter an SQL Statement"),
        ]
        for variable, why in refused:
            with self.subTest(variable=variable):
                with self.assertRaises(dbus.exceptions.DBusException) as ctx:
                    self.client.call("RunQuery", VARIABLES, dbus.Array([variable], signature="s"))
                self.assertEqual(ctx.exception.get_dbus_message(), "Variable for parameter Surname: " + why)
                self.assertIn("PATIENTS", tables())
                self.assertNotIn("VARRUN", tables())
                self.assertEqual(self.suite("SELECT COUNT(*) FROM VKSQLLOCKS"), [(0,)])
        # Seven fields once the empty last one is dropped: ignored, the run goes on.
        self.assertTrue(bool(self.client.call("RunQuery", VARIABLES,
                                              dbus.Array(["Surname~Text~x~~d~= 1; DROP~~"], signature="s"))))
        # The stored value and comparator: SURNAME = 'Smith'.
        self.assertEqual(self.host("SELECT COUNT(*) FROM VARRUN"),
                         self.host("SELECT COUNT(*) FROM PATIENTS WHERE SURNAME = 'Smith'"))
        self.host("DROP TABLE VARRUN")
        # A sound variable is applied to the statement that uses the parameter,
        # and the query keeps the value it ran with.
        self.assertTrue(bool(self.client.call("RunQuery", VARIABLES,
                                              dbus.Array(["Surname~Text~J%~~d~LIKE~~999VKAPPS"], signature="s"))))
        chosen = self.host("SELECT COUNT(*) FROM VARRUN")[0][0]
        self.assertEqual(chosen, self.host("SELECT COUNT(*) FROM PATIENTS WHERE SURNAME LIKE 'J%'")[0][0])
        self.assertGreater(chosen, 0)
        documents = []
        for folder, _, names in os.walk(self.inst.root):
            if "Variables.aql" in names and folder != self.files:  # not the file it was added from
                with open(os.path.join(folder, "Variables.aql"), encoding="utf-8") as f:
                    documents.append(f.read())
        self.assertEqual(len(documents), 1)
        self.assertIn('ParamName="Surname"', documents[0])
        self.assertIn('Comparator="LIKE"', documents[0])
        self.assertIn('Value1="J%"', documents[0])

    def test_a_query_locked_by_another_user_runs_and_ends_unlocked(self):
        self.suite("INSERT INTO VKSQLLOCKS (SQLID, USERID, LOCKDATE, LOCKTIME) VALUES (?, 77, '2024-01-31', '0930')",
                   self.sql_id(GOOD))
        self.assertTrue(bool(self.client.call("RunQuery", GOOD, dbus.Array([], signature="s"))))
        self.assertEqual(self.suite("SELECT COUNT(*) FROM VKSQLLOCKS"), [(0,)])

    def test_unknown_and_malformed_guids(self):
        for guid, text in ((UNKNOWN, "Query not found for GUID:" + UNKNOWN),
                           ("not-a-guid", "'not-a-guid' is not a valid GUID value")):
            with self.assertRaises(dbus.exceptions.DBusException) as ctx:
                self.client.call("RunQuery", guid, dbus.Array([], signature="s"))
            self.assertEqual(ctx.exception.get_dbus_name(), FAILED)
            self.assertEqual(ctx.exception.get_dbus_message(), text)

    def test_the_service_answers_while_a_query_runs(self):
        # A statement that keeps the session worker busy for a while.
        slow = query_file(tempfile.mkdtemp(dir=self.inst.root), "Slow", "{0A1B2C3D-0000-4000-8000-000000000003}", [
            ("Slow", "INSERT INTO SLOWRESULT WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N "
                     "WHERE I < 8000000) SELECT SUM(I) FROM N"),
        ])
        self.host("CREATE TABLE SLOWRESULT (TOTAL INTEGER)")
        self.add_query(slow)
        runner = Client(self.inst)
        done = {}

        def run():
            try:
                done["value"] = bool(runner.call("RunQuery", "{0A1B2C3D-0000-4000-8000-000000000003}",
                                                 dbus.Array([], signature="s")))
            except dbus.exceptions.DBusException as e:
                done["error"] = e.get_dbus_message()

        t = threading.Thread(target=run)
        t.start()
        time.sleep(0.2)
        other = Client(self.inst)
        started = time.monotonic()
        self.assertTrue(bool(other.get("LoggedIn")))
        level = int(other.get("LoggingLevel"))
        answered = time.monotonic() - started
        still_running = t.is_alive()
        t.join(120)
        self.assertIn("value", done, done.get("error"))
        self.assertEqual(self.host("SELECT COUNT(*) FROM SLOWRESULT"), [(1,)])
        self.assertGreaterEqual(level, 0)
        self.assertTrue(still_running, "the query was over before the other calls were made")
        self.assertLess(answered, 1.0, "LoggedIn and LoggingLevel waited for the running query")


if __name__ == "__main__":
    unittest.main()


@unittest.skipUnless(os.environ.get("STRATUM_PG_PORT"), "needs the test PostgreSQL server (scripts/pg-server)")
class RunQueryOnPostgreSQL(unittest.TestCase):
    """The same runs on a PostgreSQL host database reached through ODBC."""

    def setUp(self):
        env = os.environ
        self.pg = dict(host=env.get("STRATUM_PG_HOST", "127.0.0.1"), port=env["STRATUM_PG_PORT"],
                       user=env["STRATUM_PG_USER"], password=env["STRATUM_PG_PASSWORD"], db=env["STRATUM_PG_DB"])
        # A database of this test's own: every login cleans up left-over VKTT
        # tables on its host databases, and other test processes share the server.
        scratch = "stratum_bus_%d" % os.getpid()
        self.psql("DROP DATABASE IF EXISTS %s" % scratch)
        self.psql("CREATE DATABASE %s" % scratch)
        self.pg["db"] = scratch
        self.addCleanup(self.drop_scratch, scratch)
        self.table = "runlog_%d" % os.getpid()
        self.inst = Installation(client_key=None).create_with_postgres_host(self.pg)
        files = tempfile.mkdtemp(dir=self.inst.root)
        for path in (
            query_file(files, "PG three", GOOD, [
                ("S1", "CREATE TABLE %s (step integer, made date)" % self.table),
                ("S2", "INSERT INTO %s (step, made) VALUES (1, '31/01/2024')" % self.table),
                ("S3", "SELECT step FROM %s" % self.table),
            ], db_type="999PGHOST"),
            query_file(files, "PG temporary", TEMPTABLE, [
                ("S1", "CREATE TEMP TABLE TT (step integer, band integer)"),
                ("S2", "INSERT INTO TT (step, band)\r\nSELECT g, g % 5 FROM generate_series(1, 40) g"),
                ("S3", "CREATE INDEX TTX ON TT (band)"),
                ("S4", "CREATE INDEX TTX2 ON TT (BAND)"),
                ("S5", "INSERT INTO %s (step) SELECT COUNT(*) FROM TT WHERE band = 0" % self.table),
            ], db_type="999PGHOST"),
            query_file(files, "PG dialect", DIALECT, dialect_statements("pgresult"), db_type="999PGHOST",
                       parameters=SEX_PARAMETER),
            query_file(files, "PG broken", BROKEN, [
                ("S1", "INSERT INTO %s (step) VALUES (2)" % self.table),
                ("S2", "(SELECT 1 FROM T)"),
                ("S3", "INSERT INTO %s (step) VALUES (3)" % self.table),
            ], db_type="999PGHOST"),
        ):
            self.inst.add_query(path)
        self.inst.register()
        self.bus, self.client = self.inst.login_demo()

    def tearDown(self):
        self.inst.close()

    def drop_scratch(self, name):
        self.psql("DROP DATABASE IF EXISTS %s" % name, db=os.environ["STRATUM_PG_DB"])

    def relogin(self):
        """The next session: the runner process ends with its last client and
        the bus starts a new one for the next."""
        pid = self.inst.runner_pid(self.bus)
        self.client.call("Logout")
        self.client.release()
        self.assertTrue(wait_gone(pid), "the runner did not end with its last client")
        self.client = Client(self.inst, self.bus)
        msg, _, ok = self.client.call("Login", "Demo", self.inst.client_key)
        self.assertTrue(bool(ok), str(msg))

    def test_tables_earlier_sessions_left_are_dropped_at_login(self):
        today = time.strftime("%Y-%m-%d")
        self.psql("CREATE TABLE vktt987654 (a integer)")  # a crashed session's, never registered
        self.psql("CREATE TABLE vktt987655 (a integer)")  # a live session's, registered today
        self.psql("CREATE TABLE vkttnot (a integer)")      # not a name the runner makes
        with sqlite3.connect(self.inst.suite_db) as db:
            db.execute("INSERT INTO VKSQLTEMPTABLES VALUES ('VKTT987655', '{G}', ?, '999PGHOST')", (today,))
            db.execute("INSERT INTO VKSQLTEMPTABLES VALUES ('VKTT1; DROP TABLE %s', '{G}', '2001-01-01', "
                       "'999PGHOST')" % self.table)
        self.psql("CREATE TABLE %s (step integer, made date)" % self.table)
        self.relogin()

        def exists(name):
            return self.psql("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = '%s'" % name) == "1"
        self.assertFalse(exists("vktt987654"))
        self.assertTrue(exists("vktt987655"))
        self.assertTrue(exists("vkttnot"))
        self.assertTrue(exists(self.table), "a registered name of another shape never becomes SQL")

    def psql(self, sql, db=None):
        r = subprocess.run(["psql", "-h", self.pg["host"], "-p", self.pg["port"], "-U", self.pg["user"], "-d",
                            db or self.pg["db"], "-At", "-c", sql], env=dict(os.environ, PGPASSWORD=self.pg["password"]),
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()

    def test_a_temporary_table_lives_for_its_run_only_on_postgresql(self):
        self.psql("CREATE TABLE %s (step integer, made date)" % self.table)
        for _ in range(2):
            self.assertTrue(bool(self.client.call("RunQuery", TEMPTABLE, dbus.Array([], signature="s"))))
        self.assertEqual(self.psql("SELECT string_agg(step::text, ',') FROM %s" % self.table), "8,8")
        with sqlite3.connect(self.inst.suite_db) as db:
            self.assertEqual(db.execute("SELECT COUNT(*) FROM VKSQLTEMPTABLES").fetchall(), [(0,)])
            numbers = db.execute("SELECT LASTNO FROM TTNUMBER_GEN").fetchall()[0][0]
        self.assertEqual(numbers, 2, "each run made its own table")
        for n in (1, 2):
            self.assertEqual(self.psql("SELECT COUNT(*) FROM information_schema.tables WHERE lower(table_name) = "
                                       "'vktt%d'" % n), "0")

    def test_a_query_in_the_dialect_gives_the_expected_rows_on_postgresql(self):
        self.psql("CREATE TABLE patients (patientid integer, sex char(1), dateofbirth date)")
        self.psql("INSERT INTO patients VALUES (1, 'M', '1950-03-01'), (2, 'F', '1960-07-15'), "
                  "(3, 'M', '1999-12-31'), (4, 'M', NULL)")
        self.psql("CREATE TABLE pgresult (patientid integer, born date, later date, seen date)")
        self.assertTrue(bool(self.client.call("RunQuery", DIALECT,
                                              dbus.Array(["Sex~Text~M~~d~=~~999PGHOST"], signature="s"))))
        today = time.strftime("%Y-%m-%d")
        self.assertEqual(self.psql("SELECT string_agg(patientid || ' ' || coalesce(born::text, '-') || ' ' || "
                                   "coalesce(later::text, '-') || ' ' || seen, ',' ORDER BY patientid) "
                                   "FROM pgresult"),
                         "1 1950-03-01 1951-03-01 %s,3 1999-12-31 2000-12-31 %s,4 - - %s" % (today, today, today))
        self.assertEqual(self.psql("SELECT COUNT(*) FROM information_schema.tables WHERE table_name LIKE 'vktt%'"),
                         "0")

    def test_runs_and_failures_on_postgresql(self):
        self.assertTrue(bool(self.client.call("RunQuery", GOOD, dbus.Array([], signature="s"))))
        # The date literal became the host database's own form: 31 January, not 1 March.
        self.assertEqual(self.psql("SELECT step || ' ' || made FROM %s" % self.table), "1 2024-01-31")
        self.assertNotEqual(float(self.client.call("GetRunDate", GOOD)), NO_DATE)
        with self.assertRaises(dbus.exceptions.DBusException) as ctx:
            self.client.call("RunQuery", BROKEN, dbus.Array([], signature="s"))
        self.assertEqual(ctx.exception.get_dbus_message(),
                         "Error Running S2\r\nInvalid statement syntax. Stratum is unable to derive the statement "
                         "type\r\nSQL:\r\n(SELECT 1 FROM T)\r\n")
        self.assertEqual(self.psql("SELECT string_agg(step::text, ',' ORDER BY step) FROM %s" % self.table), "1,2")
