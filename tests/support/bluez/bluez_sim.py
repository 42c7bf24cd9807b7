#!/usr/bin/python3
# A simulated BlueZ 5.66 for tests: owns org.bluez on a private bus (DBUS_SYSTEM_BUS_ADDRESS)
# and serves one adapter and the printers described on the command line, with the objects,
# replies and error names Qt 6.4's BlueZ D-Bus backend relies on. Never run it on the
# machine's own system bus.
#
#   bluez_sim.py --printer "name=Bar80,address=DC:0D:30:11:22:33,service=ff00" [--printer ...]
#                --out DIR --ready FILE
#
# Printer text: comma-separated key=value items (flags bare):
#   name, address (DC:0D:30:11:22:33), company (decimal or 0x hex) [0xFFFF],
#   service ff00|isse|ffe0|framed|none [ff00], mtu (ff00 packet size on FF03) [180],
#   credits (first grant) [4], grant (credits per N packets) [1], att-mtu (ATT MTU of
#   the link) [247], connect-delay ms [20], ack-delay ms [0], rssi [-55],
#   adv-interval ms [100], drop-after N (drop the link once N print bytes arrived),
#   no-connect, nack-at K (refuse the K-th acknowledged print write of a connection),
#   nack-error (its ATT error) [0x0E], stop-credits-after N, radio=off (adapter off at start).
#
# Every print byte a printer receives is appended to DIR/<address as 12 hex digits>.bin;
# DIR/events.txt gets one line per notable event (discovery, connect, reads, refusals).
# Control: object /org/kestrel/Simulator, interface org.kestrel.Simulator1
# (DropLink s, Notify s ay, SetPowered b, Received s -> ay, Events -> as).
import argparse
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BLUEZ = 'org.bluez'
OM = 'org.freedesktop.DBus.ObjectManager'
PROPS = 'org.freedesktop.DBus.Properties'
ADAPTER = 'org.bluez.Adapter1'
DEVICE = 'org.bluez.Device1'
SERVICE = 'org.bluez.GattService1'
CHAR = 'org.bluez.GattCharacteristic1'
DESC = 'org.bluez.GattDescriptor1'
CONTROL = 'org.kestrel.Simulator1'
ADAPTER_PATH = '/org/bluez/hci0'
ADAPTER_ADDRESS = '00:1A:7D:DA:71:13'


def uuid16(short):
    return '0000%04x-0000-1000-8000-00805f9b34fb' % short


ISSE = '49535343-fe7d-4ae5-8fa9-9fafd205e455'
FRAMED = '1b7e8251-2877-41c3-b46e-cf057c562023'
CCCD = uuid16(0x2902)

# Characteristics per service kind: (uuid, flags, carries print data).
KINDS = {
    'ff00': (uuid16(0xFF00), [(uuid16(0xFF01), ['notify'], False),
                              (uuid16(0xFF02), ['write-without-response'], True),
                              (uuid16(0xFF03), ['notify'], False)]),
    'isse': (ISSE, [('49535343-8841-43f4-a8d4-ecbe34729bb3', ['write', 'write-without-response'], True),
                    ('49535343-1e4d-4bd9-ba61-23c647249616', ['notify'], False)]),
    'ffe0': (uuid16(0xFFE0), [(uuid16(0xFFE1), ['write', 'write-without-response'], True),
                              (uuid16(0x0000), ['notify'], False)]),
    'framed': (FRAMED, [('aca0ef7c-eeaa-48ad-9508-19a6cef6b356', ['read', 'write'], False),
                        ('40b7de33-93e4-4c8b-a876-d833b415a6ce', ['read', 'write'], False),
                        ('cac2aba4-edbb-4c4a-bbaf-0a84a5cd93a1', ['read', 'write'], False),
                        ('42b8df34-94e5-4d8c-a978-d9745546b7bf', ['write', 'notify'], True)]),
    'none': (None, []),
}
FF03 = uuid16(0xFF03)

