// The code page 437 glyphs the local screen is drawn with.

#include "platform/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <wchar.h>

#include <cctype>
#include <cstring>
#include <map>

namespace {

TEST(Cp437, KnownGlyphs)
{
    struct Case {
        uint8_t byte;
        char32_t glyph;
    };
    const Case cases[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x02, U'\u263B'}, {0x03, U'\u2665'}, {0x07, U'\u2022'},
        {0x08, U'\u25D8'}, {0x0A, U'\u25D9'}, {0x0D, U'\u266A'}, {0x1A, U'\u2192'}, {0x1B, U'\u2190'},
        {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'},
        {0x80, U'\u00C7'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'},
        {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xDA, U'\u250C'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'},
        {0xE3, U'\u03C0'}, {0xF8, U'\u00B0'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp437_glyph(c.byte), c.glyph) << "byte " << int(c.byte);
}

TEST(Cp437, AsciiIsItself)
{
    for (int b = 0x20; b < 0x7F; ++b)
        EXPECT_EQ(cp437_glyph(static_cast<uint8_t>(b)), static_cast<char32_t>(b)) << b;
}

// glibc carries its own table of the code page: the upper half must agree with it.
TEST(Cp437, UpperHalfAgreesWithIconv)
{
    iconv_t cd = iconv_open("UTF-32LE", "IBM437");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "iconv has no IBM437 here";
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in = static_cast<char>(b);
        char* inp = &in;
        size_t inleft = 1;
        uint8_t out[4] = {};
        char* outp = reinterpret_cast<char*>(out);
        size_t outleft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<size_t>(-1)) << b;
        char32_t expected = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
        EXPECT_EQ(cp437_glyph(static_cast<uint8_t>(b)), expected) << "byte " << b;
    }
    iconv_close(cd);
}

// No two bytes look alike (bar the blanks 0 and 0x20), so a slip in the table shows.
TEST(Cp437, GlyphsAreDistinct)
{
    std::map<char32_t, int> seen;
    for (int b = 1; b <= 0xFF; ++b) {
        auto [it, fresh] = seen.emplace(cp437_glyph(static_cast<uint8_t>(b)), b);
        EXPECT_TRUE(fresh) << "bytes " << it->second << " and " << b << " share a glyph";
    }
}

// Each glyph must take one column, or the terminal's row would shift after it.
TEST(Cp437, EveryGlyphIsOneColumnWide)
{
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr))
        GTEST_SKIP() << "no C.UTF-8 locale";
    locale_t old = uselocale(utf8);
    for (int b = 0; b <= 0xFF; ++b)
        EXPECT_EQ(wcwidth(static_cast<wchar_t>(cp437_glyph(static_cast<uint8_t>(b)))), 1) << "byte " << b;
    uselocale(old);
    freelocale(utf8);
}

TEST(Cp437, ByteOfGlyphIsTheUpperHalfOnly)
{
    for (int b = 0x80; b <= 0xFF; ++b)
        EXPECT_EQ(cp437_byte(cp437_glyph(static_cast<uint8_t>(b))), b);
    EXPECT_EQ(cp437_byte(U'\u00E9'), 0x82);  // é
    EXPECT_EQ(cp437_byte(U'\u2500'), 0xC4);
    // The control pictures and ASCII are not taken back: a typed smiling face is no Ctrl-A.
    EXPECT_EQ(cp437_byte(U'\u263A'), -1);
    EXPECT_EQ(cp437_byte(U'A'), -1);
    EXPECT_EQ(cp437_byte(U'\u20AC'), -1);  // the euro sign is not in the code page
}

TEST(Cp437, AsciiStandInsArePrintable)
{
    for (int b = 0; b <= 0xFF; ++b) {
        char c = cp437_ascii(static_cast<uint8_t>(b));
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << b;
        if (b > 0x20 && b < 0x7F) {
            EXPECT_EQ(c, b);
        }
    }
    EXPECT_EQ(cp437_ascii(0x00), ' ');
    EXPECT_EQ(cp437_ascii(0xC4), '-');
    EXPECT_EQ(cp437_ascii(0xB3), '|');
    EXPECT_EQ(cp437_ascii(0xDA), '+');
    EXPECT_EQ(cp437_ascii(0xDB), '#');
    EXPECT_EQ(cp437_ascii(0x82), 'e');
    EXPECT_EQ(cp437_ascii(0xE3), 'p');
}

}  // namespace
