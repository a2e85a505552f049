"""The runner under pressure, driven through the bus as real clients would:
many clients calling at once, a login that fails half-way, a run nobody waits
for any more, and a bus that goes away. Every case is bounded in time: a hang
fails the test instead of stalling the suite."""
import multiprocessing
import os
import queue
import shutil
import sqlite3
import tempfile
import time
import unittest

import dbus
import dbus.lowlevel

from busfixture import (BUS_NAME, CLASS_PATH, FACTORY_IF, OBJECT_IF, PROPS_IF, RUNNER_IF, Client, Installation,
                        pid_alive, wait_gone)
from test_run_query import query_file

FAILED = "QVNRunner.Error.Failed"
SAMPLE = "{5A3C9E1B-7D24-4F6A-9B8E-2C1D0F3A4B57}"
LONG = "{0A1B2C3D-0000-4000-8000-0000000000A1}"
NO_DATE = -70000.0
BAD_GUID = "not-a-guid"

# A statement that keeps SQLite busy for far longer than any test waits.
ENDLESS = ("CREATE TABLE ENDLESS AS WITH RECURSIVE C(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM C "
           "WHERE X < 9000000000000) SELECT COUNT(*) AS N FROM C")


def _client_calls(address, client_key, calls, results):
    """One client program (a process of its own, with its own connection):
    a fixed mix of calls, every reply checked. Puts (failures, replies)."""
    failures = []
    replies = 0
    try:
        bus = dbus.bus.BusConnection(address)
        path = bus.get_object(BUS_NAME, CLASS_PATH).CreateInstance(dbus_interface=FACTORY_IF)
        obj = bus.get_object(BUS_NAME, path)
        for i in range(calls):
            kind = i % 5
            try:
                if kind in (0, 1):
                    # The call that used to hang the runner: a malformed GUID, answered by an error.
                    try:
                        obj.GetRunDate(BAD_GUID, dbus_interface=RUNNER_IF, timeout=30)
                        failures.append("GetRunDate(%r) returned instead of failing" % BAD_GUID)
                    except dbus.exceptions.DBusException as e:
                        if (e.get_dbus_name(), e.get_dbus_message()) != (
                                FAILED, "'%s' is not a valid GUID value" % BAD_GUID):
                            failures.append("GetRunDate(bad): %s %s" % (e.get_dbus_name(), e.get_dbus_message()))
                elif kind == 2:
                    if float(obj.GetRunDate(SAMPLE, dbus_interface=RUNNER_IF, timeout=30)) != NO_DATE:
                        failures.append("GetRunDate(sample) is not the null date")
                elif kind == 3:
                    if not bool(obj.Get(RUNNER_IF, "LoggedIn", dbus_interface=PROPS_IF, timeout=30)):
                        failures.append("LoggedIn is false")
                else:
                    if list(obj.GetNonExcelOutputsForQuery(SAMPLE, dbus_interface=RUNNER_IF, timeout=30)) != []:
                        failures.append("the sample query has outputs")
                replies += 1
            except dbus.exceptions.DBusException as e:
                failures.append("call %d: %s %s" % (i, e.get_dbus_name(), e.get_dbus_message()))
                if len(failures) > 20:
                    break
        obj.Release(dbus_interface=OBJECT_IF, timeout=30)
    except Exception as e:  # noqa: BLE001 - reported to the parent as a failure
        failures.append("client failed: %r" % e)
    results.put((failures, replies))


def start_run(client, guid):
    """Sends RunQuery without waiting for its reply, as a client that gives up would."""
    msg = dbus.lowlevel.MethodCallMessage(BUS_NAME, client.path, RUNNER_IF, "RunQuery")
    msg.append(guid, dbus.Array([], signature="s"), signature="sas")
    client.bus.send_message(msg)


class ManyClients(unittest.TestCase):
    def setUp(self):
        self.inst = Installation(client_key=None)
        self.inst.create_installation()
        self.inst.register()
        self.bus, self.client = self.inst.login_demo()
        self.pid = self.inst.runner_pid(self.bus)

    def tearDown(self):
        self.inst.close()

    def run_clients(self, clients, calls, limit):
        ctx = multiprocessing.get_context("fork")
        results = ctx.Queue()
        procs = [ctx.Process(target=_client_calls, args=(self.inst.address, self.inst.client_key, calls, results))
                 for _ in range(clients)]
        for p in procs:
            p.start()
        deadline = time.monotonic() + limit
        collected = []
        try:
            while len(collected) < clients:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                try:
                    collected.append(results.get(timeout=left))
                except queue.Empty:
                    break
        finally:
            for p in procs:
                p.join(1)
                if p.is_alive():
                    p.kill()
        self.assertEqual(len(collected), clients,
                         "only %d of %d clients finished within %d s: the runner stopped answering"
                         % (len(collected), clients, limit))
        failures = [f for fs, _ in collected for f in fs]
        self.assertEqual(failures, [])
        self.assertEqual(sum(n for _, n in collected), clients * calls)
        # And the runner still serves the first client.
        self.assertTrue(bool(self.client.get("LoggedIn")))
        self.assertEqual(float(self.client.call("GetRunDate", SAMPLE)), NO_DATE)

    def test_eight_clients_with_mixed_calls_all_get_their_replies(self):
        self.run_clients(clients=8, calls=3000, limit=240)

    def test_one_client_with_many_quick_calls(self):
        self.run_clients(clients=1, calls=2000, limit=240)


