#!/usr/bin/python3
"""A sample bespoke data provider for the Stratum query runner.

A bespoke data provider is a session bus service. The runner activates it by
its bus name (the class name a Bespoke Data request names in its <DLL>
element, which the runner's settings must list under [Automation]
AllowedClasses) and calls the interface QVNRunner.BespokeDataProvider on the
object path made of that name ("Acme.Extracts" serves /Acme/Extracts):

  Login(s alias, s connection string) -> b   true: the provider serves the suite
  Logout()
  ExternalDataInit(s request XML) -> i       the request's handle (16-bit)
  ExternalDataStatus(n handle) -> (s, i)     status text, status: 1 when the
                                             output file is complete, 2 or 3 failed
                                             (the text says why), else working
  ExternalDataCancel(n handle)

For a request, the provider writes the extract file <GUID>.axr into the suite's
output folder: for each data set a <DataSet DatasetID="{...}"/> marker followed
by its data packet (field definitions, then rows). The runner splits it and
inserts every data set the request lists (DATASETNAME = the DatasetID) into its
TARGETTABLE.

This sample makes demonstration rows: each DATASET of the request gets the
fields PATIENT_ID (i4), SURNAME (string), SEEN (date) and WEIGHT (r8), and as
many rows as its optional <ROWS> element says (default 2). It reports 1 after
a few status polls.

Command line:
  --bus-name NAME      the bus name to serve (required)
  --output DIR         the output folder (the suite's default output path)
  --alias ALIAS        an alias whose login is accepted (repeatable; none: any)
  --polls N            status polls answered "working" before the output is
                       written and 1 reported (default 2)
  --refuse-login       every login is refused (Login returns false)
  --no-file            report 1 without writing the output file
A request may also ask for misbehaviour with <SAMPLE>: "no-file" (report 1
without the file), "fail" (status 2, "The sample provider was asked to fail"),
"big-handle" and "big-status" (a handle or status beyond 16 bits).
"""
import argparse
import os
import sys
import tempfile
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "QVNRunner.BespokeDataProvider"
SURNAMES = ["Smith", "Jones", "Taylor", "Brown", "Williams", "Wilson", "Evans", "Thomas"]


def child(element, name):
    """The first child element of that name, ignoring case."""
    for c in element:
        if c.tag.lower() == name.lower():
            return c
    return None


def child_text(element, name, default=""):
    c = child(element, name) if element is not None else None
    return (c.text or "").strip() if c is not None else default


def parse_request(text):
    root = ET.fromstring(text)
    guid = child_text(root, "GUID")
    data_sets = []
    sets = child(root, "DATASETS")
    if sets is not None:
        for ds in sets:
            if ds.tag.lower() != "dataset":
                continue
            rows = child_text(ds, "ROWS", "2")
            data_sets.append((child_text(ds, "DATASETNAME"), int(rows) if rows.isdigit() else 2))
    return guid, data_sets, child_text(root, "SAMPLE").lower()


def extract_text(data_sets):
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<Extract>\n']
    for index, (name, rows) in enumerate(data_sets):
        out.append(" <DataSet DatasetID=%s/>\n" % quoteattr(name))
        out.append(' <DATAPACKET Version="2.0"><METADATA><FIELDDEFS>'
                   '<FIELDDEF fieldname="PATIENT_ID" fieldtype="i4"/>'
                   '<FIELDDEF fieldname="SURNAME" fieldtype="string" WIDTH="40"/>'
                   '<FIELDDEF fieldname="SEEN" fieldtype="date"/>'
                   '<FIELDDEF fieldname="WEIGHT" fieldtype="r8"/>'
                   '</FIELDDEFS><PARAMS/></METADATA><ROWDATA>\n')
        for r in range(rows):
            patient = 1000 * (index + 1) + r + 1
            out.append('  <ROW><FIELDS>'
                       '<FIELD FieldName="PATIENT_ID" Data="%d"/>'
                       '<FIELD FieldName="SURNAME" Data=%s/>'
                       '<FIELD FieldName="SEEN" Data="2024%02d%02d"/>'
                       '<FIELD FieldName="WEIGHT" Data="%d.5"/>'
                       '</FIELDS></ROW>\n' % (patient, quoteattr(SURNAMES[r % len(SURNAMES)]),
                                              (r % 12) + 1, (r % 28) + 1, 60 + r))
        out.append(" </ROWDATA></DATAPACKET>\n")
    out.append("</Extract>\n")
    return "".join(out)


