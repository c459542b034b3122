'''A desktop's portal backend for the tests: GlobalShortcuts and RemoteDesktop, answering every
request at once (with success, unless told to refuse consent).

Loaded by python3-dbusmock (`python3 -m dbusmock --template portal_mock.py`) on a private session
bus; the real xdg-desktop-portal finds it through a .portal file naming its bus name. The mock's
own interface lets the test press and release the bound shortcut and read back the keys sent.
'''

import dbus

from dbusmock import MOCK_IFACE

SYSTEM_BUS = False
BUS_NAME = 'org.freedesktop.impl.portal.SayoTest'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.impl.portal.GlobalShortcuts'

SHORTCUTS = 'org.freedesktop.impl.portal.GlobalShortcuts'
REMOTE = 'org.freedesktop.impl.portal.RemoteDesktop'


def load(mock, parameters):
    mock.shortcut_sessions = []
    mock.bound = []
    mock.created_options = []
    mock.keysyms = []
    mock.starts = 0
    # "cancel" makes Start answer as a user who closed the consent dialog.
    mock.start_response = 1 if parameters.get('start', '') == 'cancel' else 0

    mock.AddMethods(SHORTCUTS, [
        # Like KDE's backend, CreateSession answers with the shortcuts it registered from the
        # options (portal 1.16 reads "shortcuts" from these results).
        ('CreateSession', 'oosa{sv}', 'ua{sv}',
         'self.shortcut_sessions.append(args[1]); self.created_options.append(args[3]);'
         'ret = (dbus.UInt32(0), dbus.Dictionary({"shortcuts": dbus.Array('
         '[(s[0], dbus.Dictionary({"description": s[1].get("description", ""), "trigger_description": s[1].get("preferred_trigger", "")}, signature="sv")) for s in args[3].get("shortcuts", [])],'
         ' signature="(sa{sv})")}, signature="sv"))'),
        ('BindShortcuts', 'ooa(sa{sv})sa{sv}', 'ua{sv}',
         'self.bound.append((args[1], args[2]));'
         'ret = (dbus.UInt32(0), dbus.Dictionary({"shortcuts": dbus.Array('
         '[(s[0], dbus.Dictionary({"description": s[1].get("description", ""), "trigger_description": s[1].get("preferred_trigger", "")}, signature="sv")) for s in args[2]],'
         ' signature="(sa{sv})")}, signature="sv"))'),
        ('ListShortcuts', 'oo', 'ua{sv}', 'ret = (dbus.UInt32(0), dbus.Dictionary({}, signature="sv"))'),
    ])
    mock.AddProperties(SHORTCUTS, dbus.Dictionary({'version': dbus.UInt32(1)}, signature='sv'))

    mock.AddMethods(REMOTE, [
        ('CreateSession', 'oosa{sv}', 'ua{sv}', 'ret = (dbus.UInt32(0), dbus.Dictionary({}, signature="sv"))'),
        ('SelectDevices', 'oosa{sv}', 'ua{sv}', 'ret = (dbus.UInt32(0), dbus.Dictionary({}, signature="sv"))'),
        ('Start', 'oossa{sv}', 'ua{sv}',
         'self.starts += 1; ret = (dbus.UInt32(self.start_response), dbus.Dictionary({"devices": dbus.UInt32(1)}, signature="sv"))'),
        ('NotifyKeyboardKeysym', 'oa{sv}iu', '', 'self.keysyms.append((int(args[2]), int(args[3])))'),
        ('NotifyKeyboardKeycode', 'oa{sv}iu', '', ''),
    ])
    mock.AddProperties(REMOTE, dbus.Dictionary({
        'version': dbus.UInt32(1),
        'AvailableDeviceTypes': dbus.UInt32(1),
    }, signature='sv'))


def _emit(self, member, shortcut_id):
    if not self.shortcut_sessions:
        raise dbus.exceptions.DBusException('no shortcut session yet', name='org.sayo.Test.NoSession')
    self.EmitSignal(SHORTCUTS, member, 'osta{sv}',
                    [self.shortcut_sessions[-1], shortcut_id, dbus.UInt64(123456), dbus.Dictionary({}, signature='sv')])


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def Press(self, shortcut_id):
    '''The user presses the shortcut bound under `shortcut_id` in the newest session.'''
    _emit(self, 'Activated', shortcut_id)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def Release(self, shortcut_id):
    '''The user lets go of it.'''
    _emit(self, 'Deactivated', shortcut_id)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sa(sa{sv}))')
def Bound(self):
    '''Every BindShortcuts call: the session handle and the shortcuts.'''
    return dbus.Array([(str(s), dbus.Array(list(b), signature='(sa{sv})')) for s, b in self.bound], signature='(sa(sa{sv}))')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='aa{sv}')
def CreatedOptions(self):
    '''The options of every GlobalShortcuts CreateSession call.'''
    return dbus.Array(self.created_options, signature='a{sv}')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(iu)')
def Keysyms(self):
    '''Every NotifyKeyboardKeysym call: the keysym and its state (1 pressed, 0 released).'''
    return dbus.Array([(dbus.Int32(k), dbus.UInt32(s)) for k, s in self.keysyms], signature='(iu)')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def Starts(self):
    '''How many times a remote desktop session asked for consent.'''
    return dbus.UInt32(self.starts)
