"""A host database of interface kind 3 through the bus: the installation's
third host database is reached through the project's reference data service
library (built with the runner) on the test PostgreSQL server. A query opens a
data set whose $-functions the library computes, pumps the rows into the SQLite
host database, and hands a Get External Data request to the library, which
completes it on its second status poll; meanwhile LoggedIn and LoggingLevel
answer. Every result is read back by the engines' own clients (psql, sqlite3)
or from the files the run wrote."""
import os
import shutil
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
from xml.etree import ElementTree

import dbus

from busfixture import Client, Installation

ITEMS = "{0A1B2C3D-0000-4000-8000-0000000000D1}"
EXTERNAL = "{0A1B2C3D-0000-4000-8000-0000000000D2}"
POLL_MS = 1500  # two polls keep the external request running for about three seconds

DOCUMENT = """<?xml version="1.0"?>
<Query SQLName="%(name)s" GUID="%(guid)s" Author="Tests" Version="1.00" EditDate="2024-06-01T09:00:00" DBType="999DSHOST" DBVersion="1.0" ApplicationVersion="1.2.1.0" QueryPublished="Yes" LicensedBy="" CertString="" PrintHeader="" PrintFooter="" RunPeriod="1899-12-30T00:00:00" CreateExportFile="true" Password="" IsTemplate="false" EmailBlocked="false" ClearWorksheets="false">
  <Description>Data service test query</Description>
  <Parameters Count="0"/>
  <Statements Count="%(count)d">
%(statements)s
  </Statements>
  <Outputs Count="%(outputs)d">%(output)s</Outputs>
</Query>
"""

STATEMENT = ('    <Statement Sequence="%d" StatementName="%s" Description="" StatementType="%s" DBType="%s" '
             'GUID="{0A1B2C3D-0000-4000-9000-0000000000%02X}" FormatInEditor="Yes">%s</Statement>')


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def document(name, guid, statements, output=""):
    """statements: (name, type, host, text)."""
    parts = [STATEMENT % (i, n, t, h, i + (0x20 if guid == EXTERNAL else 0), escape(sql))
             for i, (n, t, h, sql) in enumerate(statements, 1)]
    return DOCUMENT % {"name": name, "guid": guid, "count": len(statements), "statements": "\n".join(parts),
                       "outputs": 1 if output else 0,
                       "output": ('\n    <Output Sequence="1" OutputName="Out" Description="" OutputType="DataExport">'
                                  '%s</Output>\n  ' % output) if output else ""}


