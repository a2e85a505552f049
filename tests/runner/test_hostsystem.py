"""A host clinical system published on the bus, in place of the built-in one:
an installation whose system settings name the sample host system
(tools/samples/host-system) logs in through it, a query's hit list reaches
the sample's search and a Get External Data request is handed to the sample
and waited for (both read back from the sample's state file). A name
the runner's settings do not list fails the login with the host-class message
and starts nothing."""
import json
import os
import sqlite3
import subprocess
import tempfile
import unittest

import dbus

import test_login
from busfixture import Client, Installation

HOST = "Stratum.Test.SampleHost"
SCRIPT = "host-system/host_system.py"
PASSWORD = "sample-host-secret-7"
HITS = "{0A1B2C3D-0000-4000-8000-0000000000C1}"

EXTERNAL = "{0A1B2C3D-0000-4000-8000-0000000000E%d}"

QUERY = """<?xml version="1.0"?>
<Query SQLName="%(name)s" GUID="%(guid)s" Author="Tests" Version="1.00" EditDate="2024-06-01T09:00:00" DBType="999VKAPPS" DBVersion="1.0" ApplicationVersion="1.2.1.0" QueryPublished="Yes" LicensedBy="" CertString="" PrintHeader="" PrintFooter="" RunPeriod="1899-12-30T00:00:00" CreateExportFile="false" Password="" IsTemplate="false" EmailBlocked="false" ClearWorksheets="false">
  <Description>Test query</Description>
  <Parameters Count="0"/>
  <Statements Count="1">
    <Statement Sequence="1" StatementName="%(statement)s" Description="" StatementType="%(type)s" DBType="999VKAPPS" GUID="{0A1B2C3D-0000-4000-9000-0000000000C2}" FormatInEditor="Yes">%(text)s</Statement>
  </Statements>
  <Outputs Count="%(outputs)d">%(output)s</Outputs>
</Query>
"""
HITLIST = """
    <Output Sequence="1" OutputName="Out" Description="" OutputType="Hitlist">
      <OutputHitlist StatementName="Old patients" SearchName="Elderly" FieldName="PATIENTID"/>
    </Output>
  """


