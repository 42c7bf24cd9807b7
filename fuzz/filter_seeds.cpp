// Writes a seed corpus for fuzz_filter_pages: raster streams as CUPS writes them
// (plain and compressed), with one or more pages, copies and odd widths.
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "raster_fixture.h"

using kestrel_test::RasterPage;

// Writes seed-1 to seed-8 into the one directory argument: each of the four jobs twice, first
// plain, then compressed.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: fuzz_filter_seeds DIR\n";
        return 1;
    }
    RasterPage small;
    small.width = 48;
    small.height = 10;
    // Width 48 gives 6 bytes per line, so 10 lines take 60 bytes: these two lines, then resize
    // fills the other eight with 0xAA.
    small.bits = {0, 0, 0xFF, 0, 0, 0, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};
    small.bits.resize(60, 0xAA);
    RasterPage odd;
    odd.width = 13;
    odd.height = 3;
    odd.copies = 2;
    // Width 13 rounds up to 2 bytes per line, so 3 lines take these 6 bytes; the three low bits of
    // each second byte lie past the width and are clear.
    odd.bits = {0xFF, 0xF8, 0x80, 0x08, 0x55, 0x50};
    const std::vector<std::vector<RasterPage>> jobs = {
        {small},
        {odd, small},
        {kestrel_test::receipt_page(384, 40)},
        {kestrel_test::receipt_page(600, 8, 3)},
    };
    int n = 0;
    for (const auto &job : jobs) {
        for (int compressed = 0; compressed < 2; ++compressed) {
            const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(++n);
            // O_TRUNC lets a rerun overwrite earlier seeds of the same name.
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // A failed open skips the write; either failure ends the run with status 1 and keeps
            // the seeds already written.
            if (fd < 0 || !kestrel_test::write_raster_fd(fd, job, true, compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE)) {
                std::cerr << path << ": write failed\n";
                return 1;
            }
            close(fd);
        }
    }
    return 0;
}
