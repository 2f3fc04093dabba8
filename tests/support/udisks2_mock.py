#!/usr/bin/python3
'''Starts a private D-Bus daemon with the mock UDisks2 service of
udisks2_template.py on it, prints the bus address and runs until stdin closes.
Any user may connect, so that a test can run a program as another user.

Usage: udisks2_mock.py PARAMETERS-JSON
'''
import json
import os
import subprocess
import sys
import tempfile

from dbusmock import DBusTestCase

CONFIG = '''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
'''


def main():
    parameters = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
    with tempfile.NamedTemporaryFile('w', suffix='.conf', delete=False) as conf:
        conf.write(CONFIG)
    pid, address = DBusTestCase.start_dbus(conf=conf.name)
    mock = None
    try:
        os.environ['DBUS_SESSION_BUS_ADDRESS'] = address
        DBusTestCase.session_bus_pid = pid
        template = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                'udisks2_template.py')
        mock, _ = DBusTestCase.spawn_server_template(template, parameters,
                                                     stdout=subprocess.DEVNULL,
                                                     system_bus=False)
        print(address, flush=True)
        sys.stdin.read()
    finally:
        # The bus and the service go with the script, also when the template fails.
        if mock is not None:
            mock.terminate()
            mock.wait()
        DBusTestCase.stop_dbus(pid)
        os.unlink(conf.name)

if __name__ == '__main__':
    main()