def write_atomically(path, text):
    """The runner may look for the file at any moment: it appears complete or not at all."""
    folder = os.path.dirname(path) or "."
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".bespoke-", suffix=".part")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(temp, path)
    except BaseException:
        if os.path.exists(temp):
            os.unlink(temp)
        raise


class Provider(dbus.service.Object):
    def __init__(self, bus, bus_name, options):
        path = "/" + bus_name.replace(".", "/")
        super().__init__(bus, path)
        self.options = options
        self.requests = {}
        self.next_handle = 1

    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="b")
    def Login(self, alias, connection_string):
        if self.options.refuse_login:
            return False
        return not self.options.alias or alias in self.options.alias

    @dbus.service.method(INTERFACE, in_signature="", out_signature="")
    def Logout(self):
        pass

    @dbus.service.method(INTERFACE, in_signature="s", out_signature="i")
    def ExternalDataInit(self, request):
        try:
            guid, data_sets, sample = parse_request(request)
        except ET.ParseError as e:
            raise dbus.exceptions.DBusException("The request is no XML: %s" % e,
                                                name="QVNRunner.BespokeDataProvider.Error")
        # The GUID names the output file: it must stay a plain file name.
        if not guid or "/" in guid or guid in (".", ".."):
            raise dbus.exceptions.DBusException("The request has no usable GUID",
                                                name="QVNRunner.BespokeDataProvider.Error")
        if sample == "big-handle":
            return 70000  # no 16-bit handle: the runner must refuse it
        handle = self.next_handle
        self.next_handle = self.next_handle % 32767 + 1
        self.requests[handle] = {"guid": guid, "data_sets": data_sets, "sample": sample,
                                 "polls": self.options.polls, "state": "working"}
        return handle

    @dbus.service.method(INTERFACE, in_signature="n", out_signature="si")
    def ExternalDataStatus(self, handle):
        r = self.requests.get(int(handle))
        if r is None:
            return "No such request", 3
        if r["state"] == "cancelled":
            return "The request was cancelled", 3
        if r["sample"] == "fail":
            return "The sample provider was asked to fail", 2
        if r["sample"] == "big-status":
            return "Finished, in a status that does not fit", 65537
        if r["polls"] > 0:
            r["polls"] -= 1
            return "Working", 0
        if r["state"] == "working":
            if not (self.options.no_file or r["sample"] == "no-file"):
                write_atomically(os.path.join(self.options.output, r["guid"] + ".axr"),
                                 extract_text(r["data_sets"]))
            r["state"] = "done"
        return "Complete", 1

    @dbus.service.method(INTERFACE, in_signature="n", out_signature="")
    def ExternalDataCancel(self, handle):
        r = self.requests.get(int(handle))
        if r is not None and r["state"] == "working":
            r["state"] = "cancelled"


def main(argv):
    parser = argparse.ArgumentParser(description="A sample bespoke data provider")
    parser.add_argument("--bus-name", required=True)
    parser.add_argument("--output", default=os.getcwd())
    parser.add_argument("--alias", action="append", default=[])
    parser.add_argument("--polls", type=int, default=2)
    parser.add_argument("--refuse-login", action="store_true")
    parser.add_argument("--no-file", action="store_true")
    options = parser.parse_args(argv)

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(options.bus_name, bus, do_not_queue=True)
    provider = Provider(bus, options.bus_name, options)
    loop = GLib.MainLoop()
    # Ends with the bus (the session that activated it).
    bus.call_on_disconnection(lambda *_: loop.quit())
    loop.run()
    del provider, name


if __name__ == "__main__":
    main(sys.argv[1:])