class HalfDoneLogin(unittest.TestCase):
    def setUp(self):
        self.inst = Installation(client_key=None)
        self.inst.create_installation()
        # The system settings in a folder of their own, which the runner will
        # find read-only: the persisted login cannot be written after the
        # session has begun.
        self.systems = os.path.join(self.inst.root, "systems")
        os.makedirs(self.systems)
        shutil.move(self.inst.settings_file, os.path.join(self.systems, "Demo.INI"))
        with open(os.path.join(self.inst.home, "Inifilepath.INI"), "w") as f:
            f.write("[MappedINIFile]\nPath=%s/\n" % self.systems)
        self.inst.register()

    def tearDown(self):
        self.inst.close()

    def test_settings_that_cannot_be_written_fail_the_login_and_end_the_process(self):
        bus = self.inst.start_bus(read_only=[self.systems])
        client = Client(self.inst, bus)
        pid = self.inst.runner_pid(bus)
        msg, _, ok = client.call("Login", "Demo", self.inst.client_key)
        self.assertFalse(bool(ok))
        self.assertTrue(str(msg).startswith("Unable to write to " + self.systems), str(msg))
        self.assertTrue(wait_gone(pid, 15), "the runner went on after a failed login")
        with open(os.path.join(self.inst.home, "StratumAuditLog.log")) as f:
            self.assertIn("User unsuccessful attempt to log in", f.read())


def installation_with_endless_query(test):
    """A registered installation whose store holds the endless query."""
    inst = Installation(client_key=None)
    inst.create_installation()
    files = tempfile.mkdtemp(dir=inst.root)
    path = query_file(files, "Endless", LONG, [("Count for ever", ENDLESS)])
    inst.add_query(path)
    inst.register()
    return inst


class AbandonedRun(unittest.TestCase):
    def setUp(self):
        self.inst = installation_with_endless_query(self)
        self.bus = self.inst.start_bus()

    def tearDown(self):
        self.inst.close()

    def locks(self):
        db = sqlite3.connect(self.inst.suite_db, timeout=30)
        try:
            return db.execute("SELECT COUNT(*) FROM VKSQLLOCKS").fetchone()[0]
        finally:
            db.close()

    def start_abandoned_run(self):
        """A client logs in, starts the endless query, logs out and leaves the
        bus without waiting for the run. Returns the runner's process id."""
        client = Client(self.inst)
        pid = self.inst.runner_pid(client.bus)
        msg, _, ok = client.call("Login", "Demo", self.inst.client_key)
        self.assertTrue(bool(ok), str(msg))
        start_run(client, LONG)
        deadline = time.monotonic() + 30
        while self.locks() == 0:
            self.assertLess(time.monotonic(), deadline, "the run never took its lock")
            time.sleep(0.05)
        client.call("Logout")
        client.bus.close()
        return pid

    def test_with_no_client_left_the_run_is_cancelled_and_the_runner_ends(self):
        pid = self.start_abandoned_run()
        self.assertTrue(wait_gone(pid, 20), "the abandoned run kept the runner")
        self.assertEqual(self.locks(), 0)
        with open(os.path.join(self.inst.home, "Errorlog.log")) as f:
            self.assertIn("cancelling the running query", f.read())

    def test_a_new_client_is_served_at_once(self):
        self.start_abandoned_run()
        # Whether it reaches the runner that is cancelling the abandoned run
        # (which then stays for it) or, once that one has gone, a new one, the
        # client is served and can work.
        client = Client(self.inst, self.bus)
        msg, _, ok = client.call("Login", "Demo", self.inst.client_key)
        self.assertTrue(bool(ok), str(msg))
        self.assertTrue(bool(client.get("LoggedIn")))
        self.assertEqual(float(client.call("GetRunDate", SAMPLE)), NO_DATE)
        deadline = time.monotonic() + 20
        while self.locks() != 0:
            self.assertLess(time.monotonic(), deadline, "the abandoned run kept its lock")
            time.sleep(0.1)


class LostBus(unittest.TestCase):
    def setUp(self):
        self.inst = installation_with_endless_query(self)

    def tearDown(self):
        self.inst.close()

    def test_the_runner_ends_when_its_bus_goes_even_during_a_run(self):
        bus = self.inst.start_bus()
        client = Client(self.inst, bus)
        pid = self.inst.runner_pid(bus)
        msg, _, ok = client.call("Login", "Demo", self.inst.client_key)
        self.assertTrue(bool(ok), str(msg))
        start_run(client, LONG)
        time.sleep(0.5)
        self.inst.daemon.kill()
        self.inst.daemon.wait(10)
        self.assertTrue(wait_gone(pid, 30), "the runner outlived its bus")


if __name__ == "__main__":
    unittest.main()
