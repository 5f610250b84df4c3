// UTF-8 to UTF-16 and back: well-formed text both ways, malformed UTF-8 refused, broken
// UTF-16 printed with replacement characters.
#include <gtest/gtest.h>

#include <kesto/TextEncoding.h>

using namespace Kesto;

namespace {

// Converts each sample in both directions, from one-byte characters up to U+10FFFF, the last code
// point, which takes a surrogate pair. The overload that fills a caller's buffer returns the
// number of units written, or no value when the buffer is too small.
TEST(TextEncoding, WellFormedTextGoesBothWays) {
    const struct {
        const char* utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"Acme", u"Acme"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
        // Into a room of as many units as bytes, not one fewer.
        const std::string_view utf8(c.utf8);
        std::u16string room(utf8.size(), u'?');
        EXPECT_EQ(utf8ToUtf16(utf8, room), c.utf16.size());
        EXPECT_EQ(room.substr(0, c.utf16.size()), c.utf16);
        // An empty text has no smaller room: size() - 1 would wrap.
        if (!utf8.empty()) {
            // Room is judged by the byte count, so the three bytes of U+20AC are refused a room of
            // 2 though they need one unit.
            EXPECT_FALSE(utf8ToUtf16(utf8, std::span(room).first(utf8.size() - 1)).has_value());
        }
    }
}

TEST(TextEncoding, MalformedUtf8IsRefused) {
    // In order: a stray continuation byte, a cut sequence, a wrong second byte, two overlong
    // forms, a surrogate, U+110000 and a five-byte form.
    for (const char* text : {"\x80", "\xC3", "\xC3(", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                             "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_FALSE(utf8ToUtf16(text).has_value());
    }
}

TEST(TextEncoding, UnpairedSurrogatesBecomeReplacementCharacters) {
    // The expected literal is split because \xBD followed by b would be read as one longer hex
    // escape.
    EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)}),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

}  // namespace
