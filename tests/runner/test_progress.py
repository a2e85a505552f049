"""The progress of a run on the bus: the signals of QVNRunner.IlibQVNRunnerEvents
that the runner object sends while its client's RunQuery runs, checked against
the demo installation's sample queries and the practice database; and the
client's progress bar, read from a real terminal (a tmux pane)."""
import os
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest

import dbus

from busfixture import Client, Installation

try:
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib
except ImportError:
    GLib = None

EVENTS_IF = "QVNRunner.IlibQVNRunnerEvents"
# The demo installation's sample queries (tools/samples).
REGISTER = "{7C2E4A9D-3B15-4E8F-A6C1-5D0B9E2F7A13}"
SUMMARY = "{5A3C9E1B-7D24-4F6A-9B8E-2C1D0F3A4B57}"
SLOW = "{0A1B2C3D-0000-4000-8000-0000000000C1}"
MISSING = "{0A1B2C3D-0000-4000-8000-0000000000C9}"
CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "qvnclient.py")

SLOW_DOCUMENT = """<?xml version="1.0"?>
<Query SQLName="Slow count" GUID="%s" Author="Tests" Version="1.00" EditDate="2024-06-01T09:00:00" DBType="999VKAPPS" DBVersion="1.0" ApplicationVersion="1.2.1.0" QueryPublished="Yes" LicensedBy="" CertString="" PrintHeader="" PrintFooter="" RunPeriod="1899-12-30T00:00:00" CreateExportFile="false" Password="" IsTemplate="false" EmailBlocked="false" ClearWorksheets="false">
  <Description>Keeps the engine busy for a few seconds</Description>
  <Parameters Count="0"/>
  <Statements Count="3">
    <Statement Sequence="1" StatementName="Start afresh" Description="" StatementType="Execute" DBType="999VKAPPS" GUID="{0A1B2C3D-0000-4000-9000-0000000000D1}" FormatInEditor="Yes">DELETE FROM SLOWCOUNT</Statement>
    <Statement Sequence="2" StatementName="Count the cube" Description="" StatementType="Execute" DBType="999VKAPPS" GUID="{0A1B2C3D-0000-4000-9000-0000000000D2}" FormatInEditor="Yes">INSERT INTO SLOWCOUNT (N) SELECT COUNT(*) FROM NUMS A, NUMS B, NUMS C</Statement>
    <Statement Sequence="3" StatementName="Read it" Description="" StatementType="DataSet" DBType="999VKAPPS" GUID="{0A1B2C3D-0000-4000-9000-0000000000D3}" FormatInEditor="Yes">SELECT N FROM SLOWCOUNT</Statement>
  </Statements>
  <Outputs Count="0"/>
</Query>
"""


