// libFuzzer target: KVDataResolver fed the same stream whole and in arbitrary chunks.
// The first 8 bytes choose the chunk sizes (bit 0: first repair the header checksum
// and CRC of every frame that fits, so mutations reach the payload parsers); the rest
// is the stream. Both runs must
// give the same packets and the same skipped bytes, and the buffer must stay within
// the largest legal frame plus one chunk.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kvresolver.h"

namespace {

struct Result {
    QByteArray packets; // raw bytes of every delivered packet, each preceded by its class
    QByteArray skipped;
};

void collect(KVDataResolver &r, Result &out)
{
    r.setResolvedModelBlock([&out](const QZResolveModelPtr &m) {
        if (m->cost < 1 || m->rawData.size() != m->cost || m->isDiscardable)
            abort();
        out.packets += char(dynamic_cast<KVNormalPackageResolveModel *>(m.get()) ? 'n' : 'o');
        out.packets += m->rawData;
    });
    r.setHandleFailBlock([&out](const QByteArray &b) {
        if (b.isEmpty())
            abort();
        out.skipped += b;
    });
}

void repair(QByteArray &b)
{
    for (qsizetype at = b.indexOf(QByteArrayView(kv::kMagic, kv::kMagicLength)); at >= 0 && at + kv::kHeaderLength <= b.size();
         at = b.indexOf(QByteArrayView(kv::kMagic, kv::kMagicLength), at + 1)) {
        const qsizetype length = qsizetype(uint8_t(b[at + 9]) | uint8_t(b[at + 10]) << 8);
        if (at + kv::kHeaderLength + length <= b.size() && b[at + 11] == kv::CheckCrc32) {
            const uint32_t crc = kv::payloadCrc(QByteArrayView(b).sliced(at + kv::kHeaderLength, length));
            for (int i = 0; i < 4; ++i)
                b[at + 13 + i] = char((crc >> (8 * i)) & 0xFF);
        }
        b[at + 17] = char(kv::headerChecksum(QByteArrayView(b).sliced(at, 17)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    uint64_t seed;
    std::memcpy(&seed, data, 8);
    QByteArray stream(reinterpret_cast<const char *>(data + 8), qsizetype(size - 8));
    if (seed & 1)
        repair(stream);

    Result whole, pieces;
    KVDataResolver a;
    collect(a, whole);
    a.readInput(stream);
    a.readInput({});

    KVDataResolver b;
    collect(b, pieces);
    for (qsizetype at = 0; at < stream.size();) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const qsizetype n = qsizetype((seed >> 33) % 64) + 1;
        b.readInput(stream.mid(at, n));
        if (b.cacheData().size() > KVDataResolver::kMaxPacketLength + n)
            abort();
        at += n;
    }
    b.readInput({});

    if (whole.packets != pieces.packets || whole.skipped != pieces.skipped || a.cacheData() != b.cacheData())
        abort();
    // Every input byte is a packet's, skipped, or still buffered.
    if (whole.skipped.size() + a.cacheData().size() > stream.size())
        abort();

    // The typed readers of what was delivered must hold up on any content.
    KVDataResolver c;
    c.setResolvedModelBlock([](const QZResolveModelPtr &m) {
        if (auto n = std::dynamic_pointer_cast<KVNormalPackageResolveModel>(m)) {
            (void)n->unsignedValue();
            (void)n->stringValue();
            (void)n->status();
            (void)KVPrinterStatus(n->stringValue()).errors();
        }
        if (auto h = std::dynamic_pointer_cast<NorvikHandshakeModel>(m))
            (void)h->preferredPrintCompressType();
    });
    c.readInput(stream);
    return 0;
}
