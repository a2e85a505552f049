"""Bespoke Data statements through the bus: the runner activates the sample
provider the request names (tools/samples/bespoke-provider), waits for its
output and loads the request's data sets into tables of the SQLite host
database; a provider the runner's settings do not list is never started."""
import os
import sqlite3
import tempfile
import unittest

import dbus

from busfixture import Installation
from test_run_query import query_file

FAILED = "QVNRunner.Error.Failed"
PROVIDER = "Stratum.Samples.BespokeProvider"
STRANGER = "Stratum.Samples.NotAllowed"
LOAD = "{0A1B2C3D-0000-4000-8000-0000000000B1}"
REFUSED = "{0A1B2C3D-0000-4000-8000-0000000000B2}"
REQUEST_GUID = "{6C1D0E2F-2222-4B3C-8D4E-000000000001}"
SET_A = "{CCCCCCCC-0000-0000-0000-00000000000A}"
SET_B = "{DDDDDDDD-0000-0000-0000-00000000000B}"


def request(class_name, data_sets):
    sets = "".join("<DATASET><DATASETNAME>%s</DATASETNAME><TARGETTABLE>%s</TARGETTABLE><ROWS>%d</ROWS></DATASET>"
                   % d for d in data_sets)
    return ("<BespokeData><DLL>%s</DLL><GUID>%s</GUID><DATASETS>%s</DATASETS></BespokeData>"
            % (class_name, REQUEST_GUID, sets))


def settings_value(path, key):
    with open(path) as f:
        for line in f:
            if line.split("=", 1)[0].strip().lower() == key.lower():
                return line.split("=", 1)[1].strip()
    return None


class BespokeDataThroughTheBus(unittest.TestCase):
    def setUp(self):
        self.inst = Installation(client_key=None).create_installation()
        self.addCleanup(self.inst.close)
        self.output = settings_value(self.inst.settings_file, "DefaultOutputPath")
        self.assertTrue(self.output and os.path.isdir(self.output), self.output)
        with sqlite3.connect(self.inst.host_db) as db:
            for table in ("BESPOKE_A", "BESPOKE_B"):
                db.execute("CREATE TABLE %s (PATIENT_ID INTEGER, SURNAME VARCHAR(40), SEEN DATE, "
                           "WEIGHT DOUBLE PRECISION)" % table)
        script = os.path.join("bespoke-provider", "bespoke_provider.py")
        for name in (PROVIDER, STRANGER):
            self.inst.install_sample_service(name, script, "--bus-name", name, "--output", self.output,
                                             "--alias", "Demo", "--polls", "1")
        self.inst.allow_classes(PROVIDER)
        files = tempfile.mkdtemp(dir=self.inst.root)
        for path in (
            query_file(files, "Bespoke load", LOAD, [
                ("S1", request(PROVIDER, [(SET_A, "BESPOKE_A", 2), (SET_B, "BESPOKE_B", 3)])),
            ]),
            query_file(files, "Bespoke refused", REFUSED, [
                ("S1", request(STRANGER, [(SET_A, "BESPOKE_A", 2)])),
            ]),
        ):
            self.inst.add_query(path)
        self.inst.register()
        self.bus, self.client = self.inst.login_demo()

    def host_rows(self, table):
        with sqlite3.connect(self.inst.host_db) as db:
            return db.execute("SELECT PATIENT_ID, SURNAME, SEEN, WEIGHT FROM %s ORDER BY rowid" % table).fetchall()

    def test_two_data_sets_arrive_in_their_tables(self):
        self.assertTrue(bool(self.client.call("RunQuery", LOAD, dbus.Array([], signature="s"))))
        self.assertEqual(self.host_rows("BESPOKE_A"), [
            (1001, "Smith", "2024-01-01", 60.5),
            (1002, "Jones", "2024-02-02", 61.5),
        ])
        self.assertEqual(self.host_rows("BESPOKE_B"), [
            (2001, "Smith", "2024-01-01", 60.5),
            (2002, "Jones", "2024-02-02", 61.5),
            (2003, "Taylor", "2024-03-03", 62.5),
        ])
        # The provider's extract stays; the data set files made from it are gone.
        self.assertEqual(sorted(n for n in os.listdir(self.output) if n.endswith((".axr", ".xml"))),
                         [REQUEST_GUID + ".axr"])

    def test_a_class_the_settings_do_not_list_is_never_started(self):
        with self.assertRaises(dbus.DBusException) as ctx:
            self.client.call("RunQuery", REFUSED, dbus.Array([], signature="s"))
        self.assertEqual(ctx.exception.get_dbus_name(), FAILED)
        self.assertIn("Unable to find Bespoke Data class\r\nThe class \"%s\" is not one the runner may start"
                      % STRANGER, ctx.exception.get_dbus_message())
        self.assertFalse(self.inst.bus_name_has_owner(self.bus, STRANGER))
        self.assertEqual(self.host_rows("BESPOKE_A"), [])


if __name__ == "__main__":
    unittest.main()
