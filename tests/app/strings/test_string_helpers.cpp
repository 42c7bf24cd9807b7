// Version packing, hex text, validators, substring, trimming and digests.
#include <gtest/gtest.h>

#include "string_helpers.h"

namespace {

// Makes control characters visible in gtest traces: each newline, carriage return and tab becomes
// a backslash escape, and every other character is copied as is, so a case such as "0a\t1b" prints
// on one line.
QString printable(const QString &text)
{
    QString out;
    for (QChar c : text)
        out += c == u'\n' ? QStringLiteral("\\n") : c == u'\r' ? QStringLiteral("\\r") : c == u'\t' ? QStringLiteral("\\t") : QString(c);
    return out;
}

} // namespace

// Each expected number packs the parsed components from the most significant end: 16 bits each for
// UInt16, so four fit, and 8 bits each for UInt8, so eight fit. Surplus components are dropped and
// missing ones are zero. A component above the width's maximum becomes that maximum without
// spilling into its neighbours, so "70000.1" gives 0xFFFF in the top 16 bits and 1 in the next 16.
TEST(VersionNumberTest, WorkedValues)
{
    struct Case {
        const char16_t *text;
        VersionComponentMax max;
        quint64 number;
    };
    // Text with no digits at all, empty or "version", packs to 0. Any prefix or suffix that isn't
    // a digit only separates components, as in "V2.10" and "(build 7)".
    const Case cases[] = {
        {u"1.2.3", VersionComponentMax::UInt16, 0x0001000200030000},
        {u"V2.10", VersionComponentMax::UInt16, 0x0002000A00000000},
        {u"1.2.3.4.5", VersionComponentMax::UInt16, 0x0001000200030004},
        {u"1.0.10 (build 7)", VersionComponentMax::UInt16, 0x00010000000A0007},
        {u"70000.1", VersionComponentMax::UInt16, 0xFFFF000100000000},
        {u"", VersionComponentMax::UInt16, 0},
        {u"version", VersionComponentMax::UInt16, 0},
        {u"65535.65535.65535.65535", VersionComponentMax::UInt16, 0xFFFFFFFFFFFFFFFF},
        {u"1.2.3", VersionComponentMax::UInt8, 0x0102030000000000},
        {u"1.2.3.4.5.6.7.8.9", VersionComponentMax::UInt8, 0x0102030405060708},
        {u"300.1", VersionComponentMax::UInt8, 0xFF01000000000000},
        {u"255.256", VersionComponentMax::UInt8, 0xFFFF000000000000},
        // Far beyond 64 bits still saturates only its own component.
        {u"1.99999999999999999999999", VersionComponentMax::UInt16, 0x0001FFFF00000000},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(versionNumber(text, c.max), c.number);
    }
}

TEST(VersionNumberTest, ComparesAsTheUpdateCheckNeeds)
{
    const auto n = [](const char *text) { return versionNumber(QString::fromLatin1(text), VersionComponentMax::UInt16); };
    EXPECT_EQ(n("1.2"), n("1.2.0.0"));
    EXPECT_EQ(n("1.2.0.0.9"), n("1.2.0.0"));
    EXPECT_EQ(n("1.2.3"), n("1.2.3.0"));
    EXPECT_GT(n("2"), n("1.99.99.99"));
    EXPECT_GT(n("1.10"), n("1.2.3"));
    EXPECT_GT(n("1.70000"), n("1.65534.99"));
    EXPECT_EQ(n("1.70000"), n("1.65535"));
    EXPECT_GT(n("V2.0 build 5"), n("2.0.4.999"));
}

// Digit runs are kept as written, so leading zeros survive in "007.1". Any run of other characters
// only separates them, and empty pieces vanish ("..1..2.." gives 1.2). The result is padded with
// "0" or cut to exactly count parts, and count 0 gives an empty string.
TEST(NormalizedVersionTest, CleansSplitsAndFitsToCount)
{
    struct Case {
        const char16_t *text;
        int count;
        const char *normalized;
    };
    const Case cases[] = {
        {u"1.0.10 (build 7)", 4, "1.0.10.7"},
        {u"V2.0 build 5", 4, "2.0.5.0"},
        {u"1.2.3.4.5", 4, "1.2.3.4"},
        {u"", 3, "0.0.0"},
        {u"..1..2..", 3, "1.2.0"},
        {u"1-2_3", 8, "1.2.3.0.0.0.0.0"},
        {u"007.1", 2, "007.1"},
        {u"1.2", 0, ""},
        // Only ASCII digits count as digits here.
        {u"\uFF11.\uFF12", 2, "0.0"},
        {u"\u0661.2", 2, "2.0"},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(normalizedVersion(text, c.count), QString::fromLatin1(c.normalized));
    }
}

