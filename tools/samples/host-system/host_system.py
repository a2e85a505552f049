#!/usr/bin/python3
"""A sample host clinical system for the Stratum query runner, served on the
session bus (runner/QVNHostSystem.xml). A third party can start from it.

The runner reaches a host system by the bus name its system settings give as
[Interface] ClassName; the runner's own settings must list that name under
[Automation] AllowedClasses. The bus activates this program by that name (see
example.service) and the runner calls it on the object path made of the name.

Usage:
    host_system.py serve BUS_NAME STATE_FILE
        serve the host system of STATE_FILE under BUS_NAME
    host_system.py init STATE_FILE --organisation NAME --national-code CODE
        write a new state file (owner-only) with no users and no searches
    host_system.py add-user STATE_FILE ID LOGIN [--title T] [--surname S]
                   [--forenames F] [--function F] [--inactive]
        add or replace a user; the password is read from standard input

The state file is JSON, rewritten whole (a temporary file and a rename) after
every change and read again before every search operation, so its searches,
hit lists and locks are what the host system holds at any moment:

    {"organisation": {"name": ..., "nationalCode": ...},
     "databaseVersion": "1.0",
     "users": [{"id", "login", "title", "surname", "forenames", "function",
                "active", "password": "pbkdf2-sha256$<iterations>$<salt>$<hash>"}],
     "searches": [{"id", "name", "definition", "lockedBy", "patients": [ids] or null}],
     "externalRequests": [{"handle", "request", "status", "text"}]}

Behaviour:
- Login checks the user table (login names ignore case, salted PBKDF2 hashes,
  inactive users refused). Each bus peer has its own login; calls that reach
  users, searches or external data need one.
- A search is an object at <path>/Searches/<id>. A new search is named by the
  first line of its definition. A search is locked by the login name of the
  peer that locked it; a refused lock answers "Locked by <holder>". Clearing
  or populating a search locked by someone else is refused. Populating with
  IsNull leaves an empty hit list, recorded as null ("patients": null).
- External data: ExternalDataInit takes a request (trimmed; the trimmed text
  comes back as RequestOut) and answers a handle. The first two status polls
  answer 0 ("Running"); the third finishes: status 1 ("Finished"), or, for a
  request holding "fail:", status 2 with the text after it (up to a "<" or the
  end of the line) as the reason. Finished and failed requests are recorded
  in the state file. ExternalDataCancel ends a request (its later status is 3,
  "Cancelled"). A handle the host does not know comes back as 0 from both,
  and its status is 2.
- The program logs to its standard error; InitLogging only notes the runner's
  log paths.
"""
import argparse
import base64
import getpass
import hashlib
import hmac
import json
import os
import secrets
import sys
import tempfile

SYSTEM_IF = "QVNRunner.HostSystem"
SEARCH_IF = "QVNRunner.HostSearch"
ERROR = "QVNRunner.HostSystem.Error.Failed"
ITERATIONS = 200000


# ---- the state file ------------------------------------------------------------------------

def load_state(path):
    with open(path, encoding="utf-8") as f:
        state = json.load(f)
    for key, default in (("users", []), ("searches", []), ("externalRequests", []),
                         ("organisation", {}), ("databaseVersion", "1.0")):
        state.setdefault(key, default)
    return state


def save_state(path, state):
    # Owner-only (it holds password hashes), and replaced whole so that a
    # reader never sees half a file.
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".host-state-")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(state, f, indent=1)
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


def hash_password(password):
    salt = secrets.token_bytes(16)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, ITERATIONS)
    return "pbkdf2-sha256$%d$%s$%s" % (ITERATIONS, base64.b64encode(salt).decode(), base64.b64encode(digest).decode())


def verify_password(password, stored):
    try:
        kind, iterations, salt, digest = stored.split("$")
        if kind != "pbkdf2-sha256":
            return False
        computed = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), base64.b64decode(salt), int(iterations))
        return hmac.compare_digest(computed, base64.b64decode(digest))
    except (ValueError, AttributeError):
        return False


# ---- the service -----------------------------------------------------------------------------

