// norvik-render: a printer byte stream to PNG pages and an event log.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "norvik_emulator.h"

namespace emu = norvik::emu;
namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: norvik-render [--out DIR] [FILE]\n"
    "       norvik-render --version\n"
    "\n"
    "Decodes a Norvik printer byte stream (raster frames and ESC/POS commands, as the\n"
    "rastertonorvik filter writes it) into DIR/page-N.png, one PNG per page with at least\n"
    "one line (N from 1), and DIR/events.txt, one event per line. Reads standard input\n"
    "when FILE is \"-\", or missing while standard input is not a terminal. DIR defaults\n"
    "to the current directory and is created when missing.\n"
    "\n"
    "Exit status: 0 the stream decoded cleanly; 2 a command-line error, or the stream is\n"
    "malformed (what was decoded before the fault is still written); 1 an I/O error.\n";

// Prints the message only when one is given, then the whole usage text, both to standard error.
// The 2 it returns is the command-line status that the usage text promises.
int usage_error(const std::string &message)
{
    if (!message.empty())
        std::cerr << "norvik-render: " << message << "\n";
    std::cerr << kUsage;
    return 2;
}

int io_error(const std::string &message)
{
    std::cerr << "norvik-render: " << message << "\n";
    return 1;
}

// Writes decoder output into one directory. open must succeed before any write, write may be
// called once per batch, and close ends the event log. Page numbers live in written_, so PNG names
// keep counting across batches and do not restart at 1 on each call.
class Writer {
public:
    explicit Writer(fs::path dir) : dir_(std::move(dir)) {}

    bool open(std::string *error)
    {
        const fs::path path = dir_ / "events.txt";
        // Truncates an existing events.txt, so each run starts a fresh log.
        events_.open(path, std::ios::out | std::ios::trunc);
        if (!events_) {
            *error = path.string() + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    bool write(const emu::Output &batch, std::string *error)
    {
        size_t next_page = 0;
        // The k-th event of kind "page" pairs with batch.pages[k], and at() throws
        // std::out_of_range if the batch holds fewer pages. A page of height 0 uses up its slot
        // but gets no file and no number, so heights 40, 0 and 12 give page-1.png and page-2.png.
        for (const emu::Event &e : batch.events) {
            events_ << emu::format_event(e) << '\n';
            if (e.kind != "page")
                continue;
            const emu::Page &page = batch.pages.at(next_page++);
            if (page.height == 0)
                continue;
            const fs::path path = dir_ / ("page-" + std::to_string(++written_) + ".png");
            if (!emu::write_png(page, path.string(), error))
                return false;
        }
        // Flushing once per batch makes a log write error show up at this batch, not only at
        // close.
        events_.flush();
        if (!events_) {
            *error = (dir_ / "events.txt").string() + ": write failed";
            return false;
        }
        return true;
    }

    bool close(std::string *error)
    {
        // close flushes whatever is still buffered, so a failure there is reported as a write
        // failure as well.
        events_.close();
        if (!events_) {
            *error = (dir_ / "events.txt").string() + ": write failed";
            return false;
        }
        return true;
    }

private:
    fs::path dir_;
    std::ofstream events_;
    unsigned written_ = 0;
};

}  // namespace

int main(int argc, char **argv)
{
    std::string out_dir = ".";
    std::string input;
    bool have_input = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            // The version is joined by string-literal concatenation, so KESTREL_VERSION must
            // expand to a string literal.
            std::cout << "norvik-render " KESTREL_VERSION "\n";
            return 0;
        }
        if (arg == "--out") {
            if (i + 1 >= argc)
                return usage_error("--out needs a directory");
            out_dir = argv[++i];
        } else if (arg.rfind("--out=", 0) == 0) {
            out_dir = arg.substr(6);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else if (have_input) {
            return usage_error("more than one input file");
        } else {
            // A lone "-" also lands here, because the option test needs more than one character.
            // Later, "-" selects standard input.
            input = arg;
            have_input = true;
        }
    }
    // "--out=" with nothing after it leaves out_dir empty and is refused with the same message as
    // a bare --out.
    if (out_dir.empty())
        return usage_error("--out needs a directory");
    // Typed at a terminal with nothing to read: the user wants to know how to use it.
    if (!have_input && isatty(STDIN_FILENO))
        return usage_error("");

    const bool from_stdin = !have_input || input == "-";
    const std::string source = from_stdin ? "standard input" : input;
    // Standard input is never closed. Only a file opened on this line is passed to fclose, on each
    // later exit.
    std::FILE *in = from_stdin ? stdin : std::fopen(input.c_str(), "rb");
    if (!in)
        return io_error(input + ": " + std::strerror(errno));

    std::error_code ec;
    fs::create_directories(out_dir, ec);
    // The is_directory test refuses out_dir whenever the path is not a directory after the call,
    // even if ec was left clear.
    if (ec || !fs::is_directory(out_dir)) {
        if (!from_stdin)
            std::fclose(in);
        return io_error(out_dir + ": cannot create directory" + (ec ? ": " + ec.message() : ""));
    }

    Writer writer(out_dir);
    std::string error;
    emu::Decoder decoder;
    bool ok = writer.open(&error);
    // Input is read in 64 KiB chunks. Each chunk is fed to the decoder, and whatever output is
    // finished is taken and written at once, so pages reach disk while input is still arriving.
    std::vector<uint8_t> chunk(1 << 16);
    bool read_failed = false;
    while (ok) {
        const size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
        if (n > 0) {
            decoder.feed(chunk.data(), n);
            ok = writer.write(decoder.take(), &error);
        }
        // fread returns a short count only at end of file or on error, and ferror tells the two
        // apart. Bytes from the short read were already fed above.
        if (n < chunk.size()) {
            read_failed = std::ferror(in) != 0;
            break;
        }
    }
    if (!from_stdin)
        std::fclose(in);
    // A write failure outranks a read failure. Both return 1 without finishing the decoder.
    if (!ok)
        return io_error(error);
    if (read_failed)
        return io_error(source + ": read error");

    // finish runs only after the whole input was read without error. Whatever it releases goes
    // through the same writer before the log is closed.
    decoder.finish();
    if (!writer.write(decoder.take(), &error) || !writer.close(&error))
        return io_error(error);

    // Decode status is checked last, so everything decoded before a fault is already on disk when
    // 2 is returned.
    const emu::Status &st = decoder.status();
    if (!st.ok()) {
        std::cerr << "norvik-render: " << source << ": " << emu::error_kind_name(st.kind) << " at byte offset "
                  << st.offset << ": " << st.message << "\n";
        return 2;
    }
    return 0;
}
