#pragma once
// One virtual printer: a peripheral of the platform interface whose other side is the
// printer's own GATT behaviour. It acknowledges, grants credits and reports its packet
// size as the real printers do, paces packets by its link model, shows the faults its
// text asks for, keeps every print byte it receives and decodes them into paper.
//
// Every event reaches the link layer later, from the printer's own timer: never from
// inside the call that caused it.
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "norvik_emulator.h"
#include "platform.h"
#include "printer_config.h"
#include "protocol_responder.h"

class VirtualCentral;

// Errors the virtual stack reports, in the domains and codes of the original platform.
inline constexpr char VirtualPlatformErrorDomain[] = "CBErrorDomain";
inline constexpr char VirtualAttErrorDomain[] = "CBATTErrorDomain";
enum : int {
    VirtualErrorConnectionTimeout = 6, // link lost (drop-after, dropLink)
    VirtualAttReadNotPermitted = 2,
    VirtualAttWriteNotPermitted = 3,
    VirtualAttRequestNotSupported = 6,
    VirtualAttInvalidLength = 13,
    VirtualAttUnlikelyError = 14, // a refused acknowledgement (nack-at)
};

class VirtualCharacteristic : public QZPlatformCharacteristic {
public:
    VirtualCharacteristic(const VirtualCharacteristicLayout &layout)
        : uuid_(layout.uuid), properties_(layout.properties), printerValue_(layout.value)
    {
    }
    QZUUID uuid() const override { return uuid_; }
    int properties() const override { return properties_; }
    QByteArray value() const override { return value_; }

private:
    friend class VirtualPrinter;
    QZUUID uuid_;
    int properties_;
    QByteArray value_; // as the central last saw it
    QByteArray printerValue_; // what a read returns
    bool notifying_ = false;
};

class VirtualService : public QZPlatformService {
public:
    explicit VirtualService(const QZUUID &uuid) : uuid_(uuid) {}
    QZUUID uuid() const override { return uuid_; }
    QList<QZPlatformCharacteristic *> characteristics() const override;

private:
    friend class VirtualPrinter;
    QZUUID uuid_;
    std::vector<std::unique_ptr<VirtualCharacteristic>> characteristics_;
    bool discovered_ = false;
};

// One write as the printer saw it arrive.
struct VirtualWrite {
    QZUUID characteristic;
    QByteArray data;
    QZWriteType type = QZWriteType::withResponse;
    bool accepted = true; // false: refused with an error acknowledgement
};

struct VirtualPrinterStats {
    quint64 connections = 0;
    quint64 packets = 0; // writes delivered to the printer, accepted or not
    quint64 bytes = 0; // print bytes taken
    quint64 acks = 0;
    quint64 nacks = 0;
    quint64 creditsGranted = 0; // credits in grants that reached the central
    quint64 advertisements = 0; // sent while the central scanned, reported or not
};

class VirtualPrinter : public QObject, public QZPlatformPeripheral, public std::enable_shared_from_this<VirtualPrinter> {
    Q_OBJECT
public:
    // `outputDir` (may be empty) receives received.bin, page-N.png and events.txt as
    // print data arrives; `keep` false keeps no bytes, writes, pages or events in
    // memory; `decode` false skips the decoder. None, with `error`, when the output
    // folder or its files cannot be made.
    static std::shared_ptr<VirtualPrinter> create(VirtualPrinterConfig spec, const QString &outputDir = {}, bool keep = true,
                                                  bool decode = true, QString *error = nullptr);
    ~VirtualPrinter() override;

    // The platform interface.
    QString identifier() const override;
    std::optional<QString> name() const override;
    QZPeripheralState state() const override { return state_; }
    QString description() const override;
    QList<QZPlatformService *> services() const override;
    void discoverServices() override;
    void discoverCharacteristics(QZPlatformService &service) override;
    void readValue(QZPlatformCharacteristic &characteristic) override;
    void setNotifyValue(bool enabled, QZPlatformCharacteristic &characteristic) override;
    void writeValue(const QByteArray &data, QZPlatformCharacteristic &characteristic, QZWriteType type) override;
    int maximumWriteValueLength(QZWriteType type) const override;

    const VirtualPrinterConfig &spec() const { return spec_; }
    QVariantMap advertisementData() const;

    // What arrived: the print data, byte for byte in order, over all connections.
    const QByteArray &received() const { return received_; }
    // The last writes of any kind (at most 4096), oldest first.
    const std::deque<VirtualWrite> &writes() const { return writes_; }
    // Driver misbehaviour the printer noticed (a packet without a credit, a packet above
    // the packet size, a write of a kind the characteristic does not allow); at most 100.
    const QStringList &violations() const { return violations_; }
    const VirtualPrinterStats &stats() const { return stats_; }
    // Packets written by the central and not yet delivered by the link.
    size_t linkBacklog() const { return inFlight_; }
    // Decoded paper: pages and events over all connections; each connection starts a
    // fresh decoder session and the end of a link finishes it.
    const std::vector<norvik::emu::Page> &pages() const { return pages_; }
    const std::vector<norvik::emu::Event> &events() const { return events_; }
    const norvik::emu::Status &decoderStatus() const;
    // Every fault of finished sessions: each damaged frame the decoder skipped, a link
    // lost inside a frame.
    const std::vector<norvik::emu::Status> &decoderFaults() const { return decoderFaults_; }
    // Forgets received bytes, writes, violations, pages and events; restarts the decoder.
    void clearReceived();

