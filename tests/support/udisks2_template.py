'''A small UDisks2 service for the tests (a python-dbusmock template): block
devices whose OpenDevice hands out a read-only descriptor of an image file, and
the manager's ResolveDevice by path.

Parameters: {"devices": {"/dev/NAME": "/path/of/image", ...},
             "refuse": ["/dev/NAME", ...]}   (OpenDevice: not authorized)
'''
import dbus

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2/Manager'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True

BLOCK_IFACE = 'org.freedesktop.UDisks2.Block'

# Only mode "r" is served; a request that could write fails as UDisks2 would
# fail a device opened elsewhere.
OPEN_CODE = '''
if args[0] != "r":
    raise dbus.exceptions.DBusException("mode %%s refused by the test" %% args[0],
                                        name="org.freedesktop.UDisks2.Error.Failed")
ret = dbus.types.UnixFd(os.open(%r, os.O_RDONLY | os.O_CLOEXEC))
'''

REFUSE_CODE = '''
raise dbus.exceptions.DBusException("Not authorized to perform operation",
                                    name="org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain")
'''


def load(mock, parameters):
    devices = parameters.get('devices', {})
    refuse = parameters.get('refuse', [])
    mock.AddProperties(MAIN_IFACE, {'Version': dbus.String('2.9.4')})
    paths = {}
    for device, image in devices.items():
        # As UDisks2 names its objects: bytes other than letters and digits as _XX.
        name = ''.join(c if c.isascii() and c.isalnum() else '_%02x' % ord(c)
                       for c in device.rsplit('/', 1)[-1])
        path = '/org/freedesktop/UDisks2/block_devices/' + name
        paths[device] = path
        code = REFUSE_CODE if device in refuse else OPEN_CODE % image
        mock.AddObject(path, BLOCK_IFACE,
                       {'Device': dbus.ByteArray(device.encode() + b'\0'),
                        'ReadOnly': dbus.Boolean(False)},
                       [('OpenDevice', 'sa{sv}', 'h', code)])
    resolve = ('p = str(args[0].get("path", ""))\n'
               'known = %r\n'
               'ret = dbus.Array([dbus.ObjectPath(known[p])] if p in known else [], signature="o")') % paths
    mock.AddMethod(MAIN_IFACE, 'ResolveDevice', 'a{sv}a{sv}', 'ao', resolve)
