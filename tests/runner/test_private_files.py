"""An installation made by the admin tool and used by the runner belongs to the
user who runs them, whatever umask they run with: another local user can read
none of its databases, logs, settings, keys or query files. The secret only the
runner uses is the installation's own, and what is stored with it is read back
by the runner. What the runner logs before its log exists, and every error,
reaches the log."""
import json
import os
import re
import sqlite3
import stat
import subprocess
import sys
import tempfile
import unittest

import dbus

from busfixture import Client, Installation, admin_bin, wait_gone
from test_run_query import query_file

SAMPLE = "{5A3C9E1B-7D24-4F6A-9B8E-2C1D0F3A4B57}"
BUILT_IN_PASSPHRASE = "quorum-bend=4, vellum-twist=kb77198"
FAILED = "QVNRunner.Error.Failed"
BROKEN = "{0A1B2C3D-0000-4000-8000-000000000002}"


def settings_value(path, section, key):
    """A value of an INI file as the runner reads it (names ignore case, first match wins)."""
    current = None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                current = line[1:line.index("]")].strip().lower()
            elif current == section.lower() and "=" in line:
                name, value = line.split("=", 1)
                if name.strip().lower() == key.lower():
                    return value.strip()
    return None


def set_settings_value(path, section, key, value):
    with open(path) as f:
        lines = f.read().splitlines()
    current = None
    for i, line in enumerate(lines):
        if line.strip().startswith("["):
            current = line.strip()[1:-1].lower()
        elif current == section.lower() and line.split("=", 1)[0].strip().lower() == key.lower():
            lines[i] = "%s=%s" % (key, value)
            break
    else:
        lines += ["[%s]" % section, "%s=%s" % (key, value)]
    # Written in place, so the file keeps its permissions.
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def openable_as(uid, gid, paths):
    """The paths a process of that user and group (and no other group) can open
    for reading (files) or list (folders)."""
    script = ("import json, os, sys\n"
              "seen = []\n"
              "for p in json.load(sys.stdin):\n"
              "    try:\n"
              "        if p.endswith('/'):\n"
              "            os.listdir(p)\n"
              "        else:\n"
              "            open(p, 'rb').close()\n"
              "        seen.append(p)\n"
              "    except OSError:\n"
              "        pass\n"
              "print(json.dumps(seen))\n")
    r = subprocess.run(["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups",
                        sys.executable, "-c", script],
                       input=json.dumps(paths), capture_output=True, text=True, timeout=60, cwd="/")
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def nobody_ids():
    """The user and group of the other local user the tests act as."""
    ids = [int(subprocess.run(["id", flag, "nobody"], capture_output=True, text=True, check=True).stdout)
           for flag in ("-u", "-g")]
    return ids[0], ids[1]