def sample(*args, stdin=None):
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    r = subprocess.run(["/usr/bin/python3", os.path.join(source, "tools", "samples", SCRIPT), *args],
                       input=stdin, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr


class HostSystemOnTheBus(unittest.TestCase):
    def setUp(self):
        self.inst = Installation(client_key=None)
        password_file = os.path.join(self.inst.root, "password")
        with open(password_file, "w") as f:
            f.write(PASSWORD + "\n")
        self.inst.create_installation("--password-file", password_file)
        # The host system's own users: the installation's login, under the ID
        # the suite's permissions were given for.
        self.state = os.path.join(self.inst.root, "host-state.json")
        sample("init", self.state, "--organisation", "Riverside Surgery", "--national-code", "A81001")
        sample("add-user", self.state, "2", "demo", "--title", "Dr", "--surname", "Demo", stdin=PASSWORD + "\n")
        self.inst.install_sample_service(HOST, SCRIPT, "serve", HOST, self.state)
        test_login.edit_settings(self.inst.settings_file, {("Interface", "ClassName"): HOST})
        self.add_query("Hits", HITS, "Old patients", "DataSet",
                       "SELECT PATIENTID FROM PATIENTS WHERE DATEOFBIRTH &lt; '1935-01-01' ORDER BY PATIENTID", HITLIST)
        self.inst.register()

    def tearDown(self):
        self.inst.close()

    def add_query(self, name, guid, statement, kind, text, output=""):
        folder = tempfile.mkdtemp(dir=self.inst.root)
        path = os.path.join(folder, name + ".aql")
        with open(path, "w") as f:
            f.write(QUERY % {"name": name, "guid": guid, "statement": statement, "type": kind, "text": text,
                             "outputs": 1 if output else 0, "output": output})
        self.inst.add_query(path)

    def host_state(self):
        with open(self.state, encoding="utf-8") as f:
            return json.load(f)

    def login(self):
        self.bus = self.inst.start_bus()
        self.client = Client(self.inst, self.bus)
        msg, error_id, ok = self.client.call("Login", "Demo", self.inst.client_key)
        return str(msg), int(error_id), bool(ok)

    def test_login_through_the_sample_and_a_hit_list_reaching_its_search(self):
        self.inst.allow_classes("Other.Component", HOST)
        self.assertEqual(self.login(), ("", 0, True))
        self.assertTrue(self.inst.bus_name_has_owner(self.bus, HOST))

        self.assertTrue(self.run_query(HITS))
        db = sqlite3.connect(self.inst.host_db)
        try:
            old = [r[0] for r in db.execute(
                "SELECT PATIENTID FROM PATIENTS WHERE DATEOFBIRTH < '1935-01-01' ORDER BY PATIENTID")]
        finally:
            db.close()
        self.assertGreater(len(old), 0)
        searches = [s for s in self.host_state()["searches"] if s["name"] == "Elderly"]
        self.assertEqual(len(searches), 1, "the search is made on the host when the query names one it lacks")
        self.assertEqual(searches[0]["patients"], old)
        self.assertIsNone(searches[0]["lockedBy"], "the search is unlocked after the write")

        # Locked by another host user: nothing handed over, the run still ends.
        state = self.host_state()
        for s in state["searches"]:
            s["lockedBy"] = "someone else"
            s["patients"] = [1]
        with open(self.state, "w", encoding="utf-8") as f:
            json.dump(state, f)
        self.assertTrue(self.run_query(HITS))
        self.assertEqual([s["patients"] for s in self.host_state()["searches"]], [[1]])
        with open(os.path.join(self.inst.home, "Errorlog.log"), encoding="utf-8", errors="replace") as f:
            self.assertIn("Hitlist Elderly Locked by someone else", f.read())

    def run_query(self, guid):
        return bool(self.client.call("RunQuery", guid, dbus.Array([], signature="s")))

    def test_get_external_data_is_handed_to_the_sample_and_waited_for(self):
        cases = (
            # request, the status the sample recorded, the failure the run raises
            ('<EXTERNALDATA ID="extract-a"><ITEM>bloods</ITEM></EXTERNALDATA>', 1, None),
            ('<EXTERNALDATA ID="extract-b"><ITEM>fail: the extract server is down</ITEM></EXTERNALDATA>', 2,
             "Error Running Fetch\r\nError Getting external data :\r\nthe extract server is down\r\n"
             '<EXTERNALDATA ID="extract-b">'),
        )
        for n, (request, _, _) in enumerate(cases):
            self.add_query("External%d" % n, EXTERNAL % n, "Fetch", "Execute",
                           request.replace("<", "&lt;").replace(">", "&gt;"))
        self.inst.allow_classes(HOST)
        self.assertEqual(self.login(), ("", 0, True))
        for n, (request, status, failure) in enumerate(cases):
            with self.subTest(request=request):
                if failure:
                    with self.assertRaises(dbus.DBusException) as raised:
                        self.run_query(EXTERNAL % n)
                    self.assertIn(failure, raised.exception.get_dbus_message())
                else:
                    self.assertTrue(self.run_query(EXTERNAL % n))
                recorded = self.host_state()["externalRequests"]
                self.assertEqual(len(recorded), n + 1)
                self.assertIn(request, recorded[n]["request"])
                self.assertEqual(recorded[n]["status"], status, "ended on the runner's third poll")

    def test_a_host_system_the_runner_may_not_start_fails_the_login(self):
        for allowed in ((), ("Other.Component", HOST.lower())):
            with self.subTest(allowed=allowed):
                if allowed:
                    self.inst.allow_classes(*allowed)
                self.assertEqual(self.login(), ("Unable to find host class", 11, False))
                self.assertFalse(self.inst.bus_name_has_owner(self.bus, HOST), "the sample was not started")
                self.inst.daemon.terminate()
                self.inst.daemon.wait(10)
                self.inst.daemon.stdout.close()


if __name__ == "__main__":
    unittest.main()