def serve(bus_name, state_path):
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    def log(text):
        print("host_system: " + text, file=sys.stderr, flush=True)

    def fail(text):
        raise dbus.exceptions.DBusException(text, name=ERROR)

    class Search(dbus.service.Object):
        def __init__(self, system, search_id):
            self.system = system
            self.search_id = search_id
            self.object_path = "%s/Searches/%d" % (system.path, search_id)
            super().__init__(system.connection, self.object_path)

        def edit(self, sender, change):
            """Runs change(search, holder) on the search as the file holds it
            now and writes the file back."""
            holder = self.system.login_of(sender)
            state = load_state(state_path)
            for search in state["searches"]:
                if search["id"] == self.search_id:
                    result = change(search, holder)
                    save_state(state_path, state)
                    return result
            fail("The search no longer exists")

        def writable(self, search, holder):
            if search.get("lockedBy") not in (None, holder):
                fail("Search %s is locked by %s" % (search["name"], search["lockedBy"]))

        @dbus.service.method(SEARCH_IF, in_signature="", out_signature="s", sender_keyword="sender")
        def SearchName(self, sender=None):
            return self.edit(sender, lambda s, h: s["name"])

        @dbus.service.method(SEARCH_IF, in_signature="s", out_signature="sb", sender_keyword="sender")
        def ApplyLock(self, reason, sender=None):
            def lock(search, holder):
                if search.get("lockedBy") in (None, holder):
                    search["lockedBy"] = holder
                    return (reason, True)
                return ("Locked by " + search["lockedBy"], False)
            return self.edit(sender, lock)

        @dbus.service.method(SEARCH_IF, in_signature="", out_signature="b", sender_keyword="sender")
        def ClearHitlist(self, sender=None):
            def clear(search, holder):
                self.writable(search, holder)
                search["patients"] = []
                return True
            return self.edit(sender, clear)

        @dbus.service.method(SEARCH_IF, in_signature="aib", out_signature="", sender_keyword="sender")
        def Populate(self, patient_ids, is_null, sender=None):
            def populate(search, holder):
                self.writable(search, holder)
                # null records that the runner handed over no array at all.
                search["patients"] = None if is_null else [int(i) for i in patient_ids]
                log("search %s holds %d patients" % (search["name"], len(search["patients"] or [])))
            self.edit(sender, populate)

        @dbus.service.method(SEARCH_IF, in_signature="", out_signature="b", sender_keyword="sender")
        def UnLock(self, sender=None):
            def unlock(search, holder):
                if search.get("lockedBy") != holder:
                    return False
                search["lockedBy"] = None
                return True
            return self.edit(sender, unlock)

    class HostSystem(dbus.service.Object):
        def __init__(self, connection, path):
            self.path = path
            super().__init__(connection, path)
            self.sessions = {}       # bus peer -> user record
            self.search_objects = {}  # search id -> Search
            self.search_ids = []      # the search list as last read
            self.requests = {}        # handle -> {"request", "polls", "state"}
            self.next_handle = 1
            self.log_paths = ()
            self.settings_file = ""
            self.read_searches()

        def user_of(self, sender):
            user = self.sessions.get(sender)
            if user is None:
                fail("Not logged in to the host system")
            return user

        def login_of(self, sender):
            return self.user_of(sender)["login"]

        def read_searches(self):
            state = load_state(state_path)
            self.search_ids = [s["id"] for s in sorted(state["searches"], key=lambda s: s["id"])]
            for search_id in self.search_ids:
                if search_id not in self.search_objects:
                    self.search_objects[search_id] = Search(self, search_id)

        @dbus.service.method(SYSTEM_IF, in_signature="ssssii", out_signature="")
        def InitLogging(self, error_log, application_log, sql_log, audit_log, max_size, customer_id):
            self.log_paths = (str(error_log), str(application_log), str(sql_log), str(audit_log))

        @dbus.service.method(SYSTEM_IF, in_signature="s", out_signature="")
        def SetInifileName(self, settings_file):
            self.settings_file = str(settings_file)

        @dbus.service.method(SYSTEM_IF, in_signature="sss", out_signature="b", sender_keyword="sender")
        def Login(self, connection_or_alias, login_name, password, sender=None):
            self.sessions.pop(sender, None)
            for user in load_state(state_path)["users"]:
                if user["login"].lower() == str(login_name).lower():
                    if user.get("active", True) and verify_password(str(password), user.get("password", "")):
                        self.sessions[sender] = user
                        log("%s logged in for %s" % (user["login"], connection_or_alias))
                        return True
                    break
            log("login refused for %s" % login_name)
            return False

        @dbus.service.method(SYSTEM_IF, in_signature="", out_signature="i", sender_keyword="sender")
        def LoggedUserID(self, sender=None):
            user = self.sessions.get(sender)
            return user["id"] if user else 0

        @dbus.service.method(SYSTEM_IF, in_signature="", out_signature="s")
        def DBVersion(self):
            return load_state(state_path)["databaseVersion"]

        @dbus.service.method(SYSTEM_IF, in_signature="", out_signature="s")
        def OrganisationNationalCode(self):
            return load_state(state_path)["organisation"].get("nationalCode", "")

        @dbus.service.method(SYSTEM_IF, in_signature="", out_signature="a(issss)", sender_keyword="sender")
        def ActiveUsers(self, sender=None):
            self.user_of(sender)
            return [(u["id"], u.get("title", ""), u.get("surname", ""), u.get("forenames", ""), u.get("function", ""))
                    for u in load_state(state_path)["users"] if u.get("active", True)]

        @dbus.service.method(SYSTEM_IF, in_signature="i", out_signature="s", sender_keyword="sender")
        def UserNameFromID(self, user_id, sender=None):
            self.user_of(sender)
            for u in load_state(state_path)["users"]:
                if u["id"] == user_id:
                    return " ".join(p for p in (u.get("title", ""), u.get("forenames", ""), u.get("surname", "")) if p)
            return ""

        @dbus.service.method(SYSTEM_IF, in_signature="", out_signature="s")
        def LicenseString(self):
            return load_state(state_path)["organisation"].get("name", "")

        @dbus.service.method(SYSTEM_IF, in_signature="", out_signature="b")
        def SupportsHitLists(self):
            return True

        @dbus.service.method(SYSTEM_IF, in_signature="", out_signature="", sender_keyword="sender")
        def SearchListSQLReadAll(self, sender=None):
            self.user_of(sender)
            self.read_searches()

        @dbus.service.method(SYSTEM_IF, in_signature="", out_signature="i", sender_keyword="sender")
        def SearchListCount(self, sender=None):
            self.user_of(sender)
            return len(self.search_ids)

        @dbus.service.method(SYSTEM_IF, in_signature="i", out_signature="o", sender_keyword="sender")
        def SearchListItem(self, index, sender=None):
            self.user_of(sender)
            if not 0 <= index < len(self.search_ids):
                fail("List index out of bounds (%d)" % index)
            return dbus.ObjectPath(self.search_objects[self.search_ids[index]].object_path)

        @dbus.service.method(SYSTEM_IF, in_signature="s", out_signature="b", sender_keyword="sender")
        def SearchListAddExternalSearch(self, definition, sender=None):
            self.user_of(sender)
            name = str(definition).splitlines()[0].strip() if str(definition).strip() else ""
            if not name:
                return False
            state = load_state(state_path)
            search_id = max([s["id"] for s in state["searches"]], default=0) + 1
            state["searches"].append({"id": search_id, "name": name[:100], "definition": str(definition),
                                      "lockedBy": None, "patients": []})
            save_state(state_path, state)
            self.search_objects[search_id] = Search(self, search_id)
            self.search_ids.append(search_id)
            return True

        @dbus.service.method(SYSTEM_IF, in_signature="s", out_signature="si", sender_keyword="sender")
        def ExternalDataInit(self, request, sender=None):
            self.user_of(sender)
            request = str(request).strip()
            if not request:
                fail("The external data request is empty")
            handle = self.next_handle
            self.next_handle += 1
            self.requests[handle] = {"request": request, "polls": 0, "state": "running"}
            return (request, handle)

        @dbus.service.method(SYSTEM_IF, in_signature="i", out_signature="isi", sender_keyword="sender")
        def ExternalDataStatus(self, handle, sender=None):
            self.user_of(sender)
            r = self.requests.get(int(handle))
            if r is None:
                return (0, "Unknown external data request %d" % handle, 2)
            if r["state"] == "cancelled":
                return (handle, "Cancelled", 3)
            if r["state"] == "running":
                r["polls"] += 1
                if r["polls"] <= 2:
                    return (handle, "Running", 0)
                failed = "fail:" in r["request"]
                r["state"] = "failed" if failed else "finished"
                reason = r["request"].split("fail:", 1)[1].split("<", 1)[0].splitlines()[0] if failed else ""
                r["text"] = reason.strip() if failed else "Finished"
                state = load_state(state_path)
                state["externalRequests"].append({"handle": int(handle), "request": r["request"],
                                                  "status": 2 if failed else 1, "text": r["text"]})
                save_state(state_path, state)
            return (handle, r["text"], 2 if r["state"] == "failed" else 1)

        @dbus.service.method(SYSTEM_IF, in_signature="i", out_signature="i", sender_keyword="sender")
        def ExternalDataCancel(self, handle, sender=None):
            self.user_of(sender)
            r = self.requests.get(int(handle))
            if r is None:
                return 0
            if r["state"] == "running":
                r["state"] = "cancelled"
            return handle

        @dbus.service.method(SYSTEM_IF, in_signature="", out_signature="", sender_keyword="sender")
        def Logout(self, sender=None):
            user = self.sessions.pop(sender, None)
            if user:
                log("%s logged out" % user["login"])

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    system = HostSystem(bus, "/" + bus_name.replace(".", "/"))

    # A peer that leaves the bus is logged out, as a closed host session is.
    def owner_changed(name, old, new):
        if name.startswith(":") and not new:
            system.sessions.pop(name, None)
    bus.add_signal_receiver(owner_changed, "NameOwnerChanged", "org.freedesktop.DBus",
                            "org.freedesktop.DBus", "/org/freedesktop/DBus")
    # Asked for last, so that no call arrives before the objects exist.
    name = dbus.service.BusName(bus_name, bus, do_not_queue=True)
    log("serving %s from %s" % (bus_name, state_path))
    loop = GLib.MainLoop()
    loop.run()
    del name


