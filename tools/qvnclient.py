#!/usr/bin/python3
"""Command-line client of the query runner on the session bus.

    qvnclient.py demo [--alias ALIAS] [--run GUID ...] [--log FILE] [--show DB:TABLE]
        show the runner's state, log in, run the given stored queries and say what they did
    qvnclient.py login --alias ALIAS
        log in and print the result
    qvnclient.py run --alias ALIAS GUID
        log in and run one stored query

While a query runs, demo and run show its progress from the runner's signals:
on a terminal a bar redrawn in place (statement n of m, the time so far, the
statement running), otherwise one line for each step; then a table of the
statements and the outputs written. Signals need the GLib main loop of
python3-gi; without it the run is shown as before, from the log (--log).

The client key is read from the file named by --key-file (a line "Key=..." or
the key alone) or from the environment variable QVNRUNNER_CLIENT_KEY; it is
never taken on the command line, where other users could read it.
The runner is started by D-Bus activation on the first call.
"""
import argparse
import datetime
import os
import shutil
import sqlite3
import sys
import threading
import time

import dbus

try:
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib
except ImportError:  # no python3-gi: runs are shown without their progress
    DBusGMainLoop = None
    GLib = None

BUS_NAME = "QVNRunner.libQVNRunner"
CLASS_PATH = "/QVNRunner/libQVNRunner"
RUNNER_IF = "QVNRunner.QVNRunnerLib"
PROPS_IF = "org.freedesktop.DBus.Properties"
EVENTS_IF = "QVNRunner.IlibQVNRunnerEvents"
NULL_DATE = -70000.0
# A query may run for a long time: a week before the client gives up.
CALL_TIMEOUT = 7 * 24 * 3600


def date_text(value):
    if value == NULL_DATE:
        return "never"
    moment = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=float(value))
    return moment.strftime("%d/%m/%Y %H:%M:%S")


class Runner:
    def __init__(self):
        # With a main loop the bus can deliver the runner's signals while a
        # run is waited for; blocking calls work as before.
        self.bus = dbus.SessionBus(mainloop=DBusGMainLoop()) if GLib else dbus.SessionBus()
        factory = self.bus.get_object(BUS_NAME, CLASS_PATH)
        self.path = factory.CreateInstance(dbus_interface="QVNRunner.ClassFactory")
        self.obj = self.bus.get_object(BUS_NAME, self.path)

    def prop(self, name):
        return self.obj.Get(RUNNER_IF, name, dbus_interface=PROPS_IF)

    def set_prop(self, name, value):
        self.obj.Set(RUNNER_IF, name, value, dbus_interface=PROPS_IF)

    def call(self, member, *args):
        return getattr(self.obj, member)(*args, dbus_interface=RUNNER_IF, timeout=CALL_TIMEOUT)

    def run_with_progress(self, guid, progress):
        """RunQuery, with the runner's signals for this object passed to
        progress while it runs. Raises the call's DBusException."""
        loop = GLib.MainLoop()
        outcome = {}

        def replied(value):
            outcome["value"] = bool(value)
            loop.quit()

        def failed(error):
            outcome["error"] = error
            loop.quit()

        # Only this object's signals: another client's run is not ours to show.
        match = self.bus.add_signal_receiver(progress.signal, dbus_interface=EVENTS_IF, path=self.path,
                                             member_keyword="member")
        timer = GLib.timeout_add(500, progress.tick)
        try:
            self.obj.RunQuery(guid, dbus.Array([], signature="s"), dbus_interface=RUNNER_IF, timeout=CALL_TIMEOUT,
                              reply_handler=replied, error_handler=failed)
            # The runner sends every signal of a run before its reply, and the
            # bus keeps their order: when the reply is in, so is the progress.
            loop.run()
        finally:
            GLib.source_remove(timer)
            match.remove()
            progress.close()
        if "error" in outcome:
            raise outcome["error"]
        return outcome["value"]

    def close(self):
        try:
            self.obj.Logout(dbus_interface=RUNNER_IF)
            self.obj.Release(dbus_interface="QVNRunner.Object")
        except dbus.exceptions.DBusException:
            pass  # a failed login has already ended the runner


