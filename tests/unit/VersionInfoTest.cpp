// The version resource model: byte-exact rebuilds of the layouts writers produce, the
// typed views and changes, and the refusals of damaged input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kesto/TextEncoding.h>
#include <kesto/VersionInfo.h>

#include "ExpectError.h"

using namespace Kesto;

namespace {

// Lays out version resources byte by byte, reads them into the block model, and checks that
// building the model again gives the same bytes. The helpers work from the inside out: a string
// block goes into a table, the table into its parent, and that into the root, each child finished
// before its parent measures itself. Most tests that change a model build it and parse the result,
// so the expectations cover the written bytes as well as the model in memory. The refusal tests
// compare the error's unit, held here, and its location, which tells one reason from another.
// Tests share no state beyond these constant helpers.
constexpr std::int32_t kUnit = Units::VersionInfo;

// Low byte first, so 0x0409 goes out as 09 04.
void putU16(ByteVector& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Adds zero to three bytes. The size is counted from the block's own start, which matches the
// offset in the whole resource because children are placed on multiples of four.
void padTo4(ByteVector& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

// One block laid out by hand: header, key, padding, value, then each child on 32 bits.
// wLength counts up to the last byte, plus the padding to 32 bits when `countPadding`,
// plus `extra` bytes of `filler`.
struct Layout {
    // The braces in lay({...}) call this constructor, so a case can stop after valueLength and get
    // no value, no children and nothing after them.
    Layout(std::u16string key_, std::uint16_t type_, std::uint16_t valueLength_,
           ByteVector value_ = {}, std::vector<ByteVector> children_ = {},
           bool countPadding_ = false, std::size_t extra_ = 0, std::uint8_t filler_ = 0)
        : key(std::move(key_)),
          type(type_),
          valueLength(valueLength_),
          value(std::move(value_)),
          children(std::move(children_)),
          countPadding(countPadding_),
          extra(extra_),
          filler(filler_) {}

    std::u16string key;
    // Written to wType as given: 1 marks text, whose wValueLength counts characters, and 0 marks
    // binary data, counted in bytes.
    std::uint16_t type;
    // Stored as given and not compared with value, so a case can make the two disagree, such as 8
    // for the four characters of "abc" and its NUL.
    std::uint16_t valueLength;
    ByteVector value;
    // Children are finished blocks with their own lengths filled in; lay copies them unchanged.
    std::vector<ByteVector> children;
    bool countPadding;
    // These bytes come after any final padding but are still inside wLength, unlike bytes appended
    // to the result of lay.
    std::size_t extra;
    std::uint8_t filler;
};

// Appends the parts in file order and fills in the header last, since wLength is known only then.
// A table without strings, key "040904b0", comes to 6 + 16 + 2 = 24 bytes.
ByteVector lay(const Layout& layout) {
    ByteVector out(6, 0);
    for (char16_t c : layout.key) putU16(out, c);
    putU16(out, 0);
    // An empty value brings no padding either, so a childless block ends right after its key's
    // NUL.
    if (!layout.value.empty()) {
        padTo4(out);
        out.insert(out.end(), layout.value.begin(), layout.value.end());
    }
    for (const ByteVector& child : layout.children) {
        // Padding goes before a child and not after it. A last child of 23 bytes therefore leaves
        // its parent's length unpadded unless countPadding is set.
        padTo4(out);
        out.insert(out.end(), child.begin(), child.end());
    }
    if (layout.countPadding) padTo4(out);
    out.insert(out.end(), layout.extra, layout.filler);
    // Only 16 bits of the size are kept, so a block laid out here has to stay below 65536 bytes.
    out[0] = static_cast<std::uint8_t>(out.size());
    out[1] = static_cast<std::uint8_t>(out.size() >> 8);
    out[2] = static_cast<std::uint8_t>(layout.valueLength);
    out[3] = static_cast<std::uint8_t>(layout.valueLength >> 8);
    out[4] = static_cast<std::uint8_t>(layout.type);
    out[5] = static_cast<std::uint8_t>(layout.type >> 8);
    return out;
}

// The result has 2 * (length + 1) bytes: "abc" gives 8, and empty text still gives the two bytes
// of the NUL.
ByteVector utf16z(std::u16string_view text) {
    ByteVector out;
    for (char16_t c : text) putU16(out, c);
    putU16(out, 0);
    return out;
}

// A String block whose wValueLength counts characters with the NUL, as most writers do.
ByteVector stringBlock(std::u16string key, std::u16string_view value, bool countPadding = false) {
    return lay({std::move(key),
                1,
                static_cast<std::uint16_t>(value.size() + 1),
                utf16z(value),
                {},
                countPadding});
}

// Gets the bytes of the fixed information by setting it on a default model and taking the root's
// value. Fields other than the two file version halves keep the defaults of FixedFileInfo.
ByteVector fixedValue(std::uint32_t fileMs, std::uint32_t fileLs) {
    FixedFileInfo info;
    info.dwFileVersionMS = fileMs;
    info.dwFileVersionLS = fileLs;
    VersionInfo model = VersionInfo::createDefault(0x409);
    model.setFixedFileInfo(info);
    return model.root().value;
}

// Each entry holds the language in its low half and the code page in its high half, written in
// that order: 0x04B00409 becomes 09 04 B0 04. The Translation block is binary, so two entries give
// a wValueLength of 8.
ByteVector translation(std::vector<std::uint32_t> entries) {
    ByteVector value;
    for (std::uint32_t e : entries) {
        putU16(value, static_cast<std::uint16_t>(e));
        putU16(value, static_cast<std::uint16_t>(e >> 16));
    }
    return lay({u"VarFileInfo",
                1,
                0,
                {},
                {lay({u"Translation", 0, static_cast<std::uint16_t>(value.size()), value})}});
}

// A table has no value of its own; its key names language and code page in hex, and its strings
// are its children.
ByteVector table(std::u16string key, std::vector<ByteVector> strings, bool countPadding = false) {
    return lay({std::move(key), 1, 0, {}, std::move(strings), countPadding});
}

ByteVector resource(std::vector<ByteVector> children, bool countPadding = false) {
    return lay({u"VS_VERSION_INFO", 0, 52, fixedValue(0x00010002, 0x00030004), std::move(children),
                countPadding});
}

// Two string tables, VarFileInfo first, an unknown block between: an order and content
// that a model rebuilding from typed fields would lose.
ByteVector unusualResource() {
    // The Custom block is 6 + 12 + 2 + 3 = 23 bytes long, so one byte of padding must come back
    // between it and StringFileInfo.
    return resource({translation({0x04B00409, 0x04E40407}), lay({u"Custom", 0, 3, {7, 8, 9}}),
                     lay({u"StringFileInfo",
                          1,
                          0,
                          {},
                          {table(u"040904b0", {stringBlock(u"CompanyName", u"Acme"),
                                               stringBlock(u"FileVersion", u"1.2.3.4")}),
                           table(u"040704e4", {stringBlock(u"CompanyName", u"Acme GmbH")})}})});
}

TEST(VersionInfo, RebuildsLayoutsOfEveryWriterByteForByte) {
    struct Case {
        const char* name;
        ByteVector bytes;
    };
    const Case cases[] = {
        {"UnusualOrderAndUnknownBlock", unusualResource()},
        {"LengthsCountPadding",
         resource({lay({u"StringFileInfo", 1, 0, {},
                        {table(u"040904b0", {stringBlock(u"A", u"odd", true)}, true)}, true}),
                   translation({0x04B00409})},
                  true)},
        {"ZeroBytesCountedAfterLastChild",
         resource({lay({u"StringFileInfo", 1, 0, {}, {table(u"040904b0", {})}, true, 8})})},
        // wValueLength counting bytes: the value would run past the block, so it ends there.
        {"TextLengthCountsBytes",
         resource({lay({u"StringFileInfo", 1, 0, {},
                        {table(u"040904b0", {lay({u"Comments", 1, 8, utf16z(u"abc")})})}})})},
        // wValueLength leaving out the NUL: the NUL stays as the block's tail.
        {"TextLengthWithoutNul",
         resource({lay({u"StringFileInfo", 1, 0, {},
                        {table(u"040904b0", {lay({u"Comments", 1, 3, utf16z(u"abc")})})}})})},
        {"EmptyValueWithoutPadding",
         resource({lay({u"StringFileInfo", 1, 0, {},
                        {table(u"040904b0", {lay({u"Empty", 1, 0, {}})})}})})},
        {"NoFixedInformation", lay({u"VS_VERSION_INFO", 0, 0, {}, {translation({0x04B00409})}})},
        // Bytes after the root block (resource data padded by its writer).
        {"BytesAfterRoot",
         [] {
             ByteVector bytes = resource({translation({0x04B00409})});
             // Appended after lay has written the root's wLength, so these five bytes lie outside
             // the root block; build must still return them.
             bytes.insert(bytes.end(), {0, 0, 0, 0, 0xAA});
             return bytes;
         }()},
        // Bytes no block can start with, after the last child: kept as the parent's tail.
        {"GarbageAfterLastChild",
         resource({lay({u"StringFileInfo", 1, 0, {}, {table(u"040904b0", {})}, true, 5, 0xEE})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole byte vector, so a length, padding or tail that the parser normalised
        // would show up here.
        EXPECT_EQ(VersionInfo::parse(c.bytes).build(), c.bytes);
    }
}

TEST(VersionInfo, ViewsReadFixedInformationTablesAndTranslations) {
    const VersionInfo model = VersionInfo::parse(unusualResource());
    ASSERT_TRUE(model.fixedFileInfo().has_value());
    EXPECT_EQ(model.fixedFileInfo()->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(model.fixedFileInfo()->dwFileVersionLS, 0x00030004u);
    // Translations come back in stored order, which matters because setString takes the first one
    // when it has to create a table.
    EXPECT_EQ(model.translations(), (std::vector<std::uint32_t>{0x04B00409, 0x04E40407}));

    const std::vector<VersionStringTable> tables = model.stringTables();
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].key, u"040904b0");
    // The first four hex digits of the key are the language and the last four the code page:
    // "040904b0" gives 0x409 and 0x04B0 = 1200, "040704e4" gives 0x407 and 0x04E4 = 1252.
    EXPECT_EQ(tables[0].language(), 0x409);
    EXPECT_EQ(tables[0].codePage(), 1200);
    EXPECT_EQ(tables[1].language(), 0x407);
    EXPECT_EQ(tables[1].codePage(), 1252);
    ASSERT_EQ(tables[0].strings.size(), 2u);
    EXPECT_EQ(tables[0].strings[1].first, u"FileVersion");
    EXPECT_EQ(tables[0].strings[1].second, u"1.2.3.4");
    EXPECT_EQ(model.getString(u"040704e4", u"CompanyName"), u"Acme GmbH");
    // FileVersion exists only in the other table. The lookup stays within the table asked for and
    // reports a missing string as no value, not as empty text.
    EXPECT_FALSE(model.getString(u"040704e4", u"FileVersion").has_value());
}

TEST(VersionInfo, SetStringChangesEveryTableAndKeepsEverythingElse) {
    VersionInfo model = VersionInfo::parse(unusualResource());
    // CompanyName is present in both tables and gets replaced, while ProductName is in neither and
    // gets added. The three bytes E2 82 AC are one UTF-8 character, U+20AC.
    model.setString(std::string_view("CompanyName"), std::string_view("Zeta \xE2\x82\xAC"));
    model.setString(std::string_view("ProductName"), std::string_view("Widget"));

    const ByteVector rebuilt = model.build();
    const VersionInfo reread = VersionInfo::parse(rebuilt);
    for (const char16_t* key : {u"040904b0", u"040704e4"}) {
        EXPECT_EQ(reread.getString(key, u"CompanyName"), u"Zeta \u20AC");
        EXPECT_EQ(reread.getString(key, u"ProductName"), u"Widget");
    }
    EXPECT_EQ(reread.getString(u"040904b0", u"FileVersion"), u"1.2.3.4");
    // Order of the root's children, the unknown block's bytes and the fixed info stay.
    ASSERT_EQ(reread.root().children.size(), 3u);
    EXPECT_EQ(reread.root().children[0].key, u"VarFileInfo");
    // Compares the unknown block with one from a fresh parse of the same input, so all that block
    // equality covers must have survived the change.
    EXPECT_EQ(reread.root().children[1], VersionInfo::parse(unusualResource()).root().children[1]);
    EXPECT_EQ(reread.root().children[2].key, u"StringFileInfo");
    EXPECT_EQ(reread.fixedFileInfo(), VersionInfo::parse(unusualResource()).fixedFileInfo());
    // The changed value is NUL-terminated and counted in characters with the NUL.
    const VersionBlock& company = reread.root().children[2].children[0].children[0];
    // "Zeta " is five characters, the euro sign one and the NUL one: 7 characters in 14 bytes.
    EXPECT_EQ(company.valueLength, 7u);
    EXPECT_EQ(company.value, utf16z(u"Zeta \u20AC"));
}

// The translation 0x04E40407 has language 0x0407 and code page 0x04E4, so the new table's key is
// "040704e4". The new StringFileInfo goes in front of the existing VarFileInfo.
TEST(VersionInfo, SetStringWithoutTablesAddsOneForTheFirstTranslation) {
    VersionInfo model = VersionInfo::parse(
        lay({u"VS_VERSION_INFO", 0, 52, fixedValue(0, 0), {translation({0x04E40407})}}));
    model.setString(u"FileDescription", u"Tool");
    const VersionInfo reread = VersionInfo::parse(model.build());
    ASSERT_EQ(reread.root().children.size(), 2u);
    EXPECT_EQ(reread.root().children[0].key, u"StringFileInfo");
    EXPECT_EQ(reread.getString(u"040704e4", u"FileDescription"), u"Tool");
}

TEST(VersionInfo, DefaultResourceHasOneTableAndItsTranslation) {
    VersionInfo model = VersionInfo::createDefault(0x0C0A);
    model.setString(u"ProductName", u"P");
    model.setFileVersion(*VersionNumber::parse("1.2.3"));
    const VersionInfo reread = VersionInfo::parse(model.build());
    // A model made in memory has to equal the one read from its own bytes, so creating and
    // changing must leave blocks in the form the parser gives.
    EXPECT_EQ(reread, model);
    ASSERT_EQ(reread.stringTables().size(), 1u);
    EXPECT_EQ(reread.stringTables()[0].key, u"0c0a04b0");
    EXPECT_EQ(reread.translations(), std::vector<std::uint32_t>{0x04B00C0A});
    EXPECT_EQ(reread.fixedFileInfo()->dwSignature, FixedFileInfo::kSignature);
    EXPECT_EQ(reread.fixedFileInfo()->dwFileVersionMS, 0x00010002u);
    // "1.2.3" leaves the fourth part at 0, so the low half is 3 and 0. The product version checked
    // below stays 0, as setFileVersion touches only the file version.
    EXPECT_EQ(reread.fixedFileInfo()->dwFileVersionLS, 0x00030000u);
    EXPECT_EQ(reread.fixedFileInfo()->dwProductVersionMS, 0u);
}

// Some writers store more than the 52 bytes of the fixed information in the root's value:
// the fields are read from the first 52, and a change keeps the bytes after them.
TEST(VersionInfo, FixedInformationWithMoreBytesKeepsThem) {
    ByteVector value = fixedValue(0x00010002, 0x00030004);
    value.insert(value.end(), {0xAB, 0xCD, 0xEF, 0x01});
    // The value length is 52 + 4 = 56, so the four added bytes belong to the root's value and are
    // not its tail.
    const ByteVector bytes = lay({u"VS_VERSION_INFO", 0, 56, value, {translation({0x04B00409})}});
    VersionInfo model = VersionInfo::parse(bytes);
    ASSERT_TRUE(model.fixedFileInfo().has_value());
    EXPECT_EQ(model.fixedFileInfo()->dwFileVersionLS, 0x00030004u);
    model.setFileVersion(*VersionNumber::parse("5.6.7.8"));
    const VersionInfo reread = VersionInfo::parse(model.build());
    EXPECT_EQ(reread.fixedFileInfo()->dwFileVersionMS, 0x00050006u);
    EXPECT_EQ(reread.fixedFileInfo()->dwFileVersionLS, 0x00070008u);
    EXPECT_EQ(reread.root().valueLength, 56u);
    // Looks at the last four bytes of the value; a change that wrote back just the 52 known bytes
    // would lose them.
    EXPECT_EQ(ByteVector(reread.root().value.end() - 4, reread.root().value.end()),
              (ByteVector{0xAB, 0xCD, 0xEF, 0x01}));
}

TEST(VersionInfo, RefusesWhatIsNoVersionResource) {
    ByteVector good = resource({translation({0x04B00409})});
    ByteVector longRoot = good;
    // The resource is 92 + 68 = 160 bytes long, so the raised length of 161 still fits in the low
    // byte and the high byte can stay 0.
    longRoot[0] = static_cast<std::uint8_t>(good.size() + 1);  // one byte past the data
    ByteVector shortRoot = good;
    // A length of 5 cannot even cover the six header bytes.
    shortRoot[0] = 5;
    shortRoot[1] = 0;
    ByteVector otherKey = lay({u"VS_VERSION_INFX", 0, 0, {}});
    // The length of 14 is right, 6 for the header and 8 for four characters, but the block ends
    // before any NUL.
    ByteVector unterminated = {14, 0, 0, 0, 0, 0, 'V', 0, 'S', 0, '_', 0, 'V', 0};
    struct Case {
        const char* name;
        ByteVector bytes;
        std::int32_t location;
    };
    // Each input breaks one rule and names the location expected for it. The first has only five
    // bytes, so it is refused before its length field can matter.
    const Case cases[] = {
        {"FiveBytes", {6, 0, 0, 0, 0}, VersionInfo::kLocationTooShort},
        {"RootOneBytePastData", longRoot, VersionInfo::kLocationBadRootLength},
        {"RootShorterThanHeader", shortRoot, VersionInfo::kLocationBadRootLength},
        {"KeyWithoutNul", unterminated, VersionInfo::kLocationUnterminatedKey},
        {"OtherKey", otherKey, VersionInfo::kLocationNotVersionInfo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_KESTO_THROW(VersionInfo::parse(c.bytes), InvalidFormat, kUnit, c.location);
    }
}

// A child whose length runs past its parent, or whose key does not end in it, is no
// block: the bytes stay, as the parent's tail, and come back unchanged.
TEST(VersionInfo, ChildPastItsParentStaysAsBytes) {
    ByteVector bytes = resource({lay({u"StringFileInfo", 1, 0, {}, {table(u"040904b0", {})}})});
    // The table's wLength (at 92 + 36: after the root's header, key and fixed info and
    // the StringFileInfo header and key) grows past its parent.
    const std::size_t tableAt = 92 + 36;
    // Stops the test if the computed offset no longer hits the table's wLength; otherwise the next
    // line would damage some other byte.
    ASSERT_EQ(bytes[tableAt], 24);
    bytes[tableAt] = 200;
    const VersionInfo model = VersionInfo::parse(bytes);
    EXPECT_TRUE(model.stringTables().empty());
    // StringFileInfo has 24 bytes after its key, so a child claiming 200 cannot fit. All 24 stay
    // as the tail, including the header with the false length.
    EXPECT_EQ(model.root().children[0].tail.size(), 24u);
    EXPECT_EQ(model.build(), bytes);
}

// A string without a value (no bytes, not even the NUL) reads as empty text.
TEST(VersionInfo, StringWithoutValueReadsAsEmpty) {
    const ByteVector bytes = resource(
        {lay({u"StringFileInfo", 1, 0, {}, {table(u"040904b0", {lay({u"Comments", 1, 0, {}})})}})});
    const VersionInfo model = VersionInfo::parse(bytes);
    // The string exists, so the result is empty text and not a missing value. Building must not
    // add the absent NUL.
    EXPECT_EQ(model.getString(u"040904b0", u"Comments"), u"");
    ASSERT_EQ(model.stringTables().size(), 1u);
    EXPECT_EQ(model.stringTables()[0].strings.at(0).second, u"");
    EXPECT_EQ(model.build(), bytes);
}

// A child whose key does not end in it ends the children, also when blocks follow it.
TEST(VersionInfo, ChildWithUnendedKeyEndsTheChildren) {
    // Its length of 12 fits the parent and covers the header and three characters, so only the
    // missing NUL rules it out as a block.
    ByteVector unended = {12, 0, 0, 0, 1, 0, 'a', 0, 'b', 0, 'c', 0};
    ByteVector bytes = resource({lay({u"StringFileInfo",
                                      1,
                                      0,
                                      {},
                                      {table(u"040904b0", {stringBlock(u"CompanyName", u"Acme")}),
                                       unended, table(u"040704e4", {})}})});
    const VersionInfo model = VersionInfo::parse(bytes);
    const VersionBlock& strings = model.root().children.at(0);
    ASSERT_EQ(strings.children.size(), 1u);
    EXPECT_EQ(strings.children[0].key, u"040904b0");
    // The tail is 12 + 24 = 36 bytes and takes in the well-formed second table. The first table
    // ends at offset 102, and the two padding bytes up to 104 are not counted in the tail.
    EXPECT_EQ(strings.tail.size(), unended.size() + table(u"040704e4", {}).size());
    EXPECT_EQ(model.build(), bytes);
}

TEST(VersionInfo, DeepNestingIsCappedAndKeptAsBytes) {
    ByteVector nested = lay({u"x", 1, 0, {}});
    // Makes a chain of 201 blocks. Each level adds 12 bytes around the innermost 10, 2410 in all,
    // so the lengths stay well within 16 bits.
    for (int i = 0; i < 200; ++i) nested = lay({u"x", 1, 0, {}, {nested}});
    const ByteVector bytes = lay({u"VS_VERSION_INFO", 0, 0, {}, {nested}});
    const VersionInfo model = VersionInfo::parse(bytes);
    std::uint32_t depth = 0;
    // Each block has at most one child, so following the first one walks the whole chain. Without
    // the cap the count would reach 201.
    for (const VersionBlock* block = &model.root(); !block->children.empty();
         block = &block->children[0]) {
        ++depth;
    }
    // The root counts as one level, which leaves kMaxDepth - 1 below it. The deepest block read
    // has no children, and what it contained is kept as bytes.
    EXPECT_EQ(depth, VersionInfo::kMaxDepth - 1);
    EXPECT_EQ(model.build(), bytes);
}

TEST(VersionInfo, BuildRefusesABlockPastSixteenBits) {
    VersionInfo model = VersionInfo::createDefault(0x409);
    // 40000 characters and the NUL take 80002 bytes. The count of characters would still fit in 16
    // bits, but the block's length in bytes does not. Setting the text succeeds and build refuses
    // it.
    model.setString(u"Comments", std::u16string(40000, u'x'));
    EXPECT_KESTO_THROW(model.build(), InvalidFormat, kUnit, VersionInfo::kLocationBlockTooLong);
}

TEST(VersionInfo, SetStringRefusesTextThatIsNotUtf8) {
    VersionInfo model = VersionInfo::createDefault(0x409);
    const VersionInfo before = model;
    // C3 opens a two-byte character, and "(" cannot continue it. The copy taken before shows that
    // a refused change leaves the model as it was, with no half-added string.
    EXPECT_KESTO_THROW(model.setString(std::string_view("Comments"), std::string_view("\xC3(")),
                       InvalidFormat, kUnit, VersionInfo::kLocationNotUtf8);
    EXPECT_EQ(model, before);
}

// Keys and values of any length and of several bytes a character, also around the
// 256 bytes that convert on the stack.
TEST(VersionInfo, SetStringTakesUtf8OfAnyLength) {
    const std::string key = "K\xE2\x82\xAC";
    // The value has two more bytes for its last character and the key has four, so 249, 250 and
    // 251 bring key and value together to 255, 256 and 257 bytes. With 0 the value is that one
    // character alone.
    const std::size_t lengths[] = {0, 249, 250, 251, 1000};
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        // The two-byte character stands last, so a conversion that stopped early or miscounted the
        // length would lose or damage it.
        const std::string value = std::string(length, 'x') + "\xC3\xA9";
        VersionInfo model = VersionInfo::createDefault(0x409);
        model.setString(std::string_view(key), std::string_view(value));
        EXPECT_EQ(model.getString(u"040904b0", u"K\u20AC"),
                  std::u16string(length, u'x') + u"\u00E9");
    }
}

TEST(VersionNumber, ParsesOneToFourDecimalParts) {
    struct Case {
        const char* text;
        // No value means that the text must be refused; otherwise these are all four parts, with 0
        // for those the text leaves out.
        std::optional<std::array<std::uint16_t, 4>> parts;
    };
    // Each part must fit in 16 bits, so 65535 passes and 65536 does not. Signs, blanks, letters,
    // empty parts and a fifth part refuse the whole text rather than give the parts read so far.
    const Case cases[] = {
        {"1", std::array<std::uint16_t, 4>{1, 0, 0, 0}},
        {"1.2.3.4", std::array<std::uint16_t, 4>{1, 2, 3, 4}},
        {"65535.0.0.65535", std::array<std::uint16_t, 4>{65535, 0, 0, 65535}},
        {"65536", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"", std::nullopt},
        {"1..2", std::nullopt},
        {"1.", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1.2a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<VersionNumber> parsed = VersionNumber::parse(c.text);
        // Has to hold before the parts are compared, since c.parts is dereferenced below whenever
        // parsing succeeded.
        ASSERT_EQ(parsed.has_value(), c.parts.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->parts, *c.parts);
        }
    }
    // The text form writes out all four parts, so a shorter input does not come back as it was
    // typed.
    EXPECT_EQ(VersionNumber::parse("1.2")->toString(), "1.2.0.0");
}

}  // namespace