    // Run-time control.
    VirtualFaults &faults() { return spec_.faults; }
    // Powered off: no advertising, the link drops (with the link-lost error), connect
    // requests wait. Powered on again: a waiting connect request goes on.
    void setPowered(bool on);
    bool powered() const { return powered_; }
    // Link lost now; false when there was no link.
    bool dropLink();
    // A message of the printer's own on its notify characteristic; false when the
    // central has not enabled notifications there.
    bool notify(const QByteArray &data);
    // With the protocol switch on: an unsolicited "report" of `type` (an auto-response
    // name such as "device_status") carrying a map text; false when off or not subscribed.
    bool report(const QString &type, const QString &mapText);
    // The protocol responder, or none while the switch is off.
    VirtualProtocolResponder *responder() const { return responder_.get(); }
    // FF00: a credit grant of n (1..255) now, beside the policy; false when not subscribed.
    bool grantCredits(int n);
    bool advertising() const { return powered_ && state_ != QZPeripheralState::connected; }

private:
    friend class VirtualCentral;
    class Recorder;
    using Action = std::function<void()>;

    VirtualPrinter(VirtualPrinterConfig spec, bool keep, bool decode);

    // The central's side.
    void attach(VirtualCentral *central) { central_ = central; }
    void requestConnect();
    void requestCancel();
    void radioOff();
    void startConnectIfAnswering();

    // One event queue for everything this printer does later, ordered by time, then by
    // the order it was scheduled; one precise timer for its head.
    void schedule(qint64 dueNs, Action action);
    qint64 now() const;
    // Holds one reading of the clock as now() while it lives (a fresh one for a turn).
    class ClockScope {
    public:
        explicit ClockScope(VirtualPrinter &printer, bool fresh = false);
        ~ClockScope();
        ClockScope(const ClockScope &) = delete;
        ClockScope &operator=(const ClockScope &) = delete;

    private:
        VirtualPrinter &printer_;
        qint64 saved_;
    };
    void armTimer();
    void runDue();

    void request(std::function<void(qint64 at)> arrive);
    void answer(qint64 at, Action action);
    void completeConnect();
    void teardown();
    void finishSession();
    qint64 linkDue(qint64 arrival);
    void deliver(VirtualCharacteristic *c, const QByteArray &bytes, QZWriteType type, qint64 at);
    void acknowledge(VirtualCharacteristic *c, std::optional<QZError> error);
    void creditPacket(qint64 at);
    void sendValue(VirtualCharacteristic *c, const QByteArray &value, qint64 at, int credits = 0);
    void takePrintData(const QByteArray &data);
    void sendInPieces(const QByteArray &message, qint64 at);
    void takeDecoded();
    void violation(const QString &text);
    void logWrite(VirtualWrite write);
    VirtualCharacteristic *find(const QZUUID &uuid) const;
    VirtualCharacteristic *own(QZPlatformCharacteristic &c) const;
    QZPeripheralDelegate *peripheralDelegate() const;

    VirtualPrinterConfig spec_;
    QPointer<VirtualCentral> central_;
    std::vector<std::unique_ptr<VirtualService>> services_;
    VirtualCharacteristic *data_ = nullptr;
    VirtualCharacteristic *notify_ = nullptr;
    VirtualCharacteristic *status_ = nullptr;
    QZPeripheralState state_ = QZPeripheralState::disconnected;
    bool powered_ = true;
    qint64 linksDropped_ = 0; // by drop-after
    bool connectWaiting_ = false;
    bool servicesDiscovered_ = false;

    struct Event {
        qint64 due;
        quint64 seq;
        Action action;
    };
    // A min-heap on (due, seq) over a vector: no allocation per event besides the action.
    static bool later(const Event &a, const Event &b);
    std::vector<Event> queue_;
    quint64 nextSeq_ = 0;
    QTimer timer_;
    qint64 armedFor_ = -1;
    qint64 turnNow_ = -1; // the clock of the running turn or write, -1 outside

    // Per connection.
    qint64 linkFreeAt_ = 0; // pps: when the link is free again
    qint64 linkAnchor_ = 0; // interval: time of connection event 0
    qint64 lastEvent_ = -1;
    int inLastEvent_ = 0;
    size_t inFlight_ = 0;
    qint64 connectionBytes_ = 0;
    qint64 creditedPackets_ = 0;
    qint64 acknowledgedWrites_ = 0;
    int sinceGrant_ = 0;
    qint64 creditsAvailable_ = 0; // granted and delivered, minus packets written
    bool sessionOpen_ = false;

    QByteArray received_;
    std::deque<VirtualWrite> writes_;
    QStringList violations_;
    VirtualPrinterStats stats_;
    bool keep_ = true;
    bool decode_ = true;
    std::unique_ptr<norvik::emu::Decoder> decoder_;
    std::vector<norvik::emu::Page> pages_;
    std::vector<norvik::emu::Event> events_;
    std::vector<norvik::emu::Status> decoderFaults_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<VirtualProtocolResponder> responder_;
    quint64 splitState_ = 0x4B455354; // the piece sizes of answers
};