# ATT errors of a request and the D-Bus errors BlueZ 5.66 turns them into.
def att_error(code):
    if code in (0x02, 0x03):
        return 'org.bluez.Error.NotPermitted', 'Read/Write not permitted'
    if code in (0x05, 0x0C, 0x0F):
        return 'org.bluez.Error.NotPermitted', 'Not paired'
    if code == 0x07:
        return 'org.bluez.Error.InvalidArguments', 'Invalid offset'
    if code == 0x0D:
        return 'org.bluez.Error.InvalidArguments', 'Invalid Length'
    if code == 0x08:
        return 'org.bluez.Error.NotAuthorized', 'Not Authorized'
    if code == 0x06:
        return 'org.bluez.Error.NotSupported', 'Not Supported'
    return 'org.bluez.Error.Failed', 'Operation failed with ATT error: 0x%02x' % code


class BluezError(dbus.DBusException):
    def __init__(self, name, message=''):
        super().__init__(message)
        self._dbus_error_name = name


def ay(data):
    return dbus.Array([dbus.Byte(b) for b in data], signature='y')


class Events:
    def __init__(self, path):
        self.lines = []
        self.file = open(path, 'a', buffering=1) if path else None

    def __call__(self, line):
        self.lines.append(line)
        if self.file:
            self.file.write(line + '\n')


def parse_printer(text, index):
    spec = {'name': '', 'address': '02:4B:56:00:00:%02X' % index, 'company': 0xFFFF, 'service': 'ff00',
            'mtu': 180, 'credits': 4, 'grant': 1, 'att-mtu': 247, 'connect-delay': 20.0, 'ack-delay': 0.0,
            'rssi': -55, 'adv-interval': 100.0, 'drop-after': -1, 'no-connect': False, 'nack-at': 0,
            'nack-error': 0x0E, 'stop-credits-after': -1, 'radio': 'on'}
    for item in text.split(','):
        item = item.strip()
        if not item:
            continue
        key, _, value = item.partition('=')
        key, value = key.strip(), value.strip()
        if key not in spec:
            raise ValueError('unknown key "%s"' % key)
        if isinstance(spec[key], bool):
            spec[key] = value in ('', 'on', 'true', 'yes', '1')
        elif isinstance(spec[key], int):
            spec[key] = int(value, 0)
        elif isinstance(spec[key], float):
            spec[key] = float(value)
        else:
            spec[key] = value
    address = spec['address'].replace(':', '').upper()
    if len(address) != 12:
        raise ValueError('bad address "%s"' % spec['address'])
    spec['address'] = ':'.join(address[i:i + 2] for i in range(0, 12, 2))
    if spec['service'] not in KINDS:
        raise ValueError('unknown service "%s"' % spec['service'])
    if not 23 <= spec['att-mtu'] <= 517:
        raise ValueError('att-mtu out of 23..517')
    return spec


