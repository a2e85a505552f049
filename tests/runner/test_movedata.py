"""MOVEDATA through the bus between the SQLite host database and a PostgreSQL one:
rows go from SQLite into PostgreSQL and back again, and both copies hold the
same rows as the original, read by each engine's own client."""
import hashlib
import os
import sqlite3
import subprocess
import tempfile
import unittest

import dbus

from busfixture import Installation
from test_run_query import query_file

TO_PG = "{0A1B2C3D-0000-4000-8000-0000000000A1}"
BACK = "{0A1B2C3D-0000-4000-8000-0000000000A2}"
ROWS = 1234  # more than two of the pump's commit batches

# Texts that need escaping on some path: tab, line breaks, backslashes, quotes,
# a text that reads like COPY's null marker, unicode, an empty text.
TEXTS = ["plain", "tab\there", "line\nbreak\r\nend", "back\\slash \\N", "it's \"quoted\"",
         "Zo\u00eb \u65e5\u672c \U0001F600", ""]


def source_rows():
    rows = []
    for i in range(1, ROWS + 1):
        text = None if i % 11 == 0 else "%s %d" % (TEXTS[i % len(TEXTS)], i) if i % 7 else TEXTS[i % len(TEXTS)]
        score = None if i % 13 == 0 else i / 8.0 - 50
        born = None if i % 17 == 0 else "%04d-%02d-%02d" % (1930 + i % 90, 1 + i % 12, 1 + i % 28)
        rows.append((i, text, score, born))
    return rows


def checksum(rows):
    digest = hashlib.sha256()
    for row in sorted(rows):
        digest.update(repr(tuple(row)).encode("utf-8"))
    return digest.hexdigest()


@unittest.skipUnless(os.environ.get("STRATUM_PG_PORT"), "needs the test PostgreSQL server (scripts/pg-server)")
class MoveDataBetweenSQLiteAndPostgreSQL(unittest.TestCase):
    def setUp(self):
        env = os.environ
        self.pg = dict(host=env.get("STRATUM_PG_HOST", "127.0.0.1"), port=env["STRATUM_PG_PORT"],
                       user=env["STRATUM_PG_USER"], password=env["STRATUM_PG_PASSWORD"], db=env["STRATUM_PG_DB"])
        scratch = "stratum_move_%d" % os.getpid()
        self.psql("DROP DATABASE IF EXISTS %s" % scratch)
        self.psql("CREATE DATABASE %s" % scratch)
        self.pg["db"] = scratch
        self.addCleanup(self.psql, "DROP DATABASE IF EXISTS %s" % scratch, os.environ["STRATUM_PG_DB"])
        self.inst = Installation(client_key=None).create_with_postgres_host(self.pg)
        self.addCleanup(self.inst.close)
        with sqlite3.connect(self.inst.host_db) as db:
            db.execute("CREATE TABLE MOVESRC (ID INTEGER, TXT VARCHAR(80), SCORE DOUBLE PRECISION, BORN DATE)")
            db.executemany("INSERT INTO MOVESRC VALUES (?, ?, ?, ?)", source_rows())
        files = tempfile.mkdtemp(dir=self.inst.root)
        for path in (
            query_file(files, "To PostgreSQL", TO_PG, [
                ("S1", "CREATE TABLE moved (id integer, txt varchar(80), score double precision, born date)"),
                ("S2", "MOVEDATA(0) FROM 999VKAPPS.MOVESRC(ID, TXT, SCORE, BORN) INTO moved(id, txt, score, born)"),
            ], db_type="999PGHOST"),
            query_file(files, "Back to SQLite", BACK, [
                ("S1", "CREATE TABLE MOVEDBACK (ID INTEGER, TXT VARCHAR(80), SCORE DOUBLE PRECISION, BORN DATE)"),
                ("S2", "MOVEDATA FROM 999PGHOST.moved INTO MOVEDBACK"),
            ]),
        ):
            self.inst.add_query(path)
        self.inst.register()
        self.bus, self.client = self.inst.login_demo()

    def psql(self, sql, db=None):
        r = subprocess.run(["psql", "-X", "-h", self.pg["host"], "-p", self.pg["port"], "-U", self.pg["user"], "-d",
                            db or self.pg["db"], "-At", "-c", sql],
                           env=dict(os.environ, PGPASSWORD=self.pg["password"]),
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def pg_rows(self):
        """The PostgreSQL copy as rows of Python values, read by psql as CSV."""
        import csv
        import io
        r = subprocess.run(["psql", "-X", "-h", self.pg["host"], "-p", self.pg["port"], "-U", self.pg["user"], "-d",
                            self.pg["db"], "-c",
                            "\\copy (select id, txt, score, born, txt is null from moved) to stdout csv"],
                           env=dict(os.environ, PGPASSWORD=self.pg["password"]),
                           capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = []
        # Read as bytes: text mode would turn the CR LF inside a value into LF.
        for id_, txt, score, born, txt_null in csv.reader(io.StringIO(r.stdout.decode("utf-8"), newline="")):
            rows.append((int(id_), None if txt_null == "t" else txt, float(score) if score else None, born or None))
        return rows

    def run_query(self, guid):
        return bool(self.client.call("RunQuery", guid, dbus.Array([], signature="s")))

    def test_rows_go_to_postgresql_and_back_unchanged(self):
        original = source_rows()
        self.assertTrue(self.run_query(TO_PG))
        in_pg = self.pg_rows()
        self.assertEqual(len(in_pg), ROWS)
        self.assertEqual(sorted(in_pg), sorted(original))
        self.assertEqual(checksum(in_pg), checksum(original))

        self.assertTrue(self.run_query(BACK))
        with sqlite3.connect(self.inst.host_db) as db:
            back = db.execute("SELECT ID, TXT, SCORE, BORN FROM MOVEDBACK").fetchall()
        self.assertEqual(len(back), ROWS)
        self.assertEqual(sorted(back), sorted(original))
        self.assertEqual(checksum(back), checksum(in_pg))


if __name__ == "__main__":
    unittest.main()
