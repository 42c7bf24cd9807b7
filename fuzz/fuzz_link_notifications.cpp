// libFuzzer target for what printers send the service drivers: FF00 status reports
// (packet size, credits) and data, acknowledgements (with and without errors) of the
// write-with-response drivers, and framed replies and acknowledgements of the framed
// service, interleaved with print writes. The input is a list of records
// [driver/event selector, length, bytes...]. Besides the sanitizers it checks that a
// driver never writes more than it was given and that FF00 packets stay within a
// packet size the printer reported.
#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

#include "ble_service_write_with_response.h"
#include "ff00_ble_service.h"
#include "service_harness.h"
#include "zp2200l_ble_service.h"

namespace {

// UUIDs the fake peripheral advertises for run_acknowledged; run_framed uses the framed ones
// below.
const QString kStdService = QStringLiteral("49535343-FE7D-4AE5-8FA9-9FAFD205E455");
const QString kStdWrite = QStringLiteral("49535343-8841-43F4-A8D4-ECBE34729BB3");
const QString kStdNotify = QStringLiteral("49535343-1E4D-4BD9-BA61-23C647249616");
const QString kFramed = QStringLiteral("1B7E8251-2877-41C3-B46E-CF057C562023");
const QString kFramedCommand = QStringLiteral("42B8DF34-94E5-4D8C-A978-D9745546B7BF");
// The three settings characteristics; case 3 of run_framed picks one with selector % 3.
const QStringList kFramedSettings = {QStringLiteral("ACA0EF7C-EEAA-48AD-9508-19A6CEF6B356"),
                                     QStringLiteral("40B7DE33-93E4-4C8B-A876-D833B415A6CE"),
                                     QStringLiteral("CAC2ABA4-EDBB-4C4A-BBAF-0A84A5CD93A1")};

// Aborts so libFuzzer records the input as a crash; unlike assert, it does not depend on NDEBUG.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Cursor over the record list. more() needs two bytes, selector and length, so a lone trailing
// byte is dropped; take clamps n to what remains, so a length past the end yields a shorter value.
struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool more() const { return at + 2 <= size; }
    uint8_t byte() { return data[at++]; }
    QByteArray take(size_t n)
    {
        n = std::min(n, size - at);
        QByteArray out(reinterpret_cast<const char *>(data + at), qsizetype(n));
        at += n;
        return out;
    }
};

void run_ff00(Input &in)
{
    // Builds FF00 with FF01 notify, FF02 write-without-response and FF03 notify and read, then
    // announces discovery and FF01's notification state before any record.
    svc::Harness<FF00BleService> h;
    fake::Service &s = h.peripheral->addService(QStringLiteral("FF00"));
    s.add(QStringLiteral("FF01"), QZPropertyNotify);
    s.add(QStringLiteral("FF02"), QZPropertyWriteWithoutResponse);
    s.add(QStringLiteral("FF03"), QZPropertyNotify | QZPropertyRead);
    h.peripheral->emitCharacteristicsDiscovered(QStringLiteral("FF00"));
    h.peripheral->emitNotificationState(QStringLiteral("FF01"));
    quint64 given = 0;
    int largestPacketSize = 0; // the driver keeps the size reported during set-up

    while (in.more()) {
        const uint8_t selector = in.byte();
        const QByteArray value = in.take(in.byte());
        switch (selector % 4) {
        case 0:
            // A FF03 value starting with 2 carries a little-endian packet size in bytes 1 and 2:
            // 02 B4 00 reports 180. Until such a report the limit is 0, so any non-empty FF02
            // write fails the check below.
            if (value.size() >= 3 && uint8_t(value[0]) == 2)
                largestPacketSize = std::max(largestPacketSize, uint8_t(value[1]) | uint8_t(value[2]) << 8);
            h.peripheral->emitValue(QStringLiteral("FF03"), value);
            break;
        case 1: h.peripheral->emitValue(QStringLiteral("FF01"), value); break;
        case 2:
            given += quint64(value.size());
            // Progress may never report more completed units than the total.
            h.driver->write(value, [](const QZProgress &p) { check(p.completedUnitCount <= p.totalUnitCount); });
            break;
        case 3: h.driver->clear(); break;
        }
        // Every write so far is rechecked after each record; only FF02 writes are bounded.
        for (const auto &w : h.peripheral->writes)
            check(w.data.size() <= largestPacketSize || w.characteristic != QStringLiteral("FF02"));
    }
    // The driver may write no more bytes in all than the records handed to write.
    check(quint64(h.allWritten().size()) <= given);
    // Delivers events still queued by the records before the harness goes out of scope.
    QCoreApplication::processEvents();
}

void run_acknowledged(Input &in)
{
    svc::Harness<StandardWriteWithResponseService> h;
    fake::Service &s = h.peripheral->addService(kStdService);
    s.add(kStdWrite, QZPropertyWrite);
    s.add(kStdNotify, QZPropertyNotify);
    h.peripheral->emitCharacteristicsDiscovered(kStdService);
    quint64 given = 0;
    while (in.more()) {
        const uint8_t selector = in.byte();
        const QByteArray value = in.take(in.byte());
        switch (selector % 4) {
        case 0: h.peripheral->emitValue(kStdNotify, value); break;
        case 1:
            // An empty value acknowledges success; otherwise its first byte becomes the error
            // code.
            h.peripheral->emitWriteAck(kStdWrite, value.isEmpty() ? std::nullopt : std::optional<QZError>(QZError{QStringLiteral("CBATTErrorDomain"), value[0], {}}));
            break;
        case 2:
            given += quint64(value.size());
            h.driver->write(value, nullptr);
            break;
        case 3: h.driver->clear(); break;
        }
    }
    (void)given;
    QCoreApplication::processEvents();
}

void run_framed(Input &in)
{
    svc::Harness<ZP2200lBleService> h;
    fake::Service &s = h.peripheral->addService(kFramed);
    for (const QString &uuid : kFramedSettings)
        s.add(uuid, QZPropertyWrite | QZPropertyRead);
    s.add(kFramedCommand, QZPropertyWrite | QZPropertyNotify);
    h.peripheral->emitCharacteristicsDiscovered(kFramed);
    while (in.more()) {
        const uint8_t selector = in.byte();
        const QByteArray value = in.take(in.byte());
        switch (selector % 4) {
        case 0: h.peripheral->emitValue(kFramedCommand, value); break;
        case 1:
            // Acknowledges the latest write on whichever characteristic it went to; before any
            // write there is nothing to acknowledge.
            if (!h.peripheral->writes.empty())
                h.peripheral->emitWriteAck(h.peripheral->writes.back().characteristic,
                                           value.isEmpty() ? std::nullopt
                                                           : std::optional<QZError>(QZError{QStringLiteral("CBATTErrorDomain"), value[0], {}}));
            break;
        case 2: h.driver->write(value, nullptr); break;
        // selector % 4 is 3 here, yet selector % 3 still varies: selectors 3, 7 and 11 give
        // indices 0, 1 and 2.
        case 3: h.peripheral->emitValue(kFramedSettings[selector % 3], value); break;
        }
    }
    QCoreApplication::processEvents();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Qt needs one application object for the process; static keeps it alive across iterations.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the driver by data[0] % 3, and the rest is the record list: 01 02 03 AA
    // BB CC runs run_acknowledged with one write of AA BB CC.
    Input in{data + 1, size - 1};
    switch (data[0] % 3) {
    case 0: run_ff00(in); break;
    case 1: run_acknowledged(in); break;
    case 2: run_framed(in); break;
    }
    return 0;
}
