// libFuzzer target: the map-text reader. Any text reads without fault, and the map it
// gives writes to a text that reads back to the same map.
#include <cstdint>
#include <cstdlib>

#include "kvcontent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const KVMapContent map(text);
    const QString written = map.protocolDescription();
    if (KVMapContent(written).innerDictionary != map.innerDictionary)
        abort();
    if (kv::percentDecode(kv::percentEncode(text)) != text)
        abort();
    const NorvikHandshakeContent handshake(text);
    (void)handshake.supports();
    (void)handshake.preferredPrintCompressType();
    (void)KVPrintPhase(text).errors();
    (void)KVFileDescription(text).sliceDescription(1, 2);
    return 0;
}
