// Writes seed inputs for fuzz_resolver into a folder: 8 bytes of chunk seed (odd:
// repair checksums), then replies of every kind with a little garbage.
#include <QByteArray>
#include <QFile>

#include <cstdio>

#include "kvframe.h"

namespace {

// Builds the framed reply for one payload by setting cmd as the command type of a session task and
// letting its basePackageData wrap the payload.
QByteArray reply(uint8_t cmd, const QByteArray &payload)
{
    KVSessionTask t(1, 1);
    t.cmdType = cmd;
    return t.basePackageData(payload);
}

// A text reply: the command text, CRLF, then the frame's data, all under command type 0.
QByteArray text(const char *prefix, const KVDataFrame &f) { return reply(0, QByteArray(prefix) + "\r\n" + f.getData().value()); }

} // namespace

int main(int argc, char **argv)
{
    // Exits 2 on wrong usage and 1 on a failed open or short write.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    // Most entries join several replies so the resolver must split them; the "xx" and the trailing
    // garbage give it bytes to skip.
    const QByteArray seeds[] = {
        text("getval density", KVDataFrame::byte(5)) + text("getval pack_length", KVDataFrame::uint32(70000)),
        text("do shutter", KVDataFrame{0, 1, {}}) + "xx" + text("setval speed", KVDataFrame{2, 0, {}}),
        text("report device_status", KVDataFrame::string("work_status:idle;err:1,2")),
        text("getkey", KVDataFrame::key(9, "v")) + text("setkey 7", KVDataFrame{1, 0, {}}),
        reply(3, "id:1;support:Print;print_compress:1,2;user_port:ON") + reply(4, "id:1"),
        reply(2, QByteArray("\x01\x00\x00\x00\x00", 5)) + reply(0x81, QByteArray("\x00\x02", 2)) + reply(1, "data"),
        QByteArray("\x1b\x1c\x26\x20\x56\x3f\r\n\x02", 9) + "garbage\x1b\x1c\x26",
    };
    int n = 0;
    for (const QByteArray &s : seeds)
        for (const char *head : {"\x01\x00\x00\x00\x00\x00\x00\x00", "\x02\x10\x20\x30\x40\x50\x60\x70"}) {
            // Seven seeds and two heads give files seed-0 to seed-13.
            QFile f(QStringLiteral("%1/seed-%2").arg(argv[1]).arg(n++));
            if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(head, 8) + s) != 8 + s.size())
                return 1;
        }
    return 0;
}