class LogFollower(threading.Thread):
    """Prints the runner's progress lines while a call is running."""

    WANTED = ("Statement run", "Running query", "Query run", "Duplicate value")

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.stop = threading.Event()
        self.offset = os.path.getsize(path) if path and os.path.exists(path) else 0

    def run(self):
        while not self.stop.is_set():
            self.drain()
            time.sleep(0.2)
        self.drain()

    def drain(self):
        if not self.path or not os.path.exists(self.path):
            return
        if os.path.getsize(self.path) < self.offset:
            self.offset = 0  # the log was rotated
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
            self.offset = f.tell()
        for line in data.decode("utf-8", "replace").splitlines():
            body = line.split(": ", 1)[-1]
            if body.startswith(self.WANTED):
                print("    runner: " + body)


def clock(seconds):
    seconds = int(seconds)
    if seconds >= 3600:
        return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)
    return "%02d:%02d" % (seconds // 60, seconds % 60)


class Progress:
    """The progress of one run, from the runner's signals. On a terminal one
    line, redrawn in place; otherwise a plain line for each step, which reads
    well in a log or a pipe."""

    WIDTH = 20

    def __init__(self, out=None):
        self.out = out or sys.stdout
        self.tty = self.out.isatty()
        self.began = time.monotonic()
        self.name = ""
        self.total = 0
        self.index = 0      # the statement running (from 1), 0 before the first
        self.current = ""
        self.done = 0
        self.statements = []  # (index, name, kind, rows, seconds)
        self.outputs = []     # (name, path)
        self.finished = None  # (success, message, seconds)
        self.drawn = False

    def signal(self, *args, member=None):
        if member == "QueryStarted":
            self.name, self.total = str(args[1]), int(args[2])
            self.say("query %s: %d statements" % (self.name, self.total))
        elif member == "StatementStarted":
            self.index, self.current = int(args[0]), str(args[1])
            self.say("statement %d of %d: %s" % (self.index, self.total, self.current))
        elif member == "StatementFinished":
            index, name, kind, rows, seconds = int(args[0]), str(args[1]), str(args[2]), int(args[3]), float(args[4])
            self.statements.append((index, name, kind, rows, seconds))
            self.done = index
            self.say("statement %d of %d done: %s, %s rows, %.2f s"
                     % (index, self.total, name, "?" if rows < 0 else rows, seconds))
        elif member == "OutputWritten":
            self.outputs.append((str(args[0]), str(args[1])))
            self.say("output %s written: %s" % (args[0], args[1]))
        elif member == "QueryFinished":
            self.finished = (bool(args[0]), str(args[1]), float(args[2]))
        self.draw()

    def say(self, text):
        if not self.tty:
            print("    %s" % text, file=self.out, flush=True)

    def line(self):
        filled = self.WIDTH * self.done // self.total if self.total else 0
        bar = "[" + "#" * filled + "." * (self.WIDTH - filled) + "]"
        text = "%s statement %d of %d  %s" % (bar, self.index, self.total, clock(time.monotonic() - self.began))
        if self.current and self.done < self.total:
            text += "  " + self.current
        return text

    def draw(self):
        if not self.tty:
            return
        width = shutil.get_terminal_size().columns
        # Cut to the terminal: a wrapped line could not be redrawn in place.
        self.out.write("\r" + self.line()[:max(width - 1, 10)] + "\x1b[K")
        self.out.flush()
        self.drawn = True

    def tick(self):
        self.draw()  # the clock moves while a statement runs
        return True

    def close(self):
        if self.drawn:
            self.out.write("\n")
            self.out.flush()
            self.drawn = False

    def summary(self):
        if self.statements:
            rows = [("#", "statement", "kind", "rows", "seconds")]
            rows += [(str(i), n, k, "?" if r < 0 else str(r), "%.2f" % s) for i, n, k, r, s in self.statements]
            widths = [max(len(r[c]) for r in rows) for c in range(5)]
            for r in rows:
                print("    " + "  ".join(v.rjust(w) if c in (0, 3, 4) else v.ljust(w)
                                         for c, (v, w) in enumerate(zip(r, widths))).rstrip())
        for name, path in self.outputs:
            print("    output %s: %s" % (name, path))
        if self.finished and not self.finished[0] and self.finished[1]:
            print("    not complete: %s" % self.finished[1].splitlines()[0])


def run_query(runner, guid, log):
    before = float(runner.call("GetRunDate", guid))
    print("Running query %s (last run: %s) ..." % (guid, date_text(before)), flush=True)
    started = time.monotonic()
    if GLib:
        progress = Progress()
        try:
            ok = runner.run_with_progress(guid, progress)
        finally:
            progress.summary()
    else:
        follower = LogFollower(log)
        follower.start()
        try:
            ok = bool(runner.call("RunQuery", guid, dbus.Array([], signature="s")))
        finally:
            follower.stop.set()
            follower.join()
    after = float(runner.call("GetRunDate", guid))
    print("  result:     %s" % ("outputs written" if ok else "statements run, outputs not written"))
    print("  took:       %.1f s" % (time.monotonic() - started))
    print("  run date:   %s" % date_text(after))
    show_outputs(runner, guid)
    return ok


def show_outputs(runner, guid, lines=4):
    """The files the query writes, each with its first lines."""
    for path in runner.call("GetNonExcelOutputsForQuery", guid) or []:
        print("  output:     %s" % path)
        try:
            with open(path, encoding="utf-8", errors="replace", newline="") as f:
                for i, line in enumerate(f):
                    if i == lines:
                        print("                ...")
                        break
                    print("                %s" % line.rstrip("\r\n"))
        except OSError as e:
            print("                (not readable: %s)" % e.strerror)


def show_table(target):
    db, table = target.rsplit(":", 1)
    with sqlite3.connect(db) as con:
        cur = con.execute("SELECT * FROM %s" % table.replace('"', ""))
        names = [d[0] for d in cur.description]
        rows = cur.fetchall()
    print("  %s now holds %d rows:" % (table, len(rows)))
    print("    " + " | ".join(names))
    for row in rows:
        print("    " + " | ".join("" if v is None else str(v) for v in row))


def demo(args):
    runner = Runner()
    print("Runner object:      %s" % runner.path)
    print("LoggedIn:           %s" % bool(runner.prop("LoggedIn")))
    print("LoggingLevel:       %d" % int(runner.prop("LoggingLevel")))
    print("Logging in to system '%s' ..." % args.alias)
    msg, error_id, ok = runner.call("Login", args.alias, args.key)
    if not ok:
        print("Login failed (error %d): %s" % (int(error_id), msg))
        runner.close()
        return 2
    print("Login succeeded.  LoggedIn: %s" % bool(runner.prop("LoggedIn")))
    # Information level, so that the runner logs each statement it runs.
    runner.set_prop("LoggingLevel", dbus.Int32(3))
    status = 0
    for guid in args.run or []:
        try:
            if not run_query(runner, guid, args.log):
                status = 3
        except dbus.exceptions.DBusException as e:
            print("  the run failed: %s" % e.get_dbus_message())
            status = 3
    for target in args.show or []:
        show_table(target)
    runner.close()
    return status


def login(args):
    runner = Runner()
    msg, error_id, ok = runner.call("Login", args.alias, args.key)
    print("%s\t%d\t%s" % (bool(ok), int(error_id), msg))
    runner.close()
    return 0 if ok else 2


def run(args):
    runner = Runner()
    msg, error_id, ok = runner.call("Login", args.alias, args.key)
    if not ok:
        print("Login failed (error %d): %s" % (int(error_id), msg), file=sys.stderr)
        return 2
    try:
        ok = run_query(runner, args.guid, args.log)
    finally:
        # A failed run still gives the object back.
        runner.close()
    return 0 if ok else 3


def read_key(path):
    if not path:
        return os.environ.get("QVNRUNNER_CLIENT_KEY", "")
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.lower().startswith("key="):
                return line[4:].strip()
            if line and not line.startswith("[") and "=" not in line:
                return line
    return ""


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    for name in ("demo", "login", "run"):
        s = sub.add_parser(name)
        s.add_argument("--key-file")
        s.add_argument("--alias", default="Demo")
        s.add_argument("--log", help="the runner's log file, to show its progress")
        if name == "demo":
            s.add_argument("--run", action="append", metavar="GUID")
            s.add_argument("--show", action="append", metavar="DB:TABLE")
        if name == "run":
            s.add_argument("guid")
    args = p.parse_args()
    args.key = read_key(args.key_file)
    if not args.key:
        print("No client key: give --key-file or set QVNRUNNER_CLIENT_KEY", file=sys.stderr)
        return 1
    try:
        return {"demo": demo, "login": login, "run": run}[args.command](args)
    except dbus.exceptions.DBusException as e:
        print("Runner error %s: %s" % (e.get_dbus_name(), e.get_dbus_message()), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
