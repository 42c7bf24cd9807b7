// Writes a seed corpus for fuzz_decoder: well-formed streams of every frame and command
// kind, each behind the harness's steering byte (CRC repair on).
#include <fstream>
#include <iostream>
#include <string>

#include "stream_builder.h"

using namespace streams;

int main(int argc, char **argv)
{
    // A wrong argument count prints usage and exits 1.
    if (argc != 2) {
        std::cerr << "usage: fuzz_decoder_seeds DIR\n";
        return 1;
    }
    // One 42-byte image (6 + 6 + 24 + 6 bytes), shared by the LZO and raw pages so both page kinds
    // carry the same content.
    const Bytes img = cat({hex("00 00 FF 00 00 00"), repeat(6, 0x0F), repeat(24, 0xAA), hex("00 80 00 00 00 00")});
    // Covers a setup sequence, pages of both kinds, one page with no image data, pages joined back
    // to back, raster commands and plain command strings.
    const Bytes seeds[] = {
        cat({docstart(), density(5), media(3), setup()}),
        lzo_page(6, 7, img),
        raw_page(6, 7, img),
        lzo_page(6, 0, {}),
        cat({raw_page(4, 3, repeat(12, 0x11)), lzo_page(5, 2, repeat(10, 0x81))}),
        raster(0x20, 6, 5, hex("FB 55 FB 55 FB 55 FB 55 FB 55")),
        raster(0x20, 7, 1, hex("FE 05 03 01 02 03 03")),
        cat({raster(0x00, 1, 4, repeat(4, 0)), raster(0x00, 2, 2, hex("80 01 FF 00"))}),
        hex("1B 28 41 05 00 61 64 02 03 02 1B 61 01 1D 28 4C 06 00 30 45 30 30 01 01 1B 61 00"),
        hex("1B 4A 10 1D 56 41 00 1D 56 01 1B 69 1B 6D 0C 1B 70 00 2C 64 1D 4C 08 00 1D 45 03 1B 33 18"),
        hex("1D 28 4B 02 00 31 07 1B 40 00 41"),
    };
    int n = 0;
    for (const Bytes &s : seeds) {
        // Entries are written to seed-1 up to seed-11.
        const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(++n);
        std::ofstream out(path, std::ios::binary);
        out.put(0x01);
        out.write(reinterpret_cast<const char *>(s.data()), static_cast<std::streamsize>(s.size()));
        // This also catches a file that failed to open: put and write on a failed stream do
        // nothing and leave it failed.
        if (!out) {
            std::cerr << path << ": write failed\n";
            return 1;
        }
    }
    return 0;
}
