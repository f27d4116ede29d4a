#!/usr/bin/python3
"""A desktop notification server for tests, on the session bus it is given.

    notification_server.py [body-markup]

With body-markup, says that it reads markup in a notification's body, as
the servers of GNOME and KDE do. Takes the name org.freedesktop.Notifications, prints "ready" once it has
it, then one JSON line for each notification it is sent: the program's
name, icon, summary, body and hints. Runs until it is killed.
"""
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""

sent = 0
CAPABILITIES = ["body"] + sys.argv[1:2]


def on_call(connection, sender, path, interface, method, parameters, invocation):
    global sent
    if method == "Notify":
        app, _, icon, summary, body, _, hints, _ = parameters.unpack()
        sent += 1
        print(json.dumps({"app": app, "icon": icon, "summary": summary, "body": body,
                          "hints": {k: v for k, v in hints.items()}}, ensure_ascii=False),
              flush=True)
        invocation.return_value(GLib.Variant("(u)", (sent,)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (CAPABILITIES,)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("test", "test", "1", "1.2")))
    else:
        invocation.return_value(None)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/org/freedesktop/Notifications", info, on_call, None, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    sys.exit("could not take " + name)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.MainLoop().run()