@unittest.skipUnless(GLib, "receiving signals needs the GLib main loop (Debian package python3-gi)")
class ProgressSignals(unittest.TestCase):
    def setUp(self):
        self.inst = Installation(client_key=None)
        self.inst.create_installation()
        self.inst.register()
        self.inst.start_bus()
        # The signals are dispatched by the GLib loop of this connection.
        self.bus = dbus.bus.BusConnection(self.inst.address, mainloop=DBusGMainLoop())
        self.client = Client(self.inst, self.bus)
        msg, _, ok = self.client.call("Login", "Demo", self.inst.client_key)
        self.assertTrue(bool(ok), str(msg))

    def tearDown(self):
        self.inst.close()

    def host(self, sql):
        db = sqlite3.connect(self.inst.host_db)
        try:
            with db:
                return db.execute(sql).fetchall()
        finally:
            db.close()

    def run_and_listen(self, guid, path=None):
        """RunQuery on the client's object; the signals sent from the object
        at path (the client's own by default) while it ran, and the reply or
        the error."""
        received = []
        match = self.bus.add_signal_receiver(
            lambda *args, member=None: received.append((member, tuple(args))),
            dbus_interface=EVENTS_IF, path=path or self.client.path, member_keyword="member")
        loop = GLib.MainLoop()
        outcome = {}

        def done(key):
            def handler(value):
                outcome[key] = value
                loop.quit()
            return handler

        self.client.obj.RunQuery(guid, dbus.Array([], signature="s"), dbus_interface="QVNRunner.QVNRunnerLib",
                                 timeout=60, reply_handler=done("value"), error_handler=done("error"))
        guard = GLib.timeout_add_seconds(60, loop.quit)
        loop.run()
        GLib.source_remove(guard)
        match.remove()
        self.assertTrue(outcome, "RunQuery was not answered")
        return received, outcome

    def check_run(self, received, guid, name, statements, outputs):
        """statements: (name, kind, rows); outputs: (name, path). A DataSet's
        rows are -1: the run opens it for the outputs and counts nothing."""
        members = [m for m, _ in received]
        self.assertEqual(members[0], "QueryStarted")
        self.assertEqual(members[-1], "QueryFinished")
        self.assertEqual(received[0][1], (guid, name, len(statements)))
        started = [a for m, a in received if m == "StatementStarted"]
        finished = [a for m, a in received if m == "StatementFinished"]
        self.assertEqual([(int(a[0]), str(a[1])) for a in started],
                         [(i + 1, s[0]) for i, s in enumerate(statements)])
        self.assertEqual([(int(a[0]), str(a[1]), str(a[2]), int(a[3])) for a in finished],
                         [(i + 1, n, k, r) for i, (n, k, r) in enumerate(statements)])
        for a in finished:
            self.assertGreaterEqual(float(a[4]), 0.0)
        # Each statement is announced before it is reported done, and the
        # outputs come after the last statement.
        order = [(m, int(a[0])) for m, a in received if m in ("StatementStarted", "StatementFinished")]
        self.assertEqual(order, [(m, i + 1) for i in range(len(statements))
                                 for m in ("StatementStarted", "StatementFinished")])
        self.assertEqual([(str(a[0]), str(a[1])) for m, a in received if m == "OutputWritten"], outputs)
        last_statement = max(i for i, (m, _) in enumerate(received) if m == "StatementFinished")
        first_output = min([i for i, (m, _) in enumerate(received) if m == "OutputWritten"] or [len(received)])
        self.assertLess(last_statement, first_output)
        success, message, seconds = received[-1][1]
        self.assertEqual((bool(success), str(message)), (True, ""))
        self.assertGreaterEqual(float(seconds), sum(float(a[4]) for a in finished) * 0.99)

    def test_the_sample_queries_report_each_statement_and_output(self):
        # The summary's rows, from the practice database itself.
        before = self.host("SELECT COUNT(*) FROM PATIENT_SUMMARY")[0][0]
        sexes = self.host("SELECT COUNT(DISTINCT SEX) FROM PATIENTS")[0][0]
        diabetic_sexes = self.host("SELECT COUNT(DISTINCT SEX) FROM PATIENTS WHERE DIABETIC = 'Y'")[0][0]
        self.assertGreater(diabetic_sexes, 1)
        output = os.path.join(self.inst.root, "output")
        cases = [
            (SUMMARY, "Demo patient summary",
             [("Clear the summary", "Execute", before),
              ("Registered patients", "Execute", sexes),
              ("Diabetic patients", "Execute", diabetic_sexes),
              ("Summary", "DataSet", -1)],
             []),
            (REGISTER, "Demo diabetes register",
             [("Diabetic patients", "DataSet", -1), ("Diabetics by sex", "DataSet", -1),
              ("HbA1c bands", "DataSet", -1)],
             [(n, os.path.join(output, "Demo diabetes register_%s.csv" % n))
              for n in ("Register", "Counts", "Extract")] +
             [("HbA1c control", os.path.join(output, "Demo diabetes register.xlsx"))]),
        ]
        for guid, name, statements, outputs in cases:
            with self.subTest(query=name):
                received, outcome = self.run_and_listen(guid)
                self.assertEqual(outcome, {"value": True})
                self.check_run(received, guid, name, statements, outputs)
                for _, path in outputs:
                    self.assertTrue(os.path.isfile(path), path)
        self.assertEqual(self.host("SELECT COUNT(*) FROM PATIENT_SUMMARY")[0][0], sexes + diabetic_sexes)

    def test_a_second_run_clears_what_the_first_wrote(self):
        self.run_and_listen(SUMMARY)
        rows = self.host("SELECT COUNT(*) FROM PATIENT_SUMMARY")[0][0]
        received, _ = self.run_and_listen(SUMMARY)
        first = [a for m, a in received if m == "StatementFinished"][0]
        self.assertEqual((str(first[1]), int(first[3])), ("Clear the summary", rows))

    def test_a_failing_run_finishes_with_the_text_of_its_error(self):
        cases = [
            # A statement fails: the statements before it are reported, then the finish.
            ("statement", REGISTER, "ALTER TABLE PATIENTS RENAME TO PATIENTS_AWAY", 1,
             "Error Running Diabetic patients\r\n"),
            # No such query: nothing was loaded, so nothing started.
            ("unknown query", MISSING, None, None, "Query not found for GUID:" + MISSING),
        ]
        for label, guid, breakage, started, text in cases:
            with self.subTest(label):
                if breakage:
                    self.host(breakage)
                try:
                    received, outcome = self.run_and_listen(guid)
                finally:
                    if breakage:
                        self.host("ALTER TABLE PATIENTS_AWAY RENAME TO PATIENTS")
                self.assertIn("error", outcome)
                error = outcome["error"]
                self.assertEqual(error.get_dbus_name(), "QVNRunner.Error.Failed")
                members = [m for m, _ in received]
                self.assertEqual(members[-1], "QueryFinished")
                self.assertEqual(members.count("QueryFinished"), 1)
                success, message, _ = received[-1][1]
                self.assertFalse(bool(success))
                self.assertEqual(str(message), error.get_dbus_message())
                self.assertTrue(str(message).startswith(text), repr(str(message)))
                self.assertNotIn("StatementFinished", members)
                self.assertNotIn("OutputWritten", members)
                if started is None:
                    self.assertEqual(members, ["QueryFinished"])
                else:
                    self.assertEqual(members[0], "QueryStarted")
                    self.assertEqual([int(a[0]) for m, a in received if m == "StatementStarted"], [started])

    def test_another_clients_object_sends_nothing_for_this_run(self):
        other = Client(self.inst, self.bus)
        received, outcome = self.run_and_listen(SUMMARY, path=other.path)
        self.assertEqual(outcome, {"value": True})
        self.assertEqual(received, [])


