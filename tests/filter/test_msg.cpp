// Messages, the fatal path, the trace file, printer output and error texts.
#include <gtest/gtest.h>

#include <cups/raster.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "norvik_msg.h"

namespace fs = std::filesystem;

namespace {
// Reads the whole file as raw bytes, for the trace and for files the trace must leave alone.
std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each test gets its own temporary directory with a trace file opened in SetUp; TearDown closes
// the trace before deleting the directory that holds it.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/kestrel-msg-XXXXXX";
        dir_ = mkdtemp(pattern);
        trace_ = dir_ / "trace";
        ASSERT_EQ(norvik_trace_init(trace_.c_str()), 0);
    }
    void TearDown() override
    {
        norvik_trace_exit();
        fs::remove_all(dir_);
    }
    std::string trace() { return read_file(trace_); }

    fs::path dir_;
    fs::path trace_;
};

// Converts GBK bytes to UTF-8 so texts can be compared with readable literals; each failure
// returns a marker text that no expected message equals.
std::string to_utf8_from_gbk(const std::string &gbk)
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "<no iconv>";
    // A GBK character of one or two bytes becomes at most three UTF-8 bytes, so three bytes per
    // input byte plus slack cannot run out.
    std::string out(gbk.size() * 3 + 4, '\0');
    char *in = const_cast<char *>(gbk.data());
    size_t in_left = gbk.size();
    char *o = out.data();
    size_t out_left = out.size();
    size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1))
        return "<invalid GBK>";
    // Drops the unused tail of the output buffer.
    out.resize(out.size() - out_left);
    return out;
}

// Formats into a zeroed buffer and checks that the reported length equals the text actually
// written.
std::string error_text(int code, int language)
{
    char buffer[1024];
    memset(buffer, 0, sizeof buffer);
    int length = -1;
    format_norvik_error(code, buffer, sizeof buffer, language, &length);
    EXPECT_EQ(length, static_cast<int>(strlen(buffer)));
    return buffer;
}
} // namespace

// Each message type must write a given prefix to the trace and to standard error: type 64 acts
// like DEBUG without the cups suffix, type 7 writes nowhere, and standard error lines end with a
// space before the newline.
TEST_F(TraceTest, MsgRoutesEachTypeToTraceAndStandardError)
{
    struct Case {
        int type;
        std::string trace;
        std::string stderr_prefix;
    };
    const Case cases[] = {
        {0, "INFO: hello\n", "INFO: hello \n"},
        {1, "DEBUG: hello\n", "DEBUG: hello (cups:"},
        {64, "DEBUG: hello\n", "DEBUG: hello \n"},
        {7, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // Re-opening truncates the trace, so each case sees only its own line.
        ASSERT_EQ(norvik_trace_init(trace_.c_str()), 0); // truncates
        testing::internal::CaptureStderr();
        msg(c.type, "hello");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(trace(), c.trace);
        EXPECT_EQ(err.substr(0, c.stderr_prefix.size()), c.stderr_prefix);
        // The type 1 line ends with a cups status whose text varies, so only its start and final
        // newline are fixed.
        if (c.type == 1)
            EXPECT_EQ(err.back(), '\n');
        else
            EXPECT_EQ(err, c.stderr_prefix);
    }
}

// An OUTPUT message sends its text raw to the printer on standard output, and the trace records it
// as a write_string block with text and hex.
TEST_F(TraceTest, OutputMessageGoesToThePrinter)
{
    testing::internal::CaptureStdout();
    msg(NORVIK_MSG_OUTPUT, "AB");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AB");
    EXPECT_EQ(trace(), "OUTPUT: AB\n"
                       "+write_string start(data_size:2).\n"
                       "\tText:AB.\n"
                       "\tHex:0x41 0x42 \n"
                       "-write_string finished(writed:1).\n");
}

TEST_F(TraceTest, ErrorMessageIsFatalAndClosesTheTrace)
{
    // The error type ends the process with status 1 after printing "ERROR:Raster(text)";
    // EXPECT_EXIT runs it in a child process.
    EXPECT_EXIT(msg(NORVIK_MSG_ERROR, "boom"), testing::ExitedWithCode(1), "ERROR:Raster\\(boom\\)\n");
    // The child wrote the trace line before it ended.
    EXPECT_EQ(trace(), "ERROR: boom\n");
    // A CUPS status only where a CUPS call failed; none that reads as success.
    EXPECT_EXIT(error("plain"), testing::ExitedWithCode(1), "^ERROR:Raster\\(plain\\)\n$");
    // error_cups puts ", cups:" and the given status inside the parentheses after the message.
    EXPECT_EXIT(error_cups("cupsRasterOpen failed", "Unable to read header"), testing::ExitedWithCode(1),
                "^ERROR:Raster\\(cupsRasterOpen failed, cups:Unable to read header\\)\n$");
    // A null status gives the same form as error alone.
    EXPECT_EXIT(error_cups("cupsRasterReadPixels did not read enough data", nullptr), testing::ExitedWithCode(1),
                "^ERROR:Raster\\(cupsRasterReadPixels did not read enough data\\)\n$");
}

// With a 1000-byte limit, three writes of 5000 bytes overflow the trace: it keeps exactly the
// first 1000 bytes plus one note, and the later trace call adds nothing.
TEST_F(TraceTest, TraceStopsAtItsLimitWithOneLineSayingSo)
{
    norvik_trace_set_limit(1000);
    std::vector<unsigned char> data(5000, 0xAB);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i)
        write_bytes(data.data(), data.size());
    norvik_trace("after the limit\n");
    // The printer still gets every byte.
    EXPECT_EQ(testing::internal::GetCapturedStdout().size(), 3 * data.size());
    // The default limit is restored before reading so later tests are not cut short.
    norvik_trace_set_limit(NORVIK_TRACE_LIMIT);
    const std::string text = trace();
    const std::string note = "\n[trace limit of 1000 bytes reached; the rest of this job is left out]\n";
    ASSERT_EQ(text.size(), 1000 + note.size());
    EXPECT_EQ(text.substr(text.size() - note.size()), note);
    EXPECT_EQ(text.find(note), text.size() - note.size()); // said once
    // The kept bytes start with the first write's header and hex.
    EXPECT_EQ(text.rfind("+write_bytes start(data_size:5000):\n0xab 0xab ", 0), 0u);

    // A new job's trace starts with the whole limit again.
    ASSERT_EQ(norvik_trace_init(trace_.c_str()), 0);
    // After re-opening, the whole limit is available again.
    norvik_trace("next job\n");
    EXPECT_EQ(trace(), "next job\n");
}