// Pairs of hex digits in either case may be separated by any run of spaces, CR or LF, and a final
// group of unseparated pairs is also read. Blank or whitespace-only text decodes to an empty
// array, and isHexString must agree on every case.
TEST(HexStringToDataTest, DecodesSeparatedPairs)
{
    struct Case {
        const char *text;
        QByteArray bytes;
    };
    // Expected arrays are built with an explicit length so that the zero byte in the "00 ff\nFf"
    // case is kept and does not end the literal.
    const Case cases[] = {
        {"0a 1B\n2c", QByteArray("\x0a\x1b\x2c", 3)},
        {"", QByteArray()},
        {" \r\n ", QByteArray()},
        {"0a1b", QByteArray("\x0a\x1b", 2)},
        {"\r\n 0A \r\n1b\r2C\n", QByteArray("\x0a\x1b\x2c", 3)},
        {"00 ff\nFf", QByteArray("\x00\xff\xff", 3)},
        {"0a 1b2c3d", QByteArray("\x0a\x1b\x2c\x3d", 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(printable(QString::fromLatin1(c.text)).toStdString());
        const HexDataResult result = hexStringToData(QString::fromLatin1(c.text));
        // ASSERT ends the test on the wrong alternative, so the std::get below never throws
        // bad_variant_access.
        ASSERT_TRUE(std::holds_alternative<QByteArray>(result));
        EXPECT_EQ(std::get<QByteArray>(result), c.bytes);
        EXPECT_TRUE(isHexString(QString::fromLatin1(c.text)));
    }
}

// Each text must give the AKError alternative, specifically irregularHexString, and isHexString
// must reject it too. Commas, a "0x" prefix and a lone trailing digit after a separated pair are
// all refused.
TEST(HexStringToDataTest, RefusesIrregularText)
{
    const char16_t *const texts[] = {
        u"0a1",      // odd digit left over
        u"0g",       // not a hex digit
        u"0a1b 2c",  // unseparated pairs may only come last
        u"0a\t1b",   // tab is no separator
        u"0a,1b",
        u"0x0a",
        u"0a 1",
        u"\uFF10a",  // full-width digit
    };
    for (const char16_t *t : texts) {
        const QString text = QString::fromUtf16(t);
        SCOPED_TRACE(printable(text).toStdString());
        const HexDataResult result = hexStringToData(text);
        ASSERT_TRUE(std::holds_alternative<AKError>(result));
        EXPECT_EQ(std::get<AKError>(result), AKError::irregularHexString);
        EXPECT_FALSE(isHexString(text));
    }
}

// The refused cases fix the length at eleven characters and require the match to cover the whole
// string. A digit less or more, a country prefix, a trailing letter or a trailing newline each
// fail, as do the prefixes 128, 144, 154, 161 and 179.
TEST(PredicateTest, PhoneNumber)
{
    const char16_t *const accepted[] = {
        u"13812345678", u"18900000000", u"14512345678", u"15012345678", u"15912345678",
        u"16212345678", u"17812345678",
        u"15,12345678",            // the comma in "[0-3,5-9]" is a literal member of the class
        u"138\uFF11\uFF12345678",  // \d takes any decimal digit, as in the original's regex dialect
    };
    const char16_t *const refused[] = {
        u"1381234567", u"138123456789", u"12812345678", u"14412345678", u"15412345678",
        u"16112345678", u"17912345678", u"1381234567a", u"+8613812345678", u"13812345678\n", u"",
    };
    for (const char16_t *t : accepted)
        EXPECT_TRUE(isPhoneNumber(QString::fromUtf16(t))) << QString::fromUtf16(t).toStdString();
    for (const char16_t *t : refused)
        EXPECT_FALSE(isPhoneNumber(QString::fromUtf16(t))) << printable(QString::fromUtf16(t)).toStdString();
}

// Each octet is limited to 0-255, and exactly four octets must fill the whole string. A fifth
// octet, an empty octet, a trailing separator or a trailing newline each make the text fail.
TEST(PredicateTest, IPAddress)
{
    const char *const accepted[] = {
        "192.168.1.1", "0.0.0.0", "255.255.255.255", "249.250.199.9", "01.002.10.1",
        "10 0 0 1",  // the template's "." is unescaped: any one character separates octets
        "1234567",   // ... including a digit
    };
    const char *const refused[] = {
        "256.1.1.1", "1.1.1.256", "1.2.3", "1.2.3.4.", "1.2.3.4.5", "1..2.3", "a.b.c.d", "1.2.3.4\n", "", "300.300.300.300",
    };
    for (const char *t : accepted)
        EXPECT_TRUE(isIPAddress(QString::fromLatin1(t))) << t;
    for (const char *t : refused)
        EXPECT_FALSE(isIPAddress(QString::fromLatin1(t))) << t;
}

// The accepted cases allow letters, digits, underscores, hyphens and inner dots in the local part,
// and need at least two dot-separated domain labels. The refused cases show that dots may sit only
// between non-empty pieces on either side of a single at-sign, and that plus signs, spaces and
// non-ASCII letters fail.
TEST(PredicateTest, Email)
{
    const char16_t *const accepted[] = {
        u"a@b.c", u"first.last@example.com", u"USER_name-1@mail.example.co", u"a@b.c.d.e",
    };
    const char16_t *const refused[] = {
        u"a@b",         // one-piece domain
        u"a..b@c.d",    // two dots in a row before the at-sign
        u"@c.d",        // empty local part
        u".a@c.d", u"a.@c.d",
        u"a@b@c.d",     // second at-sign
        u"a+b@c.d",     // plus sign
        u"a@b.c+",
        u"a@.b", u"a@b.", u"a@b..c",
        u"a b@c.d", u"用户@c.d", u"a@例子.com",
        u"", u"abc",
    };
    for (const char16_t *t : accepted)
        EXPECT_TRUE(isEmail(QString::fromUtf16(t))) << QString::fromUtf16(t).toStdString();
    for (const char16_t *t : refused)
        EXPECT_FALSE(isEmail(QString::fromUtf16(t))) << QString::fromUtf16(t).toStdString();
}

// Indexes count characters as a reader sees them, not UTF-16 units, and both ends are inclusive.
// So 1..3 of "abcdef" gives "bcd", from == to gives one character, and index 1 of "a😀b" gives the
// whole two-unit emoji.
TEST(SubstringTest, BothEndsIncludedByCharacter)
{
    struct Case {
        const char16_t *text;
        int from, to;
        const char16_t *result;
    };
    const Case cases[] = {
        {u"abcdef", 1, 3, u"bcd"},
        {u"abcdef", 2, 2, u"c"},
        {u"abcdef", 0, 5, u"abcdef"},
        {u"打印机已添加", 3, 5, u"已添加"},
        // A surrogate pair and a letter with a combining accent are one character each.
        {u"a\U0001F600b", 1, 1, u"\U0001F600"},
        {u"a\U0001F600b", 2, 2, u"b"},
        {u"e\u0301xy", 0, 1, u"e\u0301x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(substring(QString::fromUtf16(c.text), c.from, c.to), QString::fromUtf16(c.result));
    }
}

// Out-of-range or reversed bounds give an empty string instead of being clamped. "a😀b" has three
// characters, so to = 3 is already past the end, although the QString holds four UTF-16 units.
TEST(SubstringTest, OutOfContractGivesEmpty)
{
    const QString text = QStringLiteral("a\U0001F600b");
    EXPECT_TRUE(substring(text, 2, 3).isEmpty()); // to == length in characters
    EXPECT_TRUE(substring(text, -1, 1).isEmpty());
    EXPECT_TRUE(substring(text, 2, 1).isEmpty());
    EXPECT_TRUE(substring(QString(), 0, 0).isEmpty());
}

// Only horizontal whitespace is removed from the ends: ASCII space and tab plus Unicode spaces
// such as ideographic, no-break and em space. Trimming stops at the first line break, so "\n a \n"
// comes back whole and "\t\r\t" keeps its carriage return.
TEST(TrimmingWhitespaceTest, SpacesAndTabsGoNewlinesStay)
{
    struct Case {
        const char16_t *text;
        const char16_t *trimmed;
    };
    const Case cases[] = {
        {u"  \t a b \t ", u"a b"},
        {u"\n a \n", u"\n a \n"},
        {u" \na\n ", u"\na\n"},
        {u"\u3000\u00A0x\u2003", u"x"},
        {u"\t\r\t", u"\r"},
        {u" \t ", u""},
        {u"", u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(printable(QString::fromUtf16(c.text)).toStdString());
        EXPECT_EQ(trimmingWhitespace(QString::fromUtf16(c.text)), QString::fromUtf16(c.trimmed));
    }
}

// Digests are taken over the UTF-8 bytes of the text and returned as lower-case hex. The empty row
// checks that empty input still yields a full digest, and the Chinese row checks multibyte
// characters.
TEST(DigestTest, KnownValuesOfUtf8Bytes)
{
    struct Case {
        const char16_t *text;
        const char *md5, *sha1, *sha256;
    };
    const Case cases[] = {
        {u"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {u"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {u"中文", "a7bac2239fcdcb3a067903d8077c4a07", "7be2d2d20c106eee0836c9bc2b939890a78e8fb3",
         "72726d8818f693066ceb69afa364218b692e62ea92b385782363780f47529c21"},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(md5(text), QString::fromLatin1(c.md5));
        EXPECT_EQ(sha1(text), QString::fromLatin1(c.sha1));
        EXPECT_EQ(sha256(text), QString::fromLatin1(c.sha256));
    }
}
