#pragma once
// What one virtual printer is: its advertisement, its GATT service kind, how its link
// paces, and which faults it shows. Written as one text of comma-separated items, so a
// command line can carry it:
//
//   name=Bar58,address=DC:0D:30:11:22:33,service=ff00,mtu=180,credits=4
//
// Keys (default in brackets; times in milliseconds, decimals allowed):
//   name=TEXT            advertised name; empty advertises without a name [none].
//                        At most 248 bytes of UTF-8, no comma, no control character.
//   address=HEX6         DC:0D:30:11:22:33 or DC0D30112233; the peripheral's identifier
//                        and the last 6 bytes of its manufacturer data
//                        [02:4B:56:00:00:NN, NN = the printer's position from 01]
//   company=N            16-bit company id before the manufacturer data, decimal or
//                        0x hex [0xFFFF]
//   service=KIND         ff00 (credits, write without response) | isse (49535343-...,
//                        acknowledged) | ffe0 (FFE1 + notify 0000, acknowledged) |
//                        framed (1B7E8251-..., four characteristics) | none (only the
//                        device information service) [ff00]
//   mtu=N                ff00: the packet size reported on FF03, 0..512 [180]
//   att-mtu=N            the link's ATT MTU, 23..517: a write without response carries
//                        at most N - 3 bytes (and never more than 512); a longer one
//                        fails, as on a real stack [517]
//   credits=N            ff00: credits of the first grant, 0..255 [4]
//   grant=N              ff00: one grant of N credits per N packets, 1..255 [1]
//   credit-policy=P      ff00: consumed (grant once packets are delivered over the link) |
//                        immediate (grant as packets are written, ahead of the link) |
//                        none (only the first grant) [consumed]
//   pps=N                the link carries N packets per second: a packet occupies it for
//                        1/N s, 0.1..1000000 [unpaced]
//   interval=MS          connection events every MS, each carrying up to per-interval
//                        packets written before it, 1..4000 [unpaced]
//   per-interval=N       packets per connection event, 1..10000 [6 with interval]
//   ack-delay=MS         from a write's delivery to its acknowledgement, 0..60000 [0]
//   grant-delay=MS       from a grant's cause to its notification arriving, 0..60000 [0]
//   connect-delay=MS     from a connect request to the connected event, 0..60000 [0]
//   rssi=N               signal strength reported with each advertisement, -127..20 [-55]
//   adv-interval=MS      time between advertisements while scanned, 20..10240 [100]
//   drop-after=N         drop the link once N bytes arrived on the connection [never]
//   drop-count=N         only the first N connections drop by drop-after, 1..2^40 [all]
//   no-connect           never answer a connect request [off]
//   power-on-after=MS    switched off at start (no advertising), on MS later, 1..3600000 [on]
//   nack-at=K            refuse the K-th acknowledged write of a connection (error
//                        acknowledgement; its bytes are not taken), from 1 [never]
//   stop-credits-after=N ff00: credits come back for the first N packets of a connection
//                        only, so at most credits + N packets go out [never]
//   omit=UUID            leave out this characteristic; may be repeated [none]
//   short-mfr            manufacturer data of 5 bytes (company id + 3 address bytes) [off]
//   protocol             answer the printer message protocol: framed requests and the
//                        version query found in the print data are answered on the
//                        notify characteristic, in pieces of 1..20 bytes [off]
//   radio=on|off         the computer's radio at start; off in any printer's text starts
//                        the virtual radio powered off [on]
// Flags (no-connect, short-mfr, protocol) also take =on/off, =true/false, =yes/no or =1/0.
// Empty items are skipped; a key may appear once (omit excepted).
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include "platform.h"

enum class VirtualServiceKind { ff00, isse, ffe0, framed, none };
enum class VirtualCreditPolicy { consumed, immediate, none };

// How the printer's link delivers packets and answers. With neither pps nor interval,
// writes arrive on the next turn of the event loop.
struct VirtualLinkModel {
    double pps = 0;
    double intervalMs = 0;
    int perInterval = 0;
    double ackDelayMs = 0;
    double grantDelayMs = 0;
    double connectDelayMs = 0;

    bool paced() const { return pps > 0 || intervalMs > 0; }
};

// Fault switches; changeable at run time through VirtualPrinter::faults().
struct VirtualFaults {
    qint64 dropAfter = -1; // bytes per connection; -1 never
    qint64 dropCount = -1; // connections that drop by dropAfter; -1 every one
    bool noConnect = false;
    double powerOnAfterMs = 0; // off at start until then; 0 on from the start
    qint64 nackAt = 0; // 1-based acknowledged write of a connection; 0 never
    qint64 stopCreditsAfter = -1; // packets per connection that earn credits back; -1 never
};

struct VirtualPrinterConfig {
    QString text; // as given
    QString name; // empty: no name
    QByteArray address; // 6 bytes; empty until the central assigns one
    quint16 company = 0xFFFF;
    VirtualServiceKind service = VirtualServiceKind::ff00;
    int mtu = 180;
    int attMtu = 517;
    int credits = 4;
    int grant = 1;
    VirtualCreditPolicy creditPolicy = VirtualCreditPolicy::consumed;
    VirtualLinkModel link;
    VirtualFaults faults;
    int rssi = -55;
    double advIntervalMs = 100;
    QList<QZUUID> omit;
    bool shortMfr = false;
    bool protocol = false;
    bool radioOff = false;
};

inline constexpr qsizetype kVirtualPrinterConfigMaxLength = 4096;

// The GATT database a printer of a kind offers, in the order it lists it.
struct VirtualCharacteristicLayout {
    QZUUID uuid;
    int properties = 0;
    QByteArray value; // what a read returns at first
};
struct VirtualServiceLayout {
    QZUUID uuid;
    QList<VirtualCharacteristicLayout> characteristics;
};
// Every service and characteristic of the kind, before `omit` is applied.
QList<VirtualServiceLayout> virtualGattLayout(VirtualServiceKind kind, const QString &name);

// The characteristic that carries print data (framed: the command characteristic),
// the one the printer notifies its own messages on, and FF00's status characteristic.
QZUUID virtualDataCharacteristic(VirtualServiceKind kind);
QZUUID virtualNotifyCharacteristic(VirtualServiceKind kind);
inline QZUUID virtualStatusCharacteristic() { return QZUUID::fromShort(0xFF03); }

// A configuration, or none with `error` saying which item is wrong and why.
std::optional<VirtualPrinterConfig> parseVirtualPrinterConfig(const QString &text, QString *error = nullptr);

// "DC:0D:30:11:22:33".
QString virtualAddressText(const QByteArray &address);
QString virtualServiceKindName(VirtualServiceKind kind);
