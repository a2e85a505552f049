"""The runner on a real session bus, driven by an independent client."""
import os
import subprocess
import time
import unittest

import dbus

from busfixture import (BUS_NAME, CLIENT_KEY, Client, Installation, runner_bin, stays_alive, wait_gone)

GUID = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"


class StartModes(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()

    def tearDown(self):
        self.inst.close()

    def test_regserver_in_lower_case_after_a_slash_registers_and_exits(self):
        r = self.inst.run_program("/regserver")
        self.assertEqual(r.returncode, 0, r.stderr)
        service = os.path.join(self.inst.data, "dbus-1", "services", BUS_NAME + ".service")
        with open(service) as f:
            text = f.read()
        self.assertIn("Name=QVNRunner.libQVNRunner\n", text)
        self.assertIn(runner_bin(), text)
        self.assertIn("-Embedding", text)
        self.assertIn("QVNRUNNER_HOME=" + self.inst.home, text)
        xml = os.path.join(self.inst.data, "dbus-1", "interfaces", BUS_NAME + ".xml")
        with open(xml) as f:
            described = f.read()
        for member in ("Login", "LoggedIn", "RunQuery", "GetDataset", "GetRunDate", "Logout", "ImportRepository",
                       "LoggingLevel", "SaveRepositoryLink", "GetQueryCategoryXML", "GetNonExcelOutputsForQuery"):
            self.assertIn('name="%s"' % member, described)
        # Registration takes no bus name and starts no session: no log is written.
        self.assertEqual(sorted(os.listdir(self.inst.home)), ["RunnerSettings.ini"])

    def test_unregserver_removes_both_files(self):
        self.inst.register()
        r = self.inst.run_program("-UNREGSERVER")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.inst.data, "dbus-1", "services", BUS_NAME + ".service")))
        self.assertFalse(os.path.exists(os.path.join(self.inst.data, "dbus-1", "interfaces", BUS_NAME + ".xml")))

    def test_no_switch_refuses_to_run_and_writes_nothing(self):
        for args in ([], ["Embedding"], ["--bogus"]):
            r = self.inst.run_program(*args)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stderr.strip(), "The Stratum runner cannot be run stand alone")
        # Asked for its version or its usage, it answers and starts nothing.
        r = self.inst.run_program("--version")
        self.assertEqual((r.returncode, r.stdout.split()[0]), (0, "qvnrunner"))
        r = self.inst.run_program("--help")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("usage: qvnrunner"), r.stdout)
        self.assertEqual(sorted(os.listdir(self.inst.home)), ["RunnerSettings.ini"])
        self.assertFalse(os.path.exists(os.path.join(self.inst.data, "dbus-1")))

    def test_embedding_wins_over_unregserver(self):
        self.inst.register()
        bus = self.inst.start_bus()
        env = dict(self.inst.env, DBUS_SESSION_BUS_ADDRESS=self.inst.address)
        proc = subprocess.Popen([runner_bin(), "-EmBedding", "/UNREGSERVER"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 10
            while not self.inst.name_has_owner(bus) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(self.inst.name_has_owner(bus), "the runner did not take its bus name")
            self.assertEqual(self.inst.runner_pid(bus), proc.pid)
            # Automation mode does not unregister.
            self.assertTrue(os.path.exists(os.path.join(self.inst.data, "dbus-1", "services", BUS_NAME + ".service")))
            self.assertTrue(os.path.exists(os.path.join(self.inst.home, "Errorlog.log")))
        finally:
            proc.terminate()
            proc.wait(10)


class WithoutSession(unittest.TestCase):
    """What the members answer before any successful login."""

    def setUp(self):
        self.inst = Installation()
        self.inst.register()
        self.bus = self.inst.start_bus()
        self.client = Client(self.inst, self.bus)
        self.pid = self.inst.runner_pid(self.bus)

    def tearDown(self):
        self.inst.close()

    def assertFails(self, name, text, member, *args):
        with self.assertRaises(dbus.exceptions.DBusException) as ctx:
            self.client.call(member, *args)
        self.assertEqual(ctx.exception.get_dbus_name(), name)
        self.assertEqual(ctx.exception.get_dbus_message(), text)

    def test_wrong_key_fails_and_the_server_keeps_running(self):
        for key in ("wrong", "", CLIENT_KEY + "x", CLIENT_KEY[:-1]):
            msg, error_id, result = self.client.call("Login", "Vision", key)
            self.assertEqual((str(msg), int(error_id), bool(result)), ("Check key failed", 0, False))
        self.assertTrue(stays_alive(self.pid, 0.5))
        self.assertFalse(bool(self.client.get("LoggedIn")))

    def test_right_key_without_settings_file_fails_and_ends_the_process(self):
        msg, error_id, result = self.client.call("Login", "Vision", CLIENT_KEY)
        self.assertFalse(bool(result))
        self.assertEqual(str(msg), "INI File missing:" + self.inst.home + "/Vision.INI")
        self.assertTrue(wait_gone(self.pid), "the process did not end after a failed login")

    def test_alias_with_tilde_selects_the_emis_system(self):
        msg, _, result = self.client.call("Login", "server~EMISdata~x", CLIENT_KEY)
        self.assertFalse(bool(result))
        self.assertEqual(str(msg), "INI File missing:" + self.inst.home + "/EMIS.INI")

    def test_settings_folder_comes_from_the_mapped_settings_file(self):
        mapped = os.path.join(self.inst.root, "settings")
        os.makedirs(mapped)
        with open(os.path.join(self.inst.home, "Inifilepath.INI"), "w") as f:
            f.write("[MappedINIFile]\r\nPath=%s\r\n" % mapped)
        msg, _, _ = self.client.call("Login", "ibasemcs", CLIENT_KEY)
        self.assertEqual(str(msg), "INI File missing:" + mapped + "/Premiere.INI")

    def test_members_without_a_session(self):
        self.assertEqual(bool(self.client.call("RunQuery", GUID, dbus.Array([], signature="s"))), False)
        self.assertEqual(bool(self.client.call("RunQuery", "not a guid", ["a~b"])), False)
        msg, error_id, value = self.client.call("ImportRepository", "http://127.0.0.1/repo", "x.xml")
        self.assertEqual((str(msg), int(error_id), bool(value)), ("", 0, False))
        self.assertEqual(list(self.client.call("GetNonExcelOutputsForQuery", GUID)), [])
        for member in ("GetDataset", "GetRunDate"):
            self.assertFails("QVNRunner.Error.Failed", "You have not logged into Stratum", member, GUID)
        msg, value = self.client.call("SaveRepositoryLink", "Main", "http://127.0.0.1/%SYSTEM%", "hint")
        self.assertFalse(bool(value))
        self.assertTrue(str(msg))
        err, value = self.client.call("GetQueryCategoryXML", "Registers")
        self.assertTrue(str(err))
        self.assertEqual(str(value), "")
        self.assertFalse(bool(self.client.get("LoggedIn")))
        self.assertTrue(stays_alive(self.pid, 0.3))

    def test_logging_level_is_stored_as_written(self):
        self.assertEqual(int(self.client.get("LoggingLevel")), 0)
        for level in (3, 1, 4, 7, 0, -2):
            self.client.set("LoggingLevel", dbus.Int32(level))
            self.assertEqual(int(self.client.get("LoggingLevel")), level)
        # Another client of the same runner sees the same level.
        other = Client(self.inst)
        self.assertEqual(int(other.get("LoggingLevel")), -2)

    def test_logging_level_filters_the_log(self):
        log = os.path.join(self.inst.home, "Errorlog.log")
        self.client.set("LoggingLevel", dbus.Int32(2))
        self.client.call("Login", "Vision", "wrong-1")
        self.client.set("LoggingLevel", dbus.Int32(4))
        self.client.call("Login", "Vision", "wrong-2")
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertRegex(lines[0], r"^\d\d/\d\d/\d{4}( \d\d:\d\d:\d\d)?:Log Started$")
        self.assertEqual(sum(1 for l in lines if l.endswith(": checking key")), 1)
        for line in lines[1:]:
            self.assertRegex(line, r"^\d\d/\d\d/\d{4}( \d\d:\d\d:\d\d)?: ")


class Lifetime(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.inst.register()
        self.bus = self.inst.start_bus()

    def tearDown(self):
        self.inst.close()

    def test_logout_then_release_ends_the_process(self):
        client = Client(self.inst, self.bus)
        pid = self.inst.runner_pid(self.bus)
        client.call("Logout")
        self.assertTrue(stays_alive(pid, 0.3), "Logout alone must not end the process")
        client.release()
        self.assertTrue(wait_gone(pid), "the last release after Logout did not end the process")

    def test_release_without_logout_keeps_the_shared_runner(self):
        client = Client(self.inst, self.bus)
        pid = self.inst.runner_pid(self.bus)
        client.release()
        self.assertTrue(stays_alive(pid, 1.0))
        # The shared runner still answers.
        self.assertEqual(int(client.get("LoggingLevel")), 0)

    def test_two_advised_clients_keep_the_shared_runner_on_logout(self):
        a = Client(self.inst)
        b = Client(self.inst)
        pid = self.inst.runner_pid(a.bus)
        a.advise()
        b.advise()
        a.call("Logout")
        a.release()
        b.release()
        self.assertTrue(stays_alive(pid, 1.0), "Logout with two advised clients dropped the shared runner")

    def test_one_advised_client_logout_drops_the_shared_runner(self):
        a = Client(self.inst)
        pid = self.inst.runner_pid(a.bus)
        cookie = a.advise()
        a.call("Logout")
        a.call("Unadvise", cookie, iface="QVNRunner.ConnectionPoint")
        a.release()
        self.assertTrue(wait_gone(pid))

    def test_a_client_leaving_the_bus_loses_its_references_and_advises(self):
        a = Client(self.inst)
        b = Client(self.inst)
        pid = self.inst.runner_pid(a.bus)
        b.advise()
        b.bus.close()  # b ends without releasing or unadvising
        a.call("Logout")  # only a is left: the shared runner goes
        self.assertTrue(stays_alive(pid, 0.3), "a still holds its object")
        a.bus.close()
        self.assertTrue(wait_gone(pid), "the process outlived its last client")

    def test_release_by_a_peer_without_a_reference_is_refused(self):
        a = Client(self.inst)
        other = self.inst.connect().get_object(BUS_NAME, a.path)
        with self.assertRaises(dbus.exceptions.DBusException) as ctx:
            other.Release(dbus_interface="QVNRunner.Object")
        self.assertEqual(ctx.exception.get_dbus_name(), "QVNRunner.Error.Unexpected")

    def test_wrong_key_then_objects_still_served(self):
        a = Client(self.inst)
        a.call("Login", "Vision", "nope")
        b = Client(self.inst)
        self.assertNotEqual(str(a.path), str(b.path))
        self.assertFalse(bool(b.get("LoggedIn")))


if __name__ == "__main__":
    unittest.main()