class Object(dbus.service.Object):
    """An object with properties per interface and PropertiesChanged."""

    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path
        self.props = {}

    def set(self, interface, name, value, quiet=False):
        self.props.setdefault(interface, {})[name] = value
        if not quiet:
            self.PropertiesChanged(interface, {name: value}, [])

    def drop(self, interface, name):
        if self.props.get(interface, {}).pop(name, None) is not None:
            self.PropertiesChanged(interface, {}, [name])

    @dbus.service.method(PROPS, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        try:
            return self.props[interface][name]
        except KeyError:
            raise BluezError('org.freedesktop.DBus.Error.InvalidArgs', 'No such property ' + name)

    @dbus.service.method(PROPS, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return dbus.Dictionary(self.props.get(interface, {}), signature='sv')

    @dbus.service.method(PROPS, in_signature='ssv')
    def Set(self, interface, name, value):
        raise BluezError('org.bluez.Error.NotSupported', 'Not Supported')

    @dbus.service.signal(PROPS, signature='sa{sv}as')
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Root(dbus.service.Object):
    def __init__(self, bus, sim):
        super().__init__(bus, '/')
        self.sim = sim

    @dbus.service.method(OM, out_signature='a{oa{sa{sv}}}')
    def GetManagedObjects(self):
        return dbus.Dictionary({o.path: dbus.Dictionary(o.props, signature='sa{sv}') for o in self.sim.objects()},
                               signature='oa{sa{sv}}')

    @dbus.service.signal(OM, signature='oa{sa{sv}}')
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OM, signature='oas')
    def InterfacesRemoved(self, path, interfaces):
        pass


class Descriptor(Object):
    def __init__(self, bus, path, char):
        super().__init__(bus, path)
        self.char = char
        self.props[DESC] = {'UUID': CCCD, 'Characteristic': dbus.ObjectPath(char.path), 'Value': ay(b'')}

    @dbus.service.method(DESC, in_signature='a{sv}', out_signature='ay')
    def ReadValue(self, options):
        self.char.device.require_link()
        return ay([1 if self.char.notifying else 0, 0])


class Characteristic(Object):
    def __init__(self, bus, path, device, service_path, uuid, flags, data, value=b''):
        super().__init__(bus, path)
        self.device, self.uuid, self.flags, self.data = device, uuid, flags, data
        self.notifying = False
        self.props[CHAR] = {'UUID': uuid, 'Service': dbus.ObjectPath(service_path),
                            'Flags': dbus.Array(flags, signature='s'), 'Value': ay(value),
                            'MTU': dbus.UInt16(device.spec['att-mtu'])}
        if 'notify' in flags:
            self.props[CHAR]['Notifying'] = dbus.Boolean(False)

    @dbus.service.method(CHAR, in_signature='a{sv}', out_signature='ay', async_callbacks=('ok', 'err'))
    def ReadValue(self, options, ok, err):
        self.device.require_link()
        if 'read' not in self.flags:
            name, text = att_error(0x02)
            raise BluezError(name, text)
        self.device.sim.event('read %s %s' % (self.device.spec['address'], self.uuid))
        value = self.props[CHAR]['Value']
        self.device.later(self.device.spec['ack-delay'], lambda: ok(value))

    @dbus.service.method(CHAR, in_signature='aya{sv}', async_callbacks=('ok', 'err'))
    def WriteValue(self, value, options, ok, err):
        self.device.require_link()
        kind = str(options.get('type', 'request'))
        data = bytes(value)
        if kind == 'command':
            # BlueZ sends a write command only if it fits one ATT PDU.
            if len(data) > self.device.spec['att-mtu'] - 3:
                self.device.sim.event('write-failed %s %s %d' % (self.device.spec['address'], self.uuid, len(data)))
                raise BluezError('org.bluez.Error.Failed', 'Failed to initiate write')
            ok()
            self.device.received(self, data)
            return
        if 'write' not in self.flags:
            name, text = att_error(0x03)
            raise BluezError(name, text)
        if self.data:
            self.device.acked_writes += 1
            if self.device.acked_writes == self.device.spec['nack-at']:
                code = self.device.spec['nack-error']
                self.device.sim.event('refused %s %d 0x%02x' % (self.device.spec['address'], self.device.acked_writes, code))
                name, text = att_error(code)
                self.device.later(self.device.spec['ack-delay'], lambda: err(BluezError(name, text)))
                return
        if not self.data and 'read' in self.flags:
            self.set(CHAR, 'Value', ay(data), quiet=True)

        def done():
            if self.device.connected:
                ok()
                self.device.received(self, data)
        self.device.later(self.device.spec['ack-delay'], done)

    @dbus.service.method(CHAR, in_signature='', out_signature='')
    def StartNotify(self):
        self.device.require_link()
        if 'notify' not in self.flags:
            raise BluezError('org.bluez.Error.NotSupported', 'Operation is not supported')
        if self.notifying:
            return
        self.notifying = True
        self.set(CHAR, 'Notifying', dbus.Boolean(True))
        if self.uuid == FF03:
            self.device.later(0, self.device.first_grant)

    @dbus.service.method(CHAR, in_signature='', out_signature='')
    def StopNotify(self):
        if self.notifying:
            self.notifying = False
            self.set(CHAR, 'Notifying', dbus.Boolean(False))

    def notify(self, data):
        # One signal per notification, a repeated value too, like BlueZ.
        self.props[CHAR]['Value'] = ay(data)
        self.PropertiesChanged(CHAR, {'Value': ay(data)}, [])


class Service(Object):
    def __init__(self, bus, path, device, uuid):
        super().__init__(bus, path)
        self.props[SERVICE] = {'UUID': uuid, 'Primary': dbus.Boolean(True), 'Device': dbus.ObjectPath(device.path)}


class Device(Object):
    def __init__(self, bus, sim, spec):
        self.spec = spec
        super().__init__(bus, ADAPTER_PATH + '/dev_' + spec['address'].replace(':', '_'))
        self.sim = sim
        self.connected = False
        self.pending_connect = None
        self.gatt = []
        self.acked_writes = 0
        self.link_bytes = 0
        self.packets = 0
        self.generation = 0
        self.timers = []
        self.out = os.path.join(sim.out, spec['address'].replace(':', '') + '.bin') if sim.out else None
        if self.out:
            open(self.out, 'wb').close()
        self.all_received = bytearray()
        address = bytes.fromhex(spec['address'].replace(':', ''))
        company = spec['company']
        props = {'Address': spec['address'], 'AddressType': 'public', 'Alias': spec['name'] or spec['address'].replace(':', '-'),
                 'Adapter': dbus.ObjectPath(ADAPTER_PATH), 'Connected': dbus.Boolean(False),
                 'ServicesResolved': dbus.Boolean(False), 'Paired': dbus.Boolean(False),
                 'Trusted': dbus.Boolean(False), 'Blocked': dbus.Boolean(False), 'LegacyPairing': dbus.Boolean(False),
                 'UUIDs': dbus.Array([], signature='s'),
                 'ManufacturerData': dbus.Dictionary({dbus.UInt16(company): ay(address)}, signature='qv')}
        if spec['name']:
            props['Name'] = spec['name']
        self.props[DEVICE] = props

    def later(self, ms, fn):
        generation = self.generation

        def run():
            if generation == self.generation:
                fn()
            return False
        if ms <= 0:
            GLib.idle_add(run)
        else:
            GLib.timeout_add(int(ms), run)

    def require_link(self):
        if not self.connected:
            raise BluezError('org.bluez.Error.Failed', 'Not connected')

    def advertise(self):
        if not self.sim.discovering or not self.sim.powered:
            return False
        self.set(DEVICE, 'RSSI', dbus.Int16(self.spec['rssi']))
        # BlueZ reports a property only when it changes; vary by one so that every
        # advertisement reaches the scanner.
        self.spec['rssi'] += 1 if self.spec['rssi'] < -30 else -1
        return True

    @dbus.service.method(DEVICE, async_callbacks=('ok', 'err'))
    def Connect(self, ok, err):
        if not self.sim.powered:
            raise BluezError('org.bluez.Error.NotReady', 'Resource Not Ready')
        if self.connected:
            ok()
            return
        if self.pending_connect:
            raise BluezError('org.bluez.Error.InProgress', 'In Progress')
        self.sim.event('connect %s' % self.spec['address'])
        self.pending_connect = (ok, err)
        if self.spec['no-connect']:
            return
        self.later(self.spec['connect-delay'], self.link_up)

    def link_up(self):
        if not self.pending_connect:
            return
        ok, _ = self.pending_connect
        self.pending_connect = None
        self.connected = True
        self.acked_writes = 0
        self.link_bytes = 0
        self.packets = 0
        self.set(DEVICE, 'Connected', dbus.Boolean(True))
        ok()
        self.build_gatt()
        for obj in self.gatt:
            self.sim.root.InterfacesAdded(obj.path, dbus.Dictionary(obj.props, signature='sa{sv}'))
        uuids = [s.props[SERVICE]['UUID'] for s in self.gatt if isinstance(s, Service)]
        self.set(DEVICE, 'UUIDs', dbus.Array(uuids, signature='s'))
        self.set(DEVICE, 'ServicesResolved', dbus.Boolean(True))
        self.sim.event('connected %s' % self.spec['address'])

    def build_gatt(self):
        handle = [0x000a]

        def next_handle():
            handle[0] += 1
            return handle[0]
        services = [(uuid16(0x180A), [(uuid16(0x2A29), ['read'], False, b'Norvik'),
                                      (uuid16(0x2A24), ['read'], False, self.spec['name'].encode())])]
        kind_uuid, chars = KINDS[self.spec['service']]
        if kind_uuid:
            services.append((kind_uuid, [(u, f, d, b'') for u, f, d in chars]))
        for uuid, chars in services:
            spath = '%s/service%04x' % (self.path, next_handle())
            service = Service(self.sim.bus, spath, self, uuid)
            self.gatt.append(service)
            for cuuid, flags, data, value in chars:
                cpath = '%s/char%04x' % (spath, next_handle())
                char = Characteristic(self.sim.bus, cpath, self, spath, cuuid, flags, data, value)
                self.gatt.append(char)
                if 'notify' in flags:
                    self.gatt.append(Descriptor(self.sim.bus, '%s/desc%04x' % (cpath, next_handle()), char))

    def characteristic(self, predicate):
        for obj in self.gatt:
            if isinstance(obj, Characteristic) and predicate(obj):
                return obj
        return None

    def link_down(self, reason):
        self.generation += 1
        if self.pending_connect:
            _, err = self.pending_connect
            self.pending_connect = None
            err(BluezError('org.bluez.Error.Failed', 'le-connection-abort-by-local'))
        if not self.connected:
            return
        self.sim.event('disconnected %s %s' % (self.spec['address'], reason))
        self.connected = False
        # BlueZ's order: the link goes, then the GATT tree.
        self.set(DEVICE, 'ServicesResolved', dbus.Boolean(False))
        self.set(DEVICE, 'Connected', dbus.Boolean(False))
        for obj in reversed(self.gatt):
            self.sim.root.InterfacesRemoved(obj.path, dbus.Array(list(obj.props.keys()), signature='s'))
            obj.remove_from_connection()
        self.gatt = []

    @dbus.service.method(DEVICE)
    def Disconnect(self):
        self.link_down('local')

    def first_grant(self):
        status = self.characteristic(lambda c: c.uuid == FF03)
        if not status:
            return
        size = self.spec['mtu']
        status.notify(bytes([2, size & 0xFF, size >> 8]))
        status.notify(bytes([1, self.spec['credits']]))

    def received(self, char, data):
        if not char.data:
            return
        self.link_bytes += len(data)
        self.all_received += data
        if self.out:
            with open(self.out, 'ab') as f:
                f.write(data)
        if self.spec['service'] == 'ff00':
            self.packets += 1
            stop = self.spec['stop-credits-after']
            if (stop < 0 or self.packets <= stop) and self.packets % self.spec['grant'] == 0:
                status = self.characteristic(lambda c: c.uuid == FF03)
                if status:
                    status.notify(bytes([1, self.spec['grant']]))
        drop = self.spec['drop-after']
        if drop > 0 and self.link_bytes >= drop:
            self.spec['drop-after'] = -1  # once
            self.later(0, lambda: self.link_down('dropped'))


class Adapter(Object):
    def __init__(self, bus, sim, powered):
        super().__init__(bus, ADAPTER_PATH)
        self.sim = sim
        self.props[ADAPTER] = {'Address': ADAPTER_ADDRESS, 'AddressType': 'public', 'Name': 'kestrel-sim',
                               'Alias': 'kestrel-sim', 'Class': dbus.UInt32(0), 'Powered': dbus.Boolean(powered),
                               'Discoverable': dbus.Boolean(False), 'Pairable': dbus.Boolean(False),
                               'Discovering': dbus.Boolean(False), 'UUIDs': dbus.Array([], signature='s'),
                               'Modalias': 'usb:v1D6Bp0246d0542'}

    @dbus.service.method(ADAPTER, in_signature='a{sv}')
    def SetDiscoveryFilter(self, filters):
        pass

    @dbus.service.method(ADAPTER, out_signature='as')
    def GetDiscoveryFilters(self):
        return dbus.Array(['UUIDs', 'RSSI', 'Pathloss', 'Transport', 'DuplicateData'], signature='s')

    @dbus.service.method(ADAPTER)
    def StartDiscovery(self):
        if not self.sim.powered:
            raise BluezError('org.bluez.Error.NotReady', 'Resource Not Ready')
        if self.sim.discovering:
            raise BluezError('org.bluez.Error.InProgress', 'Operation already in progress')
        self.sim.set_discovering(True)

    @dbus.service.method(ADAPTER)
    def StopDiscovery(self):
        if not self.sim.discovering:
            raise BluezError('org.bluez.Error.Failed', 'No discovery started')
        self.sim.set_discovering(False)

    @dbus.service.method(ADAPTER, in_signature='o')
    def RemoveDevice(self, path):
        raise BluezError('org.bluez.Error.DoesNotExist', 'Does Not Exist')


class Control(dbus.service.Object):
    def __init__(self, bus, sim):
        super().__init__(bus, '/org/kestrel/Simulator')
        self.sim = sim

    @dbus.service.method(CONTROL, in_signature='s')
    def DropLink(self, address):
        self.sim.device(address).link_down('dropped')

    @dbus.service.method(CONTROL, in_signature='say')
    def Notify(self, address, value):
        device = self.sim.device(address)
        kind = KINDS[device.spec['service']][1]
        uuids = [u for u, f, d in kind if 'notify' in f and u != FF03]
        char = device.characteristic(lambda c: c.uuid in uuids)
        if not char or not char.notifying:
            raise BluezError('org.bluez.Error.Failed', 'Not notifying')
        char.notify(bytes(value))

    @dbus.service.method(CONTROL, in_signature='b')
    def SetPowered(self, powered):
        self.sim.set_powered(bool(powered))

    @dbus.service.method(CONTROL, in_signature='s', out_signature='ay')
    def Received(self, address):
        return ay(self.sim.device(address).all_received)

    @dbus.service.method(CONTROL, out_signature='as')
    def Events(self):
        return dbus.Array(self.sim.events.lines, signature='s')


class Simulator:
    def __init__(self, bus, specs, out, powered):
        self.bus = bus
        self.out = out
        self.events = Events(os.path.join(out, 'events.txt') if out else None)
        self.powered = powered
        self.discovering = False
        self.root = Root(bus, self)
        self.adapter = Adapter(bus, self, powered)
        self.devices = [Device(bus, self, s) for s in specs]
        self.control = Control(bus, self)
        self.visible = set()

    def event(self, line):
        self.events(line)

    def objects(self):
        objs = [self.adapter]
        for d in self.devices:
            if d.spec['address'] in self.visible:
                objs.append(d)
                objs.extend(d.gatt)
        return objs

    def device(self, address):
        for d in self.devices:
            if d.spec['address'] == address.upper():
                return d
        raise BluezError('org.bluez.Error.DoesNotExist', 'Does Not Exist')

    def set_discovering(self, on):
        self.discovering = on
        self.adapter.set(ADAPTER, 'Discovering', dbus.Boolean(on))
        self.event('discovery %s' % ('on' if on else 'off'))
        for d in self.devices:
            if on:
                GLib.timeout_add(10, self.first_advertisement, d)
            else:
                d.drop(DEVICE, 'RSSI')  # BlueZ forgets the signal strength when the scan ends

    def first_advertisement(self, device):
        if not self.discovering:
            return False
        address = device.spec['address']
        if address not in self.visible:
            self.visible.add(address)
            device.props[DEVICE]['RSSI'] = dbus.Int16(device.spec['rssi'])
            self.root.InterfacesAdded(device.path, dbus.Dictionary(device.props, signature='sa{sv}'))
        else:
            device.advertise()
        GLib.timeout_add(int(device.spec['adv-interval']), device.advertise)
        return False

    def set_powered(self, on):
        if on == self.powered:
            return
        self.event('powered %s' % ('on' if on else 'off'))
        if not on:
            for d in self.devices:
                d.link_down('power')
            if self.discovering:
                self.set_discovering(False)
        self.powered = on
        self.adapter.set(ADAPTER, 'Powered', dbus.Boolean(on))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--printer', action='append', default=[])
    parser.add_argument('--out')
    parser.add_argument('--ready')
    args = parser.parse_args()
    if not os.environ.get('DBUS_SYSTEM_BUS_ADDRESS'):
        sys.exit('bluez_sim: DBUS_SYSTEM_BUS_ADDRESS must name the private test bus')
    try:
        specs = [parse_printer(text, i + 1) for i, text in enumerate(args.printer)]
    except ValueError as e:
        sys.exit('bluez_sim: %s' % e)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    powered = not any(s['radio'] == 'off' for s in specs)
    sim = Simulator(bus, specs, args.out, powered)
    name = dbus.service.BusName(BLUEZ, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    if args.ready:
        with open(args.ready + '.tmp', 'w') as f:
            f.write('%d\n' % os.getpid())
        os.rename(args.ready + '.tmp', args.ready)
    loop.run()
    del name, sim


if __name__ == '__main__':
    main()
