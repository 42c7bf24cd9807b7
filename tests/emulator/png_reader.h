#pragma once
// Reads a PNG back for the emulator tests: header fields from the IHDR chunk and the
// pixels as 8-bit gray through libpng's simplified API.
#include <png.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct PngFile {
    bool ok = false;
    std::string error;
    uint32_t width = 0, height = 0;
    int bit_depth = 0, color_type = -1;
    std::vector<uint8_t> gray;   // width * height, 0 = black, 255 = white

    bool black(uint32_t x, uint32_t y) const { return gray.at(size_t{y} * width + x) == 0; }
};

inline PngFile read_png(const std::string &path)
{
    PngFile f;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Signature (8), IHDR length and type (8), width, height, bit depth, colour type.
    if (bytes.size() < 26 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
        f.error = "not a PNG file";
        return f;
    }
    f.bit_depth = bytes[24];
    f.color_type = bytes[25];

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        f.error = image.message;
        return f;
    }
    image.format = PNG_FORMAT_GRAY;
    f.gray.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, f.gray.data(), 0, nullptr)) {
        f.error = image.message;
        png_image_free(&image);
        return f;
    }
    f.width = image.width;
    f.height = image.height;
    f.ok = true;
    return f;
}
