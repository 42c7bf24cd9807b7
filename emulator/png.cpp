// Page bitmaps as 1-bit grayscale PNG through libpng.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "norvik_emulator.h"

namespace norvik::emu {

namespace {

// Carries libpng's message from on_error back to write_png. A fixed char array keeps it trivially
// destructible across longjmp, and snprintf cuts longer messages to 199 characters.
struct PngError {
    char text[200];
};

// libpng needs its error callback not to return, so the message is saved and control jumps back to
// the setjmp in write_rows.
[[noreturn]] void on_error(png_structp png, png_const_charp message)
{
    auto *e = static_cast<PngError *>(png_get_error_ptr(png));
    std::snprintf(e->text, sizeof e->text, "%s", message);
    std::longjmp(png_jmpbuf(png), 1);
}

// Warnings are discarded; only errors stop the write.
void on_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp, so only trivially destructible objects live here.
bool write_rows(std::FILE *file, const Page &page, PngError *err)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, err, on_error, on_warning);
    if (!png) {
        std::snprintf(err->text, sizeof err->text, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(err->text, sizeof err->text, "out of memory");
        return false;
    }
    // setjmp returns nonzero when on_error jumps here. Both structs are freed, but the file stays
    // open so that write_png can close and remove it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // One bit per pixel, gray. Rows are read from page.bits at a stride of bytes_per_line.
    png_set_IHDR(png, info, page.width(), page.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The page has 1 = black; PNG gray has 0 = black.
    png_set_invert_mono(png);
    const uint8_t *row = page.bits.data();
    for (uint32_t y = 0; y < page.height; ++y, row += page.bytes_per_line)
        png_write_row(png, row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png(const Page &page, const std::string &path, std::string *error)
{
    auto fail = [&](std::string why) {
        if (error)
            *error = path + ": " + why;
        return false;
    };
    if (page.height == 0)
        return fail("a page of height 0 has no PNG form");
    // Capping bytes_per_line at PNG_UINT_31_MAX / 8 keeps bytes_per_line * 8 within that limit.
    if (page.bytes_per_line == 0 || page.bytes_per_line > PNG_UINT_31_MAX / 8)
        return fail("page width out of range");
    if (page.bits.size() != uint64_t{page.bytes_per_line} * page.height)
        return fail("page bitmap size does not match its dimensions");

    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return fail(std::strerror(errno));
    PngError err{};
    const bool written = write_rows(file, page, &err);
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // errno is saved before fclose can change it, so a flush error keeps its own reason.
    const int saved = errno;
    const bool closed = std::fclose(file) == 0;
    if (written && flushed && closed)
        return true;
    // Any failure removes the partial file, so no truncated PNG is left at path.
    std::remove(path.c_str());
    if (!written)
        return fail(err.text);
    return fail(std::strerror(saved));
}

}  // namespace norvik::emu
