#!/usr/bin/python3
# A stand-in for systemd where it is not running, for the test of the installed programs: it
# receives the services' sd_notify messages (one socket per unit, <folder>/<unit>.sock, each
# message appended to <folder>/<unit>.state; <unit> without ".service") and answers what the programs ask systemd's
# manager on the system bus about a unit (LoadUnit and the unit's properties). A unit is known
# when <folder>/<unit>.pid names its main process: "activating" until READY=1, "active" after,
# "deactivating" after STOPPING=1, "inactive" once the process is gone; any other unit is not
# found.
#   service_manager.py FOLDER BUS-ADDRESS UNIT...
import os
import socket
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

MANAGER = "org.freedesktop.systemd1.Manager"
UNIT = "org.freedesktop.systemd1.Unit"
SERVICE = "org.freedesktop.systemd1.Service"
PROPERTIES = "org.freedesktop.DBus.Properties"
folder, address, units = sys.argv[1], sys.argv[2], sys.argv[3:]


def unit_path(name):
    # systemd's escaping of unit names in object paths
    return "/org/freedesktop/systemd1/unit/" + "".join(
        c if c.isalnum() else "_%02x" % ord(c) for c in name)


def state_of(unit):
    """(LoadState, ActiveState, SubState) of a unit ("quorreth.service")."""
    unit = unit.removesuffix(".service")
    try:
        with open(f"{folder}/{unit}.pid") as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return "not-found", "inactive", "dead"
    try:
        with open(f"{folder}/{unit}.state") as f:
            said = f.read().split("\n")
    except OSError:
        said = []
    if not os.path.exists(f"/proc/{pid}"):
        return "loaded", "inactive", "dead"
    if "STOPPING=1" in said:
        return "loaded", "deactivating", "stop-sigterm"
    if "READY=1" in said:
        return "loaded", "active", "running"
    return "loaded", "activating", "start"


class Unit(dbus.service.Object):
    def __init__(self, bus, name):
        super().__init__(bus, unit_path(name))
        self.name = name

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        load, active, sub = state_of(self.name)
        values = {
            (UNIT, "LoadState"): dbus.String(load),
            (UNIT, "ActiveState"): dbus.String(active),
            (UNIT, "SubState"): dbus.String(sub),
            (UNIT, "FreezerState"): dbus.String("running"),
            (UNIT, "Job"): dbus.Struct((dbus.UInt32(0), dbus.ObjectPath("/")), signature="uo"),
            (UNIT, "ActiveEnterTimestamp"): dbus.UInt64(1),
            (SERVICE, "Result"): dbus.String("success"),
            (SERVICE, "TimeoutStartUSec"): dbus.UInt64(90_000_000),
            (SERVICE, "TimeoutStopUSec"): dbus.UInt64(30_000_000),
        }
        if (interface, prop) not in values:
            raise dbus.exceptions.DBusException(f"no property {interface}.{prop}",
                                                name="org.freedesktop.DBus.Error.UnknownProperty")
        return values[(interface, prop)]


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/systemd1")
        self.bus = bus
        self.units = {}

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o")
    def LoadUnit(self, name):
        if name not in self.units:
            self.units[name] = Unit(self.bus, name)
        return dbus.ObjectPath(unit_path(name))


def listen(unit):
    path = f"{folder}/{unit}.sock"
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind(path)
    os.chmod(path, 0o666)

    def received(source, condition):
        data = s.recv(4096).decode(errors="replace")
        with open(f"{folder}/{unit}.state", "a") as f:
            f.write(data + "\n")
        return True

    GLib.io_add_watch(s.fileno(), GLib.IO_IN, received)
    return s


DBusGMainLoop(set_as_default=True)
sockets = [listen(unit) for unit in units]
bus = dbus.bus.BusConnection(address)
manager = Manager(bus)
name = dbus.service.BusName("org.freedesktop.systemd1", bus)
open(f"{folder}/listening", "w").close()
GLib.MainLoop().run()
