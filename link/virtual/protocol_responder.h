#pragma once
// The printer's side of the printer message protocol, for virtual printers. It finds
// framed requests and the version query in the bytes the printer receives (in any
// pieces, among other data) and produces the answers a printer gives: "getval" for a
// few value keys, "setval density", "do" commands with a status, the handshake with a
// map text, the active test, the protocol version, and unsolicited reports.
#include <QByteArray>
#include <QStringList>
#include <QString>

#include <cstdint>
#include <vector>

class VirtualProtocolResponder {
public:
    static constexpr uint8_t kVersion = 2;

    // Values the printer answers "getval" with (number keys in their wire width).
    struct Values {
        uint8_t density = 3;
        uint8_t speed = 4;
        uint8_t batRatio = 87;
        uint16_t printWidth = 384;
        QString printerName;
    };

    explicit VirtualProtocolResponder(QString name) { values.printerName = std::move(name); }
    // Takes received bytes; returns the answers they complete, in order.
    std::vector<QByteArray> feed(const QByteArray &bytes);
    // A "report" frame of the auto-response type with a map text as its data.
    static QByteArray report(const QString &type, const QString &mapText);
    void reset() { buffer_.clear(); }

    Values values;
    // Requests answered, for inspection: "getval density", "handshake", "version", ...
    QStringList answered;

private:
    QByteArray answerFrame(uint8_t cmd, uint8_t optionsByte, uint8_t packageId, const QByteArray &request);
    QByteArray answerText(const QByteArray &payload);

    QByteArray buffer_;
};
