// libFuzzer target for the virtual printer text ("name=Bar58,service=ff00,mtu=180,...").
// Any text either fails with a message naming the item, or gives a configuration whose
// values lie within the documented bounds; parsing is deterministic.
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "printer_config.h"

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<VirtualPrinterConfig> config = parseVirtualPrinterConfig(text, &error);
    if (!config) {
        check(!error.isEmpty());
        return 0;
    }
    check(config->name.toUtf8().size() <= 248);
    check(config->mtu >= 0 && config->mtu <= 512);
    check(config->link.pps == 0 || (config->link.pps >= 0.1 && config->link.pps <= 1e6));
    check(!(config->link.pps > 0 && config->link.intervalMs > 0));
    check(config->faults.powerOnAfterMs >= 0 && config->faults.powerOnAfterMs <= 3600000);
    QString again;
    const std::optional<VirtualPrinterConfig> second = parseVirtualPrinterConfig(text, &again);
    check(second.has_value() && second->name == config->name && second->mtu == config->mtu);
    return 0;
}
