// libFuzzer target for the job-option parser: the input is a CUPS option string, read
// against a fixed PPD. Besides the sanitizers it checks that every value the parser
// accepts lies inside the range the printer's commands take.
#include <cups/ppd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "norvik_options.h"

namespace {
ppd_file_t *ppd = nullptr;

void require(bool condition)
{
    if (!condition)
        abort();
}

bool in(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ppd = ppdOpenFile(FUZZ_PPD);
    if (!ppd)
        abort();
    ppdMarkDefaults(ppd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    norvik_dev_options o;
    norvik_options_set_defaults(&o);
    if (norvik_read_options(ppd, text.c_str(), &o))
        return 0; // refused, with its text
    require(in(o.beeptimes, 0, 63) && in(o.externalbeeptimes, 0, 63));
    require(in(o.beepduration, 0, 255) && in(o.beepinterval, 0, 255));
    require(in(o.externalbeepduration, 0, 5) && in(o.externalbeepinterval, 0, 5));
    require(o.density == -1 || in(o.density, 1, 15));
    require(in(o.finalcut, 0, 2) && in(o.postprintaction, 0, 3) && in(o.papersavemode, 0, 3));
    require(in(o.logoindex + 47, 32, 126) && in(o.logoalign, 0, 3) && in(o.printlogo, 0, 2));
    require(in(o.feeddistance, 0, 1000) && in(o.cutdistance, -1, 1000));
    require(in(o.resolution, 1, 9600));
    return 0;
}
