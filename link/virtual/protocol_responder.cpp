/*
 * Finds requests in the bytes a printer receives and builds the answers it sends back. `feed`
 * keeps unconsumed bytes in `buffer_` across calls and scans for the lead. It checks the header
 * and, when requested, the payload CRC. It then hands each complete frame to `answerFrame`, which
 * builds handshake and active-test replies itself and passes text commands to `answerText`.
 * `frame` wraps every reply payload in a session package that echoes the request's options byte
 * and package id. `answered` records a label for each request handled, and `values` holds what
 * "getval" reports and "setval density" changes.
 */
#include "protocol_responder.h"

#include <QStringList>

#include "kvcontent.h"
#include "kvframe.h"

namespace {

// The bytes both the frame magic and the version query start with.
const QByteArray kLead("\x1b\x1c\x26\x20\x56", 5);

// Returns the byte as 0..255, so the shifts that assemble the length and check fields never
// sign-extend a byte above 0x7F.
unsigned byteAt(const QByteArray &b, qsizetype i) { return uint8_t(b[i]); }

QByteArray frame(uint8_t cmd, uint8_t optionsByte, uint8_t packageId, const QByteArray &payload)
{
    KVSessionTask task(packageId, 0);
    task.cmdType = cmd;
    task.options = optionsByte; // the request's handshake id and options, echoed
    return task.basePackageData(payload);
}

QByteArray textAnswer(const QString &prefix, const KVDataFrame &data)
{
    // The text answer is the prefix line, CRLF, then the encoded data frame, or nothing after the
    // CRLF when `getData` yields no bytes.
    return prefix.toUtf8() + "\r\n" + data.getData().value_or(QByteArray());
}

} // namespace

std::vector<QByteArray> VirtualProtocolResponder::feed(const QByteArray &bytes)
{
    std::vector<QByteArray> out;
    buffer_.append(bytes);
    for (;;) {
        const qsizetype at = buffer_.indexOf(kLead);
        if (at < 0) {
            // Keep a tail that may begin the lead.
            buffer_.remove(0, std::max<qsizetype>(0, buffer_.size() - (kLead.size() - 1)));
            break;
        }
        // Drops any bytes before the lead, so from here on index 0 is the start of a lead.
        buffer_.remove(0, at);
        // Byte 5 decides between the version query and a frame, so wait until it has arrived.
        if (buffer_.size() < 6)
            break;
        if (buffer_[5] == '?') {
            if (buffer_.size() < kv::kVersionQueryLength)
                break;
            // A partial match answers nothing. Dropping one byte makes the next `indexOf` search
            // past this lead.
            if (buffer_.startsWith(QByteArrayView(kv::kVersionQuery, kv::kVersionQueryLength))) {
                out.push_back(QByteArray(kv::kVersionQuery, kv::kVersionQueryLength) + char(kVersion));
                answered << QStringLiteral("version");
                buffer_.remove(0, kv::kVersionQueryLength);
            } else {
                buffer_.remove(0, 1);
            }
            continue;
        }
        // Any byte other than '?' or '2' after the lead is not a request. Skipping one byte
        // resumes the scan.
        if (buffer_[5] != '2') {
            buffer_.remove(0, 1);
            continue;
        }
        if (buffer_.size() < kv::kHeaderLength)
            break;
        // The checksum covers bytes 0..16 and is stored in byte 17. On a mismatch only one byte is
        // dropped, so a false lead inside other data cannot hide a real frame that begins within
        // it.
        if (kv::headerChecksum(QByteArrayView(buffer_).first(17)) != byteAt(buffer_, 17)) {
            buffer_.remove(0, 1);
            continue;
        }
        // The payload length is little-endian in bytes 9 and 10. For example, 0x10 then 0x01 gives
        // 272, so the whole frame is `kHeaderLength` + 272 bytes.
        const qsizetype length = qsizetype(byteAt(buffer_, 9) | byteAt(buffer_, 10) << 8);
        if (buffer_.size() < kv::kHeaderLength + length)
            break;
        const QByteArray payload = buffer_.mid(kv::kHeaderLength, length);
        // A little-endian 32-bit check in bytes 13..16. It is compared only when byte 11 selects
        // CRC32; other check types accept the payload as is.
        const uint32_t check = byteAt(buffer_, 13) | byteAt(buffer_, 14) << 8 | byteAt(buffer_, 15) << 16 | uint32_t(byteAt(buffer_, 16)) << 24;
        if (byteAt(buffer_, 11) == kv::CheckCrc32 && kv::payloadCrc(payload) != check) {
            buffer_.remove(0, 1);
            continue;
        }
        // The command is byte 6, the options byte is byte 7 and the package id is byte 8.
        const QByteArray answer = answerFrame(uint8_t(byteAt(buffer_, 6)), uint8_t(byteAt(buffer_, 7)), uint8_t(byteAt(buffer_, 8)), payload);
        // The frame is consumed even when `answerFrame` returns empty, which is the case for
        // unknown commands, so they are silently skipped.
        buffer_.remove(0, kv::kHeaderLength + length);
        if (!answer.isEmpty())
            out.push_back(answer);
    }
    return out;
}

