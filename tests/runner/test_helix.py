"""Helix Integration statements through the bus: the runner activates the
sample Helix component (tools/samples/helix) named by its settings, hands it
the statement's request with the organisation's code and the query's XML data
set header, and waits for the job; a failing job's message reaches the client."""
import json
import os
import tempfile
import time
import unittest

import dbus

from busfixture import Installation
from test_reliability import start_run, wait_gone
from test_run_query import query_file

FAILED = "QVNRunner.Error.Failed"
HELIX = "Stratum.Samples.Helix"
COMPLETES = "{0A1B2C3D-0000-4000-8000-0000000000C1}"
FAILS = "{0A1B2C3D-0000-4000-8000-0000000000C2}"
ENDLESS = "{0A1B2C3D-0000-4000-8000-0000000000C3}"
REQUEST = '<Helix>\r\n <Flow Name="Recall" Polls="2" Practice="$ORGCODE"/>\r\n</Helix>'
SECOND = '<Helix><Flow Name="Letters" Polls="0"/></Helix>'
FAILING = '<Helix><Flow Name="Recall" Polls="1" Fail="Recall list is locked by another job"/></Helix>'


class HelixThroughTheBus(unittest.TestCase):
    def setUp(self):
        self.inst = Installation(client_key=None).create_installation()
        self.addCleanup(self.inst.close)
        self.record = os.path.join(self.inst.root, "helix-record.jsonl")
        self.inst.install_sample_service(HELIX, os.path.join("helix", "helix_service.py"),
                                         "--bus-name", HELIX, "--record", self.record)
        self.inst.allow_classes(HELIX, helix_class=HELIX)
        files = tempfile.mkdtemp(dir=self.inst.root)
        for path in (
            query_file(files, "Helix recall", COMPLETES, [
                ("S1", "CREATE TABLE BEFOREHELIX (A INTEGER)"),
                ("S2", REQUEST),
                ("S3", SECOND),
            ]),
            query_file(files, "Helix locked", FAILS, [("S1", FAILING)]),
            query_file(files, "Helix endless", ENDLESS, [("S1", '<Helix><Flow Polls="100000"/></Helix>')]),
        ):
            self.inst.add_query(path)
        self.inst.register()
        self.bus, self.client = self.inst.login_demo()

    def calls(self, name):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [entry for entry in map(json.loads, f) if entry["call"] == name]

    def wait_for_call(self, name, seconds):
        deadline = time.monotonic() + seconds
        while not self.calls(name):
            self.assertLess(time.monotonic(), deadline, "the component was never asked to " + name)
            time.sleep(0.1)

    def test_a_helix_statement_completes_with_what_the_component_needs(self):
        self.assertTrue(bool(self.client.call("RunQuery", COMPLETES, dbus.Array([], signature="s"))))
        init, second = self.calls("Init")
        # The request is the working text (its lines ended by CR LF), the system
        # parameters in place as plain text: the request is no SQL.
        self.assertEqual(init["request"], REQUEST.replace("$ORGCODE", "Y99999") + "\r\n")
        self.assertEqual(init["organisationCode"], "Y99999")
        self.assertIn(COMPLETES, init["dataSet"])
        self.assertIn("Helix recall", init["dataSet"])
        self.assertIsInstance(init["loggingLevel"], int)
        # One data set header for the whole run of the query.
        self.assertEqual(second["request"], SECOND + "\r\n")
        self.assertEqual(second["dataSet"], init["dataSet"])
        # Each job polled until it reported it finished: the first after two
        # "running" answers, the second at once.
        self.assertEqual([c["job"] for c in self.calls("Status")], [1, 1, 1, 2])
        self.assertEqual(self.calls("Cancel"), [])

    def test_a_failing_jobs_message_reaches_the_client(self):
        with self.assertRaises(dbus.DBusException) as ctx:
            self.client.call("RunQuery", FAILS, dbus.Array([], signature="s"))
        self.assertEqual(ctx.exception.get_dbus_name(), FAILED)
        message = ctx.exception.get_dbus_message()
        self.assertIn("Error Running S1\r\nError calling Helix :\r\nRecall list is locked by another job\r\n"
                      + FAILING, message)
        self.assertEqual(len(self.calls("Init")), 1)

    def test_a_run_its_client_abandons_cancels_the_job(self):
        pid = self.inst.runner_pid(self.bus)
        start_run(self.client, ENDLESS)
        self.wait_for_call("Status", 30)
        self.client.call("Logout")
        self.client.bus.close()
        # The runner cancels the run it has no client for; the job is asked to
        # stop, reports itself cancelled, and the runner can end.
        self.wait_for_call("Cancel", 30)
        self.assertEqual(self.calls("Cancel")[0]["job"], 1)
        self.assertTrue(wait_gone(pid, 30), "the cancelled Helix job kept the runner")
        with open(os.path.join(self.inst.home, "Errorlog.log")) as f:
            self.assertIn("Job 1 cancelled", f.read())


if __name__ == "__main__":
    unittest.main()
