#!/usr/bin/python3
"""A sample Helix integration component: a session bus service that the runner
starts by its bus name and asks, one job per Helix statement, with the calls of
runner/QVNHelixIntegration.xml (interface QVNRunner.HelixIntegration):

    Init(Request, OrganisationCode, DataSet, LoggingLevel) -> job number
    Status(Job) -> (StatusText, Status)   1 finished; 2 or 3 failed; else running
    Cancel(Job)

A real component would do its work between Init and the Status that reports it
finished; this one only waits a few polls, so that the runner's wait, failure
and cancel paths can be seen. The request is XML (a Helix statement's text,
"<Helix>...</Helix>"); attributes of its first element that carries any of them
steer the sample:

    Polls="n"       Status reports "running" (0) n times before the end (default 2)
    Fail="text"     the job ends in failure (status 2) with that text
    Refuse="text"   Init fails with a bus error carrying that text
    Vanish="yes"    the component ends without answering the job's first Status
                    (as a component that crashed would)

A cancelled job reports status 3 with "Job <n> cancelled" at its next Status.

Every call received is appended to the --record file as one JSON object per
line, so that a test can check what the runner sent.

Usage: helix_service.py [--bus-name NAME] [--record FILE]
"""
import argparse
import json
import os
import xml.etree.ElementTree as ElementTree

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "QVNRunner.HelixIntegration"
DEFAULT_NAME = "Vantor_Stratum_HelixIntegration.CoHelixIntegration"


class HelixError(dbus.DBusException):
    _dbus_error_name = "QVNRunner.HelixIntegration.Error"


class Job:
    def __init__(self, polls, failure, vanish):
        self.polls_left = polls
        self.failure = failure
        self.vanish = vanish
        self.cancelled = False


class HelixIntegration(dbus.service.Object):
    def __init__(self, bus, path, record):
        super().__init__(bus, path)
        self.record = record
        self.jobs = {}
        self.next_job = 1

    def note(self, **entry):
        if self.record:
            with open(self.record, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def job(self, number):
        if number not in self.jobs:
            raise HelixError("There is no job %d" % number)
        return self.jobs[number]

    @dbus.service.method(INTERFACE, in_signature="sssi", out_signature="i")
    def Init(self, request, organisation_code, data_set, logging_level):
        self.note(call="Init", request=str(request), organisationCode=str(organisation_code),
                  dataSet=str(data_set), loggingLevel=int(logging_level))
        try:
            root = ElementTree.fromstring(str(request))
        except ElementTree.ParseError as e:
            raise HelixError("The request is not XML: %s" % e)
        steering = next((e for e in root.iter() if {"Polls", "Fail", "Refuse", "Vanish"} & set(e.attrib)), root)
        if steering.get("Refuse"):
            raise HelixError(steering.get("Refuse"))
        number = self.next_job
        self.next_job += 1
        self.jobs[number] = Job(int(steering.get("Polls", "2")), steering.get("Fail"), steering.get("Vanish") == "yes")
        return number

    @dbus.service.method(INTERFACE, in_signature="i", out_signature="si")
    def Status(self, number):
        job = self.job(int(number))
        self.note(call="Status", job=int(number))
        if job.vanish:
            os._exit(1)
        if job.cancelled:
            return "Job %d cancelled" % number, 3
        if job.polls_left > 0:
            job.polls_left -= 1
            return "Running", 0
        if job.failure:
            return job.failure, 2
        return "Finished", 1

    @dbus.service.method(INTERFACE, in_signature="i", out_signature="")
    def Cancel(self, number):
        self.note(call="Cancel", job=int(number))
        self.job(int(number)).cancelled = True


def main():
    parser = argparse.ArgumentParser(description="Sample Helix integration component")
    parser.add_argument("--bus-name", default=DEFAULT_NAME)
    parser.add_argument("--record", default="")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    path = "/" + args.bus_name.replace(".", "/")
    service = HelixIntegration(bus, path, args.record)
    name = dbus.service.BusName(args.bus_name, bus)
    GLib.MainLoop().run()
    del service, name


if __name__ == "__main__":
    main()