// msg clears info_buf after printing only when the text passed is info_buf itself; a different
// text leaves the buffer as it was.
TEST_F(TraceTest, MsgClearsTheSharedInfoBufferOnlyWhenItWasTheText)
{
    strcpy(info_buf, "shared");
    testing::internal::CaptureStderr();
    msg(NORVIK_MSG_DUMP, info_buf);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG: shared \n");
    EXPECT_EQ(info_buf[0], '\0');

    strcpy(info_buf, "kept");
    testing::internal::CaptureStderr();
    msg(NORVIK_MSG_DUMP, "other");
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(info_buf, "kept");
}

// msgerrno returns the code it was given, prints its English text after "error(code):", and prints
// nothing for 0.
TEST(Msgerrno, FormatsTheEnglishTextOfTheCode)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(msgerrno(NORVIK_MSG_DEBUG, -8), -8);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("DEBUG: error(-8):Unable to identify the printer model. Please correct the printer model. (cups:", 0), 0u) << err;

    testing::internal::CaptureStderr();
    EXPECT_EQ(msgerrno(NORVIK_MSG_DEBUG, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    // msgerrno2 puts its prefix before the same form; the expected text ends in two periods, then
    // a newline, a space and a newline.
    EXPECT_EQ(msgerrno2(NORVIK_MSG_DUMP, -2, "ERROR: failed init printer device object."), -2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DEBUG: ERROR: failed init printer device object. error(-2):There is not enough buffer. Please enlarge the buffer size..\n \n");

    // With the error type the formatted line takes the fatal path and the process exits with
    // status 1.
    EXPECT_EXIT(msgerrno2(NORVIK_MSG_ERROR, -9, "ERROR: failed init printer device object."), testing::ExitedWithCode(1),
                "ERROR:Raster\\(ERROR: failed init printer device object. error\\(-9\\):There is not enough memory");
}

// A 400-byte prefix overflows the line buffer, so the line is cut to 254 bytes: 7 + 254 + 2 = 263
// bytes in all.
TEST(Msgerrno, LongTextsAreCutToTheLineBuffer)
{
    std::string prefix(400, 'p');
    testing::internal::CaptureStderr();
    msgerrno2(NORVIK_MSG_DUMP, -1, prefix.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    // "DEBUG: " + at most 254 bytes of line + " \n"
    EXPECT_EQ(err.size(), 7u + 254u + 2u);
}

// Unknown codes fall back to "Printer Unknown Error!"; -5 has no text of its own, and language 1
// still gives that English fallback.
TEST(ErrorTexts, EnglishChineseAndUnknown)
{
    EXPECT_EQ(error_text(0, 0), "The operation completed successfully.");
    EXPECT_EQ(error_text(-373, 0), "Usb device busy.\nPlease wait.");
    EXPECT_EQ(error_text(-1104, 0), "LIBUSB：No IO Device. Please confirm the deviced has connected.");
    EXPECT_EQ(error_text(-1110, 0), "LIBUSB error:  Operate interrupted.Please try again.");
    EXPECT_EQ(error_text(12345, 0), "Printer Unknown Error!");
    EXPECT_EQ(error_text(-5, 1), "Printer Unknown Error!");

    struct Chinese {
        int code;
        const char *utf8;
    };
    // Chinese texts come back as GBK bytes and are compared after conversion to UTF-8.
    const Chinese quoted[] = {
        {0, "操作成功完成。"},
        {-1, "参数错误。请检查参数是否正确！"},
        {-2, "缓存不足。请增加缓存大小！"},
        {-3, "打印机类型错误。请选择正确的打印机预设类型！"},
        {-8, "无法识别的打印机型号。请使用正确的打印机型号！"},
        {-9, "计算机内存不足。请增加可用内存！"},
        {-7777, "未知错误!"},
    };
    for (const Chinese &c : quoted)
        EXPECT_EQ(to_utf8_from_gbk(error_text(c.code, NORVIK_LANG_CHINESE)), c.utf8) << c.code;

    // Every code has a Chinese text of its own, valid GBK, distinct from the English one.
    const int codes[] = {-1199, -1112, -1111, -1110, -1109, -1108, -1107, -1106, -1105, -1104, -1103, -1102, -1101, -1100,
                         -511,  -501,  -411,  -401,  -373,  -372,  -371,  -361,  -352,  -351,  -341,  -332,  -331,  -322,
                         -321,  -313,  -312,  -311,  -310,  -309,  -308,  -304,  -302,  -301,  -300,  -102,  -101,  -100,
                         -25,   -21,   -11,   -10,   -9,    -8,    -7,    -6,    -4,    -3,    -2,    -1,    0};
    // Each listed code needs an English text of its own and a Chinese text that differs from it,
    // converts as valid GBK and is not the Chinese unknown text.
    for (int code : codes) {
        SCOPED_TRACE(code);
        std::string zh = error_text(code, NORVIK_LANG_CHINESE);
        std::string en = error_text(code, 0);
        EXPECT_NE(en, "Printer Unknown Error!");
        EXPECT_NE(zh, en);
        std::string utf8 = to_utf8_from_gbk(zh);
        EXPECT_NE(utf8, "<invalid GBK>");
        EXPECT_NE(utf8, "未知错误!");
    }
}

// A text that does not fit leaves the buffer untouched: the success text is longer than nine
// characters, so all ten zero bytes remain and length is 0.
TEST(ErrorTexts, FormatOnlyWritesWhenTheTextFits)
{
    char buffer[10];
    memset(buffer, 0, sizeof buffer);
    int length = -1;
    EXPECT_EQ(format_norvik_error(0, buffer, sizeof buffer, 0, &length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));

    strcpy(buffer, "old");
    // The text of -1 does not fit either, so "old" stays in place.
    EXPECT_EQ(format_norvik_error(-1, buffer, sizeof buffer, 0, &length), 3);
    EXPECT_STREQ(buffer, "old");

    // Exactly the text plus its terminator fits.
    const size_t n = strlen("Printer Unknown Error!");
    // n + 1 bytes is the smallest buffer that takes the text, and the return is then the text
    // length n.
    std::vector<char> exact(n + 1, 'x');
    EXPECT_EQ(format_norvik_error(99, exact.data(), static_cast<int>(exact.size()), 0, &length), static_cast<int>(n));
    EXPECT_STREQ(exact.data(), "Printer Unknown Error!");
}

// The ansi formatter writes at buffer + offset, and size counts from the start of the buffer, so
// the offset must stay below it.
TEST(ErrorTexts, AnsiFormatsSystemErrorsAndHonoursTheOffset)
{
    char buffer[64];
    memset(buffer, 'z', sizeof buffer);
    // A system code such as ENOENT takes the strerror text; the 4 bytes before the offset keep
    // their z.
    int n = norvik_format_error_ansi(ENOENT, 0, buffer, 4, sizeof buffer);
    EXPECT_STREQ(buffer + 4, strerror(ENOENT));
    EXPECT_EQ(n, static_cast<int>(strlen(strerror(ENOENT))));
    EXPECT_EQ(std::string(buffer, 4), "zzzz");

    // The area is cleared even when the library text does not fit.
    memset(buffer, 'z', sizeof buffer);
    // The library text of -6 does not fit in 16 bytes, so the call returns 0 with those 16 bytes
    // zeroed and byte 16 untouched.
    EXPECT_EQ(norvik_format_error_ansi(-6, 0, buffer, 0, 16), 0);
    EXPECT_EQ(std::string(buffer, 16), std::string(16, '\0'));
    EXPECT_EQ(buffer[16], 'z');

    // A system text longer than the room is cut, never overrun.
    memset(buffer, 'z', sizeof buffer);
    // With room for 5, ENOENT's text is cut to 4 characters plus a terminator.
    norvik_format_error_ansi(ENOENT, 0, buffer, 0, 5);
    EXPECT_EQ(strlen(buffer), 4u);
    EXPECT_EQ(buffer[5], 'z');

    // An offset equal to size, or a null buffer, gives a negative result.
    EXPECT_LT(norvik_format_error_ansi(0, 0, buffer, 10, 10), 0);
    EXPECT_LT(norvik_format_error_ansi(0, 0, nullptr, 0, 10), 0);
}

TEST(TextConversion, WideAndNarrowRoundTripAndLimits)
{
    // The conversions follow LC_CTYPE, so a UTF-8 locale is set here and C restored at the end.
    setlocale(LC_CTYPE, "C.UTF-8");
    wchar_t wide[64];
    int count = -1;
    ASSERT_EQ(a2w(wide, 64, "Norvik 58", 0, 0, &count), 0);
    // The count excludes the terminator: "Norvik 58" has 9 characters.
    EXPECT_EQ(count, 9);
    EXPECT_STREQ(wide, L"Norvik 58");

    char narrow[64];
    ASSERT_EQ(w2a(narrow, 64, L"Grüße", 0, 0, &count), 0);
    EXPECT_STREQ(narrow, "Grüße");
    // ü and ß take two UTF-8 bytes each, so five characters make seven bytes.
    EXPECT_EQ(count, 7); // UTF-8 bytes

    // The capacity must be larger than the text: room for its terminator.
    EXPECT_EQ(a2w(wide, 9, "Norvik 58", 0, 0, &count), -2);
    // Seven bytes would need a capacity of 8.
    EXPECT_EQ(w2a(narrow, 7, L"Grüße", 0, 0, &count), -2);
    // Bytes that are not valid UTF-8 give -1 rather than -2.
    EXPECT_EQ(a2w(wide, 64, "\xff\xfe", 0, 0, &count), -1);

    wchar_t message[128];
    // The wide formatter yields the English text of -2 in wide characters.
    EXPECT_EQ(norvik_format_error_wchar(-2, 0, message, 0, sizeof message), 0);
    EXPECT_STREQ(message, L"There is not enough buffer. Please enlarge the buffer size.");
    setlocale(LC_CTYPE, "C");
}

// write_bytes sends the bytes raw and returns 1; the hex trace uses %x without padding, so 0x00
// shows as 0x0.
TEST_F(TraceTest, WriteBytesMirrorsEveryByteAsHex)
{
    const unsigned char data[] = {0x00, 0x1B, 0xFF, 0x4A};
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_bytes(data, sizeof data), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("\x00\x1b\xff\x4a", 4));
    EXPECT_EQ(trace(), "+write_bytes start(data_size:4):\n0x0 0x1b 0xff 0x4a \n-write_bytes finished(writed:1).\n");
}

TEST_F(TraceTest, WriteBytesOfNothingWritesNothing)
{
    testing::internal::CaptureStdout();
    // Zero bytes return 0 and print nothing, yet the trace still has an empty hex line between
    // header and footer.
    EXPECT_EQ(write_bytes("", 0), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(trace(), "+write_bytes start(data_size:0):\n\n-write_bytes finished(writed:0).\n");
}

TEST_F(TraceTest, WriteBytesHexTraceOfALargeBlockIsComplete)
{
    // 10000 bytes make about 50000 characters of hex, so the trace must not pass through a buffer
    // smaller than that; i * 7 wraps modulo 256 to vary the bytes.
    std::vector<unsigned char> data(10000);
    std::string expected_hex;
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 7);
        char item[8];
        snprintf(item, sizeof item, "0x%x ", data[i]);
        expected_hex += item;
    }
    testing::internal::CaptureStdout();
    write_bytes(data.data(), data.size());
    EXPECT_EQ(testing::internal::GetCapturedStdout().size(), data.size());
    EXPECT_EQ(trace(), "+write_bytes start(data_size:10000):\n" + expected_hex + "\n-write_bytes finished(writed:1).\n");
}

TEST_F(TraceTest, WriteStringTracesSignExtendedBytes)
{
    testing::internal::CaptureStdout();
    // write_string traces each byte as a signed char widened to int, so 0xe4 shows as 0xffffffe4
    // while the output keeps the raw byte.
    EXPECT_EQ(write_string("a\xe4"), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\xe4");
    EXPECT_EQ(trace(), "+write_string start(data_size:2).\n\tText:a\xe4.\n\tHex:0x61 0xffffffe4 \n-write_string finished(writed:1).\n");
}

TEST_F(TraceTest, TraceDumpFormat)
{
    const unsigned char data[] = {0x01, 0xAB};
    // Dump entries use two hex digits per byte and end in a period, CR and LF; a null stream is
    // skipped.
    norvik_trace_dump(norvik_trace_handle, data, sizeof data);
    norvik_trace_dump(nullptr, data, sizeof data); // no stream: nothing, no crash
    EXPECT_EQ(trace(), "[DUMP(2):0x01 0xab ].\r\n");
}

// Opening truncates an existing trace and leaves it at mode 0600 even after it was made 0644; a
// new file is created with mode 0600.
TEST_F(TraceTest, TraceFileIsOwnerOnlyAndTruncatedOnOpen)
{
    norvik_trace("first run\n");
    ASSERT_EQ(chmod(trace_.c_str(), 0644), 0);
    ASSERT_EQ(norvik_trace_init(trace_.c_str()), 0);
    norvik_trace("second\n");
    EXPECT_EQ(trace(), "second\n");
    struct stat st;
    ASSERT_EQ(stat(trace_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    fs::path fresh = dir_ / "fresh";
    ASSERT_EQ(norvik_trace_init(fresh.c_str()), 0);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A symlink at the trace path makes init fail with ELOOP and turns tracing off, leaving the link's
// target unchanged.
TEST_F(TraceTest, PlantedSymlinkIsRefusedAndTheJobGoesOn)
{
    fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "precious";
    fs::path planted = dir_ / "norvik-raster";
    fs::create_symlink(victim, planted);

    EXPECT_EQ(norvik_trace_init(planted.c_str()), ELOOP);
    EXPECT_EQ(norvik_trace_handle, nullptr);
    EXPECT_EQ(read_file(victim), "precious");

    // With the trace off, printing still works and nothing is traced anywhere.
    testing::internal::CaptureStdout();
    // Printing does not depend on the trace being open.
    EXPECT_EQ(write_bytes("\x1b\x40", 2), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\x1b\x40");
    EXPECT_EQ(read_file(victim), "precious");
}

TEST_F(TraceTest, HardLinkedTraceIsRefused)
{
    fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "precious";
    fs::path planted = dir_ / "linked";
    fs::create_hard_link(victim, planted);
    // A file with a second hard link is refused with EPERM.
    EXPECT_EQ(norvik_trace_init(planted.c_str()), EPERM);
    EXPECT_EQ(norvik_trace_handle, nullptr);
    EXPECT_EQ(read_file(victim), "precious");
}

TEST_F(TraceTest, PlantedFifoIsRefusedWithoutHanging)
{
    fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // Nobody reads the FIFO: a blocking open would never return.
    EXPECT_NE(norvik_trace_init(fifo.c_str()), 0);
    // The refusal also leaves tracing off.
    EXPECT_EQ(norvik_trace_handle, nullptr);
}

TEST_F(TraceTest, StdoutTraceAndExit)
{
    // The name "stdout" selects standard output instead of a file; exit then clears the handle.
    EXPECT_EQ(norvik_trace_init("stdout"), 0);
    EXPECT_EQ(norvik_trace_handle, stdout);
    norvik_trace_exit();
    EXPECT_EQ(norvik_trace_handle, nullptr);
    norvik_trace("skipped\n"); // trace off: no write, no crash
    // A path inside a missing directory fails with ENOENT.
    EXPECT_EQ(norvik_trace_init((dir_ / "missing" / "trace").c_str()), ENOENT);
    EXPECT_EQ(norvik_trace_handle, nullptr);
}

// dump_header prints forty INFO lines to standard error in a fixed order.
TEST(DumpHeader, FortyLinesInOrder)
{
    cups_page_header_t h;
    memset(&h, 0, sizeof h);
    h.AdvanceDistance = 1;
    h.Collate = CUPS_TRUE;
    h.HWResolution[0] = 203;
    h.HWResolution[1] = 204;
    h.ImagingBoundingBox[0] = 1;
    h.ImagingBoundingBox[1] = 2;
    h.ImagingBoundingBox[2] = 3;
    h.ImagingBoundingBox[3] = 4;
    h.Jog = static_cast<cups_jog_t>(2);
    h.LeadingEdge = static_cast<cups_edge_t>(3);
    strcpy(h.MediaType, "receipt");
    h.NumCopies = 2;
    h.PageSize[0] = 164;
    h.PageSize[1] = 842;
    h.cupsBytesPerLine = 48;
    h.cupsHeight = 700;
    h.cupsWidth = 384;
    // MediaClass is 64 bytes with no terminator; the expected line holds exactly those 64, with
    // MediaColor on its own line.
    memset(h.MediaClass, 'C', sizeof h.MediaClass); // no terminator: must not run into MediaColor
    strcpy(h.MediaColor, "white");

    testing::internal::CaptureStderr();
    dump_header(&h);
    std::string out = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines[0], "INFO: AdvanceDistance:1");
    EXPECT_EQ(lines[2], "INFO: Collate:TRUE");
    EXPECT_EQ(lines[4], "INFO: Duplex:FALSE");
    // The two values are printed side by side without a separator, so 203 and 204 read as 203204.
    EXPECT_EQ(lines[5], "INFO: HWResolution:203204");
    EXPECT_EQ(lines[6], "INFO: ImagingBoundingBox:left1, bottom2, right3, top4");
    EXPECT_EQ(lines[8], "INFO: cups_jog_t:2");
    EXPECT_EQ(lines[9], "INFO: cups_edge_t:3");
    EXPECT_EQ(lines[12], "INFO: MediaClass:" + std::string(64, 'C'));
    EXPECT_EQ(lines[13], "INFO: MediaColor:white");
    EXPECT_EQ(lines[15], "INFO: MediaType:receipt");
    EXPECT_EQ(lines[19], "INFO: NumCopies:2");
    EXPECT_EQ(lines[23], "INFO: PageSize:164842");
    EXPECT_EQ(lines[29], "INFO: cupsBytesPerLine:48");
    EXPECT_EQ(lines[33], "INFO: cupsHeight:700");
    EXPECT_EQ(lines[38], "INFO: cupsWidth:384");
    // The last line repeats cupsHeight.
    EXPECT_EQ(lines[39], "INFO: cupsHeight:700");
}

// norvik_debug_hold returns at once when the marker is absent and otherwise waits until it is
// removed.
TEST(DebugHold, PassesAtOnceWithoutMarkerAndWaitsWhileItExists)
{
    char pattern[] = "/tmp/kestrel-hold-XXXXXX";
    fs::path dir = mkdtemp(pattern);
    fs::path marker = dir / "hold";
    norvik_debug_hold(marker.c_str(), 10); // absent: returns

    std::ofstream(marker) << "";
    std::atomic<bool> released{false};
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // released is set before the marker is removed, so reading it as true afterwards proves
        // the hold did not return early.
        released = true;
        fs::remove(marker);
    });
    norvik_debug_hold(marker.c_str(), 5);
    EXPECT_TRUE(released);
    release.join();
    fs::remove_all(dir);
}

// The slot starts at 0 and is reset to 0 so later tests find it clear.
TEST(LastError, IsAPlainSlot)
{
    EXPECT_EQ(norvik_get_last_error(), 0);
    norvik_set_last_error(-9);
    EXPECT_EQ(norvik_get_last_error(), -9);
    norvik_set_last_error(0);
}