@unittest.skipUnless(os.environ.get("STRATUM_PG_PORT"), "needs the test PostgreSQL server (scripts/pg-server)")
class DataServiceHostDatabase(unittest.TestCase):
    def setUp(self):
        env = os.environ
        self.pg = dict(host=env.get("STRATUM_PG_HOST", "127.0.0.1"), port=env["STRATUM_PG_PORT"],
                       user=env["STRATUM_PG_USER"], password=env["STRATUM_PG_PASSWORD"], db=env["STRATUM_PG_DB"])
        scratch = "stratum_ds_%d" % os.getpid()
        self.psql("DROP DATABASE IF EXISTS %s" % scratch)
        self.psql("CREATE DATABASE %s" % scratch)
        self.addCleanup(self.psql, "DROP DATABASE IF EXISTS %s" % scratch, env["STRATUM_PG_DB"])
        self.pg["db"] = scratch

        self.inst = Installation(client_key=None)
        self.addCleanup(self.inst.close)
        self.inst.create_installation()
        self.add_data_service_host()
        files = tempfile.mkdtemp(dir=self.inst.root)
        self.add_query(files, "Items", ITEMS, [
            ("Make", "Execute", "999DSHOST", "CREATE TABLE dsitems (id integer, born date, codes varchar(20))"),
            ("Fill", "Execute", "999DSHOST", "INSERT INTO dsitems VALUES (1, '2000-03-01', '10|20'), "
                                             "(2, '2024-01-29', '7'), (3, NULL, NULL)"),
            ("Items", "DataSet", "999DSHOST",
             "SELECT ID, BORN, CODES, $FORMATDATE(BORN, BORNTEXT, dd/mm/yyyy), "
             "$GETSUBFIELD(CODES, PART2, 2, '|', INTEGER, 0) FROM dsitems ORDER BY ID"),
            ("Copy table", "Execute", "999VKAPPS", "CREATE TABLE DSCOPY (ID INTEGER, BORN DATE, CODES VARCHAR(20))"),
            ("Copy", "Execute", "999VKAPPS", "MOVEDATA FROM 999DSHOST.dsitems INTO DSCOPY"),
        ], '<OutputDataExport StatementName="Items" ExportType="XML"/>')
        # The reference library fetches the tables a request's COPY elements name.
        self.add_query(files, "External", EXTERNAL, [
            ("Target", "Execute", "999DSHOST", "CREATE TABLE dsextra (id integer, label varchar(20))"),
            ("Source", "Execute", "999DSHOST", "CREATE TABLE dssource (id integer, label varchar(20))"),
            ("Fill", "Execute", "999DSHOST", "INSERT INTO dssource VALUES (1, 'fetched'), (2, 'a & b')"),
            ("Fetch", "Execute", "999DSHOST",
             '<EXTERNALDATA GUID="{0A1B2C3D-0000-4000-8000-0000000000E1}" ID="extra">'
             '<COPY FROM="dssource" TO="dsextra"/><PARAMETERS></PARAMETERS></EXTERNALDATA>'),
        ])
        self.inst.register()
        self.bus, self.client = self.inst.login_demo()

    def add_data_service_host(self):
        """The library, copied where only its owner can write (the runner refuses
        anything else), named in the runner's settings; and a third host database
        of interface kind 3 whose remote URL is the scratch database."""
        built = os.path.join(os.environ["STRATUM_BINARY_DIR"], "services", "qvnservice_pg", "libqvnservice_pg.so")
        self.assertTrue(os.path.exists(built), built)
        folder = os.path.join(self.inst.root, "dataservice")
        os.makedirs(folder, mode=0o755)
        os.chmod(folder, 0o755)
        library = os.path.join(folder, "libQVNServiceIF.so")
        shutil.copyfile(built, library)
        os.chmod(library, 0o644)
        with open(os.path.join(self.inst.home, "RunnerSettings.ini"), "a") as f:
            f.write("\n[DataService]\nLibrary=%s\nPollMilliseconds=%d\n" % (library, POLL_MS))
        quote = lambda s: urllib.parse.quote(s, safe="")
        url = "postgresql://%s:%s@%s:%s/%s" % (quote(self.pg["user"]), quote(self.pg["password"]), self.pg["host"],
                                               self.pg["port"], self.pg["db"])
        with open(self.inst.settings_file, "a") as f:
            f.write("\n[HostDB2]\nInterface=3\nIntDBType=7\nDateFormat=4\nDBName=Data service practice\n"
                    "DBStorageName=999DSHOST\nRemoteURL=%s\nDataName=%s\n" % (url, self.pg["db"]))
        with open(self.inst.settings_file) as f:
            text = f.read().replace("DBCount=2", "DBCount=3")
        with open(self.inst.settings_file, "w") as f:
            f.write(text)

    def add_query(self, folder, name, guid, statements, output=""):
        path = os.path.join(folder, name + ".aql")
        with open(path, "w", newline="") as f:
            f.write(document(name, guid, statements, output))
        self.inst.add_query(path)

    def psql(self, sql, db=None):
        r = subprocess.run(["psql", "-X", "-h", self.pg["host"], "-p", self.pg["port"], "-U", self.pg["user"], "-d",
                            db or self.pg["db"], "-At", "-F", "|", "-c", sql],
                           env=dict(os.environ, PGPASSWORD=self.pg["password"]),
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def host(self, sql):
        db = sqlite3.connect(self.inst.host_db)
        try:
            return db.execute(sql).fetchall()
        finally:
            db.close()

    def run_query(self, guid, client=None):
        return bool((client or self.client).call("RunQuery", guid, dbus.Array([], signature="s")))

    def test_a_data_set_with_functions_and_a_pump_into_sqlite(self):
        self.assertTrue(self.run_query(ITEMS))
        self.assertEqual(self.psql("SELECT id, born, codes FROM dsitems ORDER BY id").splitlines(),
                         ["1|2000-03-01|10|20", "2|2024-01-29|7", "3||"])

        # The data set the library delivered, with the functions it computed,
        # as the run's result file holds it.
        def local(tag):
            return tag.rsplit("}", 1)[-1]

        result = ElementTree.parse(str(self.client.call("GetDataset", ITEMS))).getroot()
        statements = [e for e in result.iter() if local(e.tag) == "StatementResult"]
        self.assertEqual([s.get("StatementName") for s in statements], ["Items"])
        rows = [e for e in statements[0].iter() if local(e.tag) == "ROW"]
        fields = [[(f.get("FieldName"), f.get("Data")) for f in row.iter() if local(f.tag) == "FIELD"] for row in rows]
        self.assertEqual(len(fields), 3, ElementTree.tostring(statements[0])[:2000])
        values = [{(n or "").upper(): d for n, d in row} for row in fields]
        self.assertEqual([(v.get("ID"), v.get("BORNTEXT"), v.get("PART2")) for v in values],
                         [("1", "01/03/2000", "20"), ("2", "29/01/2024", None), ("3", None, None)])

        # MOVEDATA from the data service into the SQLite host database, read by sqlite3.
        self.assertEqual(self.host("SELECT ID, BORN, CODES FROM DSCOPY ORDER BY ID"),
                         [(1, "2000-03-01", "10|20"), (2, "2024-01-29", "7"), (3, None, None)])

    def test_an_external_data_request_is_completed_by_the_library_while_the_service_answers(self):
        runner = Client(self.inst)
        self.assertTrue(bool(runner.call("Login", "Demo", self.inst.client_key)[2]))
        done = {}

        def run():
            try:
                done["value"] = self.run_query(EXTERNAL, runner)
            except dbus.exceptions.DBusException as e:
                done["error"] = e.get_dbus_message()

        t = threading.Thread(target=run)
        t.start()
        time.sleep(0.5)
        other = Client(self.inst)
        started = time.monotonic()
        logged_in = bool(other.get("LoggedIn"))
        level = int(other.get("LoggingLevel"))
        answered = time.monotonic() - started
        still_running = t.is_alive()
        t.join(120)
        self.assertIn("value", done, done.get("error"))
        self.assertTrue(done["value"])
        self.assertTrue(still_running, "the request was over before the other calls were made")
        self.assertTrue(logged_in)
        self.assertGreaterEqual(level, 0)
        self.assertLess(answered, 1.0, "LoggedIn and LoggingLevel waited for the running request")
        # The library fetched the request's data set when it completed it.
        self.assertEqual(self.psql("SELECT id, label FROM dsextra ORDER BY id").splitlines(),
                         ["1|fetched", "2|a & b"])


if __name__ == "__main__":
    unittest.main()