class ProgressBar(unittest.TestCase):
    """qvnclient.py run on a real terminal: the bar is drawn while a slow
    statement runs, then the summary follows."""

    def setUp(self):
        if not shutil.which("tmux"):
            self.skipTest("tmux is not installed: no terminal to draw the bar on")
        if GLib is None:
            self.skipTest("the client shows progress only with the GLib main loop (python3-gi)")
        self.inst = Installation(client_key=None)
        self.addCleanup(self.inst.close)
        self.inst.create_installation()
        db = sqlite3.connect(self.inst.host_db)
        with db:
            db.execute("CREATE TABLE SLOWCOUNT (N INTEGER)")
            db.execute("CREATE TABLE NUMS (N INTEGER)")
            # 500 cubed rows to count: seconds of work for the engine.
            db.executemany("INSERT INTO NUMS (N) VALUES (?)", [(i,) for i in range(500)])
        db.close()
        folder = tempfile.mkdtemp(dir=self.inst.root)
        document = os.path.join(folder, "slow.aql")
        with open(document, "w") as f:
            f.write(SLOW_DOCUMENT % SLOW)
        self.inst.add_query(document)
        self.inst.register()
        self.inst.start_bus()
        # A tmux server of this test alone, on its own socket.
        self.socket = os.path.join(self.inst.root, "tmux.sock")
        self.addCleanup(lambda: subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True))

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True, text=True, timeout=30)

    def test_the_bar_shows_the_running_statement_then_the_summary(self):
        done = os.path.join(self.inst.root, "client.status")
        command = ("env DBUS_SESSION_BUS_ADDRESS='%s' QVNRUNNER_CLIENT_KEY='%s' /usr/bin/python3 '%s' run %s; "
                   "echo $? > '%s'; sleep 600" % (self.inst.address, self.inst.client_key, CLIENT, SLOW, done))
        r = self.tmux("new-session", "-d", "-x", "160", "-y", "40", command)
        self.assertEqual(r.returncode, 0, r.stderr)
        seen = None
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not os.path.exists(done):
            screen = self.tmux("capture-pane", "-p").stdout
            if "statement 2 of 3" in screen and "Count the cube" in screen:
                seen = screen
            time.sleep(0.1)
        self.assertIsNotNone(seen, "the bar never showed the slow statement")
        bar = [line for line in seen.splitlines() if "statement 2 of 3" in line]
        self.assertEqual(len(bar), 1, seen)
        self.assertRegex(bar[0], r"^\[#{6}\.{14}\] statement 2 of 3  \d\d:\d\d  Count the cube\s*$")

        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not os.path.exists(done):
            time.sleep(0.1)
        with open(done) as f:
            self.assertEqual(f.read().strip(), "0")
        screen = self.tmux("capture-pane", "-p").stdout
        # The bar was redrawn in place: one line, now full; then the table.
        self.assertEqual(len([line for line in screen.splitlines() if line.startswith("[")]), 1, screen)
        self.assertIn("[####################] statement 3 of 3", screen)
        self.assertRegex(screen, r"2  Count the cube\s+Execute\s+1\s+\d+\.\d\d")
        self.assertIn("result:     outputs written", screen)


if __name__ == "__main__":
    unittest.main()
