"""A private runner installation and a private session bus for one test.

The runner is registered with its own -RegServer into a private XDG_DATA_HOME,
and a private dbus-daemon (the session configuration, which reads the service
files from there) activates it on the first call, as a client's bus would.
"""
import os
import shlex
import shutil
import subprocess
import tempfile
import time

import dbus

BUS_NAME = "QVNRunner.libQVNRunner"
CLASS_PATH = "/QVNRunner/libQVNRunner"
RUNNER_IF = "QVNRunner.QVNRunnerLib"
FACTORY_IF = "QVNRunner.ClassFactory"
CP_IF = "QVNRunner.ConnectionPoint"
OBJECT_IF = "QVNRunner.Object"
PROPS_IF = "org.freedesktop.DBus.Properties"
CLIENT_KEY = "test-client-key-0123456789"


def runner_bin():
    return os.environ["QVNRUNNER_BIN"]


def admin_bin():
    return os.environ["STRATUM_ADMIN_BIN"]


class Installation:
    def __init__(self, client_key=CLIENT_KEY):
        self.root = tempfile.mkdtemp(prefix="qvnrunner-test-")
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "data")
        os.makedirs(self.home)
        os.makedirs(self.data)
        if client_key is not None:
            path = os.path.join(self.home, "RunnerSettings.ini")
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write("[Client]\nKey=%s\n" % client_key)
        self.env = dict(os.environ, XDG_DATA_HOME=self.data, QVNRUNNER_HOME=self.home)
        self.daemon = None
        self.address = None

    def create_installation(self, *args):
        """A complete installation (settings, suite and host databases, a host
        user, the persisted login) made by the admin tool into this folder."""
        r = subprocess.run([admin_bin(), "create-installation", self.root, "--alias", "Demo", *args],
                           env=self.env, capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stderr
        self.settings_file = os.path.join(self.home, "Demo.INI")
        self.suite_db = os.path.join(self.root, "data", "suite.db")
        self.host_db = os.path.join(self.root, "data", "practice.db")
        with open(os.path.join(self.home, "RunnerSettings.ini")) as f:
            for line in f:
                if line.startswith("Key="):
                    self.client_key = line.strip()[4:]
        return self

    def create_with_postgres_host(self, pg, storage="999PGHOST"):
        """An installation whose third host database is the PostgreSQL database
        pg["db"] reached through ODBC, under the storage name given. The host
        user's password is the database's: an ODBC host database is opened with
        the session password."""
        pw_file = os.path.join(self.root, "password")
        with open(pw_file, "w") as f:
            f.write(pg["password"] + "\n")
        self.create_installation("--password-file", pw_file)
        with open(self.settings_file, "a") as f:
            f.write("\n[HostDB2]\nInterface=2\nIntDBType=7\nDateFormat=4\nDBName=PostgreSQL practice\n"
                    "DBStorageName=%s\nConnectionString=Driver={PostgreSQL Unicode};Server=%s;Port=%s;"
                    "Database=%s;Uid=%s;Password=x\n" % (storage, pg["host"], pg["port"], pg["db"], pg["user"]))
        with open(self.settings_file) as f:
            text = f.read().replace("DBCount=2", "DBCount=3")
        with open(self.settings_file, "w") as f:
            f.write(text)
        return self

    def install_sample_service(self, bus_name, script, *args):
        """A service file in the private XDG_DATA_HOME, so that the private bus
        activates bus_name by running the sample service script (a path below
        tools/samples, relative to the source tree) with args."""
        source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        folder = os.path.join(self.data, "dbus-1", "services")
        os.makedirs(folder, exist_ok=True)
        command = " ".join(shlex.quote(a) for a in
                           ["/usr/bin/python3", os.path.join(source, "tools", "samples", script), *args])
        with open(os.path.join(folder, bus_name + ".service"), "w") as f:
            f.write("[D-BUS Service]\nName=%s\nExec=%s\n" % (bus_name, command))

    def allow_classes(self, *bus_names, helix_class=None):
        """Lets the runner start these outside components (its settings'
        [Automation] section)."""
        path = os.path.join(self.home, "RunnerSettings.ini")
        with open(path, "a") as f:
            f.write("\n[Automation]\nAllowedClasses=%s\n" % ",".join(bus_names))
            if helix_class:
                f.write("HelixClass=%s\n" % helix_class)

    def bus_name_has_owner(self, bus, name):
        dbus_obj = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        return bool(dbus_obj.NameHasOwner(name, dbus_interface="org.freedesktop.DBus"))

    def run_program(self, *args):
        return subprocess.run([runner_bin(), *args], env=self.env, capture_output=True, text=True, timeout=30)

    def register(self):
        r = self.run_program("-RegServer")
        assert r.returncode == 0, r.stderr

    def add_query(self, path):
        """Stores the query document at path in the suite with the admin tool."""
        r = subprocess.run([admin_bin(), "add-query", self.root, path], env=self.env,
                           capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, "add-query %s: %s" % (path, r.stderr)

    def login_demo(self):
        """Starts the bus and logs in to the demo system as one client; returns
        (bus, client)."""
        bus = self.start_bus()
        client = Client(self, bus)
        msg, _, ok = client.call("Login", "Demo", self.client_key)
        assert bool(ok), str(msg)
        return bus, client

    def start_bus(self, read_only=()):
        """read_only: folders the bus, and so the runner it starts, sees
        read-only (a private mount namespace; needs root)."""
        command = ["dbus-daemon", "--session", "--nofork", "--print-address=1"]
        if read_only:
            mounts = " && ".join("mount --bind %s %s && mount -o remount,ro,bind %s" % ((shlex.quote(d),) * 3)
                                 for d in read_only)
            command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       mounts + " && exec " + " ".join(command)]
        self.daemon = subprocess.Popen(
            command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        assert self.address, "dbus-daemon gave no address"
        return self.connect()

    def connect(self):
        """A new bus peer (one client program)."""
        return dbus.bus.BusConnection(self.address)

    def runner_pid(self, bus):
        dbus_obj = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        return int(dbus_obj.GetConnectionUnixProcessID(BUS_NAME, dbus_interface="org.freedesktop.DBus"))

    def name_has_owner(self, bus):
        dbus_obj = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        return bool(dbus_obj.NameHasOwner(BUS_NAME, dbus_interface="org.freedesktop.DBus"))

    def close(self):
        if self.daemon:
            self.daemon.terminate()
            try:
                self.daemon.wait(10)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
        shutil.rmtree(self.root, ignore_errors=True)


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie child of the bus daemon has ended for our purposes.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split()[2] != "Z"
    except FileNotFoundError:
        return False


def wait_gone(pid, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not pid_alive(pid):
            return True
        time.sleep(0.05)
    return False


def stays_alive(pid, seconds=1.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not pid_alive(pid):
            return False
        time.sleep(0.05)
    return True


class Client:
    """One client program: its own bus connection and its runner object."""

    def __init__(self, inst, bus=None):
        self.bus = bus or inst.connect()
        factory = self.bus.get_object(BUS_NAME, CLASS_PATH)
        self.path = factory.CreateInstance(dbus_interface=FACTORY_IF)
        self.obj = self.bus.get_object(BUS_NAME, self.path)

    def call(self, member, *args, iface=RUNNER_IF):
        return getattr(self.obj, member)(*args, dbus_interface=iface, timeout=60)

    def get(self, prop):
        return self.obj.Get(RUNNER_IF, prop, dbus_interface=PROPS_IF)

    def set(self, prop, value):
        return self.obj.Set(RUNNER_IF, prop, value, dbus_interface=PROPS_IF)

    def release(self):
        self.call("Release", iface=OBJECT_IF)

    def advise(self):
        return self.call("Advise", iface=CP_IF)