# ---- administration --------------------------------------------------------------------------

def init(args):
    state = {"organisation": {"name": args.organisation, "nationalCode": args.national_code},
             "databaseVersion": args.database_version, "users": [], "searches": [], "externalRequests": []}
    save_state(args.state_file, state)


def add_user(args):
    password = getpass.getpass("Password: ") if sys.stdin.isatty() else sys.stdin.readline().rstrip("\r\n")
    if not password:
        sys.exit("add-user: an empty password is refused")
    state = load_state(args.state_file)
    state["users"] = [u for u in state["users"] if u["id"] != args.id and u["login"].lower() != args.login.lower()]
    state["users"].append({"id": args.id, "login": args.login, "title": args.title, "surname": args.surname,
                           "forenames": args.forenames, "function": args.function, "active": not args.inactive,
                           "password": hash_password(password)})
    save_state(args.state_file, state)


def main(argv):
    parser = argparse.ArgumentParser(description="A sample host clinical system on the session bus.")
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("serve")
    p.add_argument("bus_name")
    p.add_argument("state_file")
    p = commands.add_parser("init")
    p.add_argument("state_file")
    p.add_argument("--organisation", required=True)
    p.add_argument("--national-code", required=True)
    p.add_argument("--database-version", default="1.0")
    p = commands.add_parser("add-user")
    p.add_argument("state_file")
    p.add_argument("id", type=int)
    p.add_argument("login")
    p.add_argument("--title", default="")
    p.add_argument("--surname", default="")
    p.add_argument("--forenames", default="")
    p.add_argument("--function", default="")
    p.add_argument("--inactive", action="store_true")
    args = parser.parse_args(argv)
    if args.command == "serve":
        serve(args.bus_name, args.state_file)
    elif args.command == "init":
        init(args)
    else:
        add_user(args)


if __name__ == "__main__":
    main(sys.argv[1:])