QByteArray VirtualProtocolResponder::answerFrame(uint8_t cmd, uint8_t optionsByte, uint8_t packageId, const QByteArray &request)
{
    switch (cmd) {
    case kv::CmdText: {
        const QByteArray text = answerText(request);
        return text.isEmpty() ? QByteArray() : frame(cmd, optionsByte, packageId, text);
    }
    case kv::CmdHandshake: {
        const KVMapContent asked(QString::fromUtf8(request));
        KVMapContent reply;
        // Echoes the requester's id when the map text has one, otherwise "1". The remaining keys
        // are fixed capability answers.
        reply.setValue("id", asked.contains("id") ? asked.text("id") : QStringLiteral("1"));
        reply.setValue("compress_type", QStringLiteral("1"));
        reply.setValue("support", QStringLiteral("Print,File,Job_List"));
        reply.setValue("print_relative_calib", QStringLiteral("OFF"));
        reply.setValue("user_port", QStringLiteral("ON"));
        reply.setValue("print_compress", QStringLiteral("1,2"));
        answered << QStringLiteral("handshake");
        return frame(cmd, optionsByte, packageId, reply.protocolDescription().toUtf8());
    }
    case kv::CmdActiveTest:
        answered << QStringLiteral("active test");
        // The active test answers with the request payload unchanged.
        return frame(cmd, optionsByte, packageId, request);
    default:
        return {};
    }
}

QByteArray VirtualProtocolResponder::answerText(const QByteArray &payload)
{
    const qsizetype end = payload.indexOf("\r\n");
    if (end < 0)
        return {};
    const QString prefix = QString::fromUtf8(payload.left(end));
    const QByteArray data = payload.mid(end + 2);
    const QStringList parts = prefix.split(QLatin1Char(' '));
    // Only two-word prefixes such as "getval density" are handled; anything else gets no answer at
    // all.
    if (parts.size() != 2)
        return {};
    const QString &major = parts[0];
    const QString &minor = parts[1];
    // Recorded before the major word is checked. The `removeLast` at the end takes the entry back
    // when no branch answers.
    answered << prefix;
    if (major == QLatin1String("getval")) {
        KVDataFrame value = KVDataFrame::byte(0);
        switch (KVCmdHelper::valCmdType(minor)) {
        case KVValDensity: value = KVDataFrame::byte(values.density); break;
        case KVValSpeed: value = KVDataFrame::byte(values.speed); break;
        case KVValBatRatio: value = KVDataFrame::byte(values.batRatio); break;
        case KVValPrintWidth: value = KVDataFrame::uint16(values.printWidth); break;
        case 12: value = KVDataFrame::string(values.printerName); break; // printer_name
        // Unknown keys get a number frame with status 1 and no data.
        default: value = KVDataFrame{KVDataFrame::TypeNumber, 1, {}}; // not supported
        }
        return textAnswer(prefix, value);
    }
    if (major == QLatin1String("setval")) {
        // A data frame of type, status, length and at least one value byte.
        const bool ok = KVCmdHelper::valCmdType(minor) == KVValDensity && data.size() >= 5;
        if (ok)
            values.density = uint8_t(data[4]);
        return textAnswer(prefix, KVDataFrame{KVDataFrame::TypeNumber, uint8_t(ok ? 0 : 1), {}});
    }
    if (major == QLatin1String("do")) {
        // Known "do" commands answer status 0 and unknown ones status 1; the command itself has no
        // effect on the responder.
        const bool known = KVCmdHelper::doCmdType(minor) >= 0;
        return textAnswer(prefix, KVDataFrame{KVDataFrame::TypeText, uint8_t(known ? 0 : 1), {}});
    }
    answered.removeLast();
    return {};
}

QByteArray VirtualProtocolResponder::report(const QString &type, const QString &mapText)
{
    // Reports use options byte 4 and package id 0 rather than echoing a request.
    return frame(kv::CmdText, 4, 0, textAnswer(QStringLiteral("report ") + type, KVDataFrame::string(mapText)));
}
