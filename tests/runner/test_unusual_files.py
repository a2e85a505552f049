"""Unusual names and files through the real bus: a runner home full of
characters that mean something to a shell or to a key file, which the service
file must carry to the runner unchanged; a home the service file cannot carry;
and query files that are not regular files, which must give a clear error
without blocking the runner."""
import os
import tempfile
import unittest

import dbus

from busfixture import BUS_NAME, Client, Installation, runner_bin

FAILED = "QVNRunner.Error.Failed"
GOOD = "{0A1B2C3D-0000-4000-8000-0000000000A1}"
BLOCKED = "{0A1B2C3D-0000-4000-8000-0000000000B2}"
NO_DATE = -70000.0


def process_environment(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        items = f.read().split(b"\0")
    return dict(item.split(b"=", 1) for item in items if b"=" in item)


def write_owner_only(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)


class UnusualRunnerHome(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.service = os.path.join(self.inst.data, "dbus-1", "services", BUS_NAME + ".service")

    def tearDown(self):
        self.inst.close()

    def test_activation_starts_the_runner_on_exactly_the_registered_home(self):
        home = os.path.join(self.inst.root, "a b'c\"d\\e$f%g")
        os.makedirs(home)
        write_owner_only(os.path.join(home, "RunnerSettings.ini"), "[Client]\nKey=x\n")
        self.inst.env["QVNRUNNER_HOME"] = home
        self.inst.register()
        with open(self.service, encoding="utf-8") as f:
            self.assertIn("\nExec=/usr/bin/env 'QVNRUNNER_HOME=%s/' " % home.replace("\\", "\\\\").replace("'", "'\\\\''"),
                          f.read())

        # The bus itself runs with the ordinary home: only the service file
        # can send the runner to the unusual one.
        decoy = self.inst.home
        self.inst.env["QVNRUNNER_HOME"] = decoy
        bus = self.inst.start_bus()
        client = Client(self.inst, bus)  # the first call activates the runner
        self.assertFalse(bool(client.get("LoggedIn")))
        pid = self.inst.runner_pid(bus)
        self.assertEqual(os.path.realpath("/proc/%d/exe" % pid), os.path.realpath(runner_bin()))
        self.assertEqual(process_environment(pid)[b"QVNRUNNER_HOME"], (home + "/").encode())
        self.assertTrue(os.path.isfile(os.path.join(home, "Errorlog.log")), os.listdir(home))
        self.assertFalse(os.path.exists(os.path.join(decoy, "Errorlog.log")), os.listdir(decoy))

    def test_a_home_the_service_file_cannot_carry_is_refused_and_nothing_is_written(self):
        for home, why in ((os.path.join(self.inst.root, "line\nbreak"), "it contains a line break"),
                          (os.path.join(self.inst.root, "tab\there"), "it contains a control character")):
            with self.subTest(home=home):
                self.inst.env["QVNRUNNER_HOME"] = home
                r = self.inst.run_program("-RegServer")
                self.assertEqual(r.returncode, 1)
                shown = home.replace("\n", "\\n").replace("\t", "\\t")
                self.assertEqual(r.stderr, "qvnrunner: Cannot register the runner home \"%s/\": a D-Bus service "
                                           "file cannot carry it (%s)\n" % (shown, why))
                self.assertFalse(os.path.exists(os.path.join(self.inst.data, "dbus-1")))


def edit_ini(path, edits):
    """Sets keys of an INI file in place; edits: {(section, key): value}."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for (section, key), value in edits.items():
        header = next((i for i, l in enumerate(lines) if l.strip().lower() == "[%s]" % section.lower()), None)
        if header is None:
            lines += ["", "[%s]" % section, "%s=%s" % (key, value)]
            continue
        end = next((i for i in range(header + 1, len(lines)) if lines[i].startswith("[")), len(lines))
        at = next((i for i in range(header + 1, end) if lines[i].split("=", 1)[0].strip().lower() == key.lower()), None)
        if at is None:
            lines.insert(header + 1, "%s=%s" % (key, value))
        else:
            lines[at] = "%s=%s" % (key, value)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def ini_value(path, section, key):
    current = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                current = line.strip("[]").strip().lower()
            elif current == section.lower() and line.split("=", 1)[0].strip().lower() == key.lower():
                return line.split("=", 1)[1].strip()
    raise AssertionError("no %s/%s in %s" % (section, key, path))


class SettingsClaimingHugeCounts(unittest.TestCase):
    """Counts in settings files are taken from the sections present: a file
    claiming two thousand million host databases or repositories logs in with
    the ones it has (a login that looped to the count would not answer)."""

    def setUp(self):
        self.inst = Installation(client_key=None)
        self.inst.create_installation()

    def tearDown(self):
        self.inst.close()

    def test_login_reads_only_the_sections_present(self):
        edit_ini(self.inst.settings_file, {("HostDB", "DBCount"): "2000000000"})
        params = os.path.join(ini_value(self.inst.settings_file, "Paths", "ParamPath"), "params.ini")
        edit_ini(params, {("Repositories", "Count"): "2000000000",
                          ("Repository7", "Name"): "Seventh", ("Repository7", "URL"): "https://repository.example/7"})
        self.inst.register()
        client = Client(self.inst, self.inst.start_bus())
        msg, _, ok = client.call("Login", "Demo", self.inst.client_key)
        self.assertTrue(bool(ok), str(msg))
        self.assertTrue(bool(client.get("LoggedIn")))
        # The one repository present is there: saving a link writes the list back.
        _, saved = client.call("SaveRepositoryLink", "Eighth", "https://repository.example/8", "")
        self.assertTrue(bool(saved))
        self.assertEqual(ini_value(params, "Repositories", "Count"), "2")
        self.assertEqual(ini_value(params, "Repository1", "Name"), "Seventh")
        self.assertEqual(ini_value(params, "Repository2", "Name"), "Eighth")


def query_document(name, guid):
    return ('<?xml version="1.0"?>\r\n<Query SQLName="%s" GUID="%s" Author="Tests" Version="1.00" '
            'EditDate="2024-06-01T09:00:00" DBType="999VKAPPS" DBVersion="1.0" ApplicationVersion="1.2.1.0" '
            'QueryPublished="Yes" LicensedBy="" CertString="" PrintHeader="" PrintFooter="" '
            'RunPeriod="1899-12-30T00:00:00" CreateExportFile="false" Password="" IsTemplate="false" '
            'EmailBlocked="false" ClearWorksheets="false">\r\n  <Description>Test query</Description>\r\n'
            '  <Parameters Count="0"/>\r\n  <Statements Count="1">\r\n'
            '    <Statement Sequence="1" StatementName="S1" Description="" StatementType="Execute" '
            'DBType="999VKAPPS" GUID="{0A1B2C3D-0000-4000-9000-00000000000%s}" FormatInEditor="Yes">'
            'SELECT COUNT(*) FROM PATIENTS</Statement>\r\n  </Statements>\r\n  <Outputs Count="0"/>\r\n</Query>\r\n'
            % (name, guid, guid[-2]))


class QueryFilesThatAreNotFiles(unittest.TestCase):
    def setUp(self):
        self.inst = Installation(client_key=None)
        self.inst.create_installation()
        files = tempfile.mkdtemp(dir=self.inst.root)
        for name, guid in (("Good", GOOD), ("Blocked", BLOCKED)):
            path = os.path.join(files, name + ".aql")
            with open(path, "w", newline="") as f:
                f.write(query_document(name, guid))
            self.inst.add_query(path)
        self.blocked = os.path.join(self.query_folder(), "Blocked.aql")
        self.assertTrue(os.path.isfile(self.blocked))
        self.inst.register()
        self.bus, self.client = self.inst.login_demo()

    def tearDown(self):
        self.inst.close()

    def query_folder(self):
        section = None
        with open(self.inst.settings_file, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.strip()
                if line.startswith("["):
                    section = line.strip("[]").lower()
                elif section == "paths" and line.lower().startswith("sqlscriptpath="):
                    return line.split("=", 1)[1].strip()
        self.fail("no query folder in " + self.inst.settings_file)

    def error_log(self):
        with open(os.path.join(self.inst.home, "Errorlog.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def test_run_query_reports_the_file_and_the_next_calls_are_served(self):
        kinds = (("a FIFO", lambda p: os.mkfifo(p, 0o600)),
                 ("a folder", lambda p: os.mkdir(p, 0o700)),
                 ("a character device", lambda p: os.symlink("/dev/null", p)))
        for kind, make in kinds:
            with self.subTest(kind=kind):
                if os.path.isdir(self.blocked) and not os.path.islink(self.blocked):
                    os.rmdir(self.blocked)
                elif os.path.lexists(self.blocked):
                    os.unlink(self.blocked)
                make(self.blocked)
                # A runner blocked on the file would let this call time out.
                # A query that cannot be loaded is no run: False, and the
                # reason goes to the error log.
                self.assertFalse(bool(self.client.call("RunQuery", BLOCKED, dbus.Array([], signature="s"))))
                self.assertIn('Cannot read "%s": it is %s, not a regular file' % (self.blocked, kind),
                              self.error_log())
                # The next calls are served, a run included.
                self.assertEqual(float(self.client.call("GetRunDate", BLOCKED)), NO_DATE)
                self.assertTrue(bool(self.client.call("RunQuery", GOOD, dbus.Array([], signature="s"))))
                self.assertNotEqual(float(self.client.call("GetRunDate", GOOD)), NO_DATE)
                self.assertTrue(bool(self.client.get("LoggedIn")))


if __name__ == "__main__":
    unittest.main()