def process_umask(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Umask:"):
                return int(line.split()[1], 8)
    raise AssertionError("no umask for process %d" % pid)


def is_settings_or_key(name):
    """Settings and key files are owner-only whatever the site grants."""
    return name.lower().endswith((".ini", ".cfg"))


class Site:
    """An installation made by the admin tool in a folder other users can reach
    (so that only the installation's own permissions keep them out), with the
    runner registered on a private bus."""

    def __init__(self, test, umask=0o022, group_read=False):
        self.inst = Installation(client_key=None)
        test.addCleanup(self.inst.close)
        # The temporary folder above is private; opened up, only the
        # installation's own permissions stand between it and other users.
        os.chmod(self.inst.root, 0o755)
        self.root = os.path.join(self.inst.root, "site")
        self.inst.home = os.path.join(self.root, "home")
        self.inst.env["QVNRUNNER_HOME"] = self.inst.home
        self.runner_settings = os.path.join(self.inst.home, "RunnerSettings.ini")
        self.umask = umask
        old = os.umask(umask)
        try:
            r = subprocess.run([admin_bin(), "create-installation", self.root, "--alias", "Demo"]
                               + (["--group-read"] if group_read else []),
                               env=self.inst.env, capture_output=True, text=True, timeout=120)
            test.assertEqual(r.returncode, 0, r.stderr)
            self.inst.register()
        finally:
            os.umask(old)
        self.client_key = settings_value(self.runner_settings, "Client", "Key")

    def start(self):
        """The bus, and through it the runner, under the site's umask."""
        old = os.umask(self.umask)
        try:
            bus = self.inst.start_bus()
            client = Client(self.inst, bus)
        finally:
            os.umask(old)
        return client, self.inst.runner_pid(bus)

    def log(self):
        with open(os.path.join(self.inst.home, "Errorlog.log")) as f:
            return f.read()


class PrivateInstallation(unittest.TestCase):
    CASES = [
        # umask, group read granted
        (0o022, False),
        (0o000, False),
        (0o077, True),
        (0o000, True),
    ]

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("acting as another local user (nobody) needs root")

    def test_no_other_user_can_read_an_installation(self):
        nobody, nogroup = nobody_ids()
        for umask, group_read in self.CASES:
            with self.subTest(umask=oct(umask), group_read=group_read):
                site = Site(self, umask, group_read)
                client, pid = site.start()
                self.assertEqual(process_umask(pid), umask, "the runner did not run with the umask under test")
                msg, error_id, ok = client.call("Login", "Demo", site.client_key)
                self.assertEqual((str(msg), int(error_id), bool(ok)), ("", 0, True))
                client.set("LoggingLevel", dbus.Int32(4))
                self.assertTrue(bool(client.call("RunQuery", SAMPLE, dbus.Array([], signature="s"))))
                msg, ok = client.call("SaveRepositoryLink", "Main", "https://repo.invalid/index.xml", "hint")
                self.assertEqual((str(msg), bool(ok)), ("", True))
                client.call("Logout")
                client.release()
                self.assertTrue(wait_gone(pid), "the runner did not end")

                data_file = 0o640 if group_read else 0o600
                folder = 0o750 if group_read else 0o700
                files, folders, wrong = [], [], {}
                for dirpath, _, filenames in os.walk(site.root):
                    folders.append(dirpath + "/")
                    mode = stat.S_IMODE(os.stat(dirpath).st_mode)
                    if mode != folder:
                        wrong[dirpath + "/"] = (oct(mode), oct(folder))
                    for name in filenames:
                        path = os.path.join(dirpath, name)
                        files.append(path)
                        expected = 0o600 if is_settings_or_key(name) else data_file
                        mode = stat.S_IMODE(os.stat(path).st_mode)
                        if mode != expected:
                            wrong[path] = (oct(mode), oct(expected))
                self.assertEqual(wrong, {})
                # What the check has to cover is there.
                relative = {os.path.relpath(p, site.root) for p in files}
                for needed in ("home/RunnerSettings.ini", "home/Demo.INI", "home/001.cfg", "home/002.cfg",
                               "home/Errorlog.log", "home/StratumAuditLog.log", "home/VantorLogging.ini",
                               "data/suite.db", "data/practice.db", "params/params.ini",
                               "queries/Demo patient summary.aql"):
                    self.assertIn(needed, relative)
                self.assertIn("Query run: Demo patient summary", site.log())

                # Another user reaches nothing, not even the names.
                self.assertEqual(openable_as(nobody, nogroup, folders + files), [])
                # A member of the owner's group reads the data and logs where the
                # site granted it, and never the settings or keys.
                owner_group = os.stat(site.root).st_gid
                expected = sorted(folders + [p for p in files if not is_settings_or_key(os.path.basename(p))]) \
                    if group_read else []
                self.assertEqual(sorted(openable_as(nobody, owner_group, folders + files)), expected)

    def test_the_check_sees_a_file_other_users_can_read(self):
        # The control for the test above: the same probe does open what is open to all.
        nobody, nogroup = nobody_ids()
        inst = Installation(client_key=None)
        self.addCleanup(inst.close)
        os.chmod(inst.root, 0o755)
        path = os.path.join(inst.root, "open.txt")
        with open(path, "w") as f:
            f.write("x")
        os.chmod(path, 0o644)
        os.chmod(inst.home, 0o700)
        self.assertEqual(openable_as(nobody, nogroup, [inst.root + "/", path, inst.home + "/"]),
                         [inst.root + "/", path])


class Secrets(unittest.TestCase):
    def test_each_installation_has_a_stored_password_passphrase_of_its_own(self):
        passphrases = []
        for _ in range(2):
            site = Site(self)
            value = settings_value(site.runner_settings, "Secrets", "StoredPasswordPassphrase")
            self.assertIsNotNone(value)
            self.assertRegex(value, r"^[A-Za-z0-9]{48}$")
            passphrases.append(value)
        self.assertNotEqual(passphrases[0], passphrases[1])
        self.assertNotIn(BUILT_IN_PASSPHRASE, passphrases)

    def test_a_second_run_keeps_the_secrets(self):
        site = Site(self)
        with open(site.runner_settings) as f:
            before = f.read()
        r = subprocess.run([admin_bin(), "create-installation", site.root, "--alias", "Demo"],
                           env=site.inst.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(site.runner_settings) as f:
            self.assertEqual(f.read(), before)

    def test_the_stored_password_opens_only_with_the_installation_passphrase(self):
        site = Site(self)
        # With the built-in passphrase the stored password of the new
        # installation cannot be read: it was stored with the generated one.
        set_settings_value(site.runner_settings, "Secrets", "StoredPasswordPassphrase", BUILT_IN_PASSPHRASE)
        client, pid = site.start()
        msg, error_id, ok = client.call("Login", "Demo", site.client_key)
        self.assertEqual((str(msg), int(error_id), bool(ok)), ("Incorrect password", 17, False))
        self.assertTrue(wait_gone(pid), "the runner did not end after the failed login")


class EarlyMessagesAndLevels(unittest.TestCase):
    def test_a_settings_file_others_can_read_is_reported_in_the_log(self):
        site = Site(self)
        os.chmod(site.runner_settings, 0o644)
        client, pid = site.start()
        # The settings are read when the runner starts, before its log is opened.
        msg, _, ok = client.call("Login", "Demo", site.client_key)
        self.assertTrue(bool(ok), str(msg))
        log = site.log()
        self.assertRegex(log, r"\d\d/\d\d/\d{4}[ \d:]*: Runner settings file is readable by other users: "
                         + re.escape(site.runner_settings) + "\n")
        # Written in its place: before what the runner logged once the log was open.
        self.assertLess(log.index("Runner settings file is readable by other users"),
                        log.index("User successfully logged in"))

    def test_an_owner_only_settings_file_gives_no_warning(self):
        site = Site(self)
        client, _ = site.start()
        msg, _, ok = client.call("Login", "Demo", site.client_key)
        self.assertTrue(bool(ok), str(msg))
        self.assertNotIn("readable by other users", site.log())

    def test_errors_are_logged_at_level_zero(self):
        site = Site(self)
        folder = tempfile.mkdtemp(dir=site.inst.root)
        r = subprocess.run([admin_bin(), "add-query", site.root,
                            query_file(folder, "Broken second", BROKEN, [("S1", "CREATE TABLE FIRSTRAN (A INTEGER)"),
                                                                         ("S2", "(SELECT 1 FROM T)")])],
                           env=site.inst.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        client, _ = site.start()
        msg, _, ok = client.call("Login", "Demo", site.client_key)
        self.assertTrue(bool(ok), str(msg))
        # 0 is what the property reads before any set: a client that saves and restores it sets 0.
        client.set("LoggingLevel", dbus.Int32(int(client.get("LoggingLevel"))))
        self.assertEqual(int(client.get("LoggingLevel")), 0)
        with self.assertRaises(dbus.exceptions.DBusException) as ctx:
            client.call("RunQuery", BROKEN, dbus.Array([], signature="s"))
        self.assertEqual(ctx.exception.get_dbus_name(), FAILED)
        self.assertTrue(ctx.exception.get_dbus_message().startswith("Error Running S2\r\n"))
        log = site.log()
        self.assertIn("Error Running Broken second", log)
        # Below the level: nothing of the statements' debug lines.
        self.assertNotIn("Processed SQL for statement", log)

if __name__ == "__main__":
    unittest.main()
