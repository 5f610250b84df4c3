// Little-endian extraction and appending, and the bounds that hold in every build.
#include <gtest/gtest.h>

#include <stdexcept>

#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>

using namespace Kesto;

// Runs small byte vectors through InputBuffer and OutputBuffer, which work on the caller's vector
// instead of a copy. An extraction moves the position by the size of the value, and only if the
// whole value fits; a refused one changes neither. Creating an OutputBuffer empties the vector it
// is given, so bytes to keep must be added afterwards.
TEST(InputBuffer, ExtractsLittleEndianValuesInChainOrder) {
    ByteVector bytes{1, 2, 3, 4, 5, 6, 7, 8, 9};
    InputBuffer buffer(bytes);
    std::uint8_t a = 0;
    std::uint16_t b = 0, d = 0;
    std::uint32_t c = 0;
    buffer >> a >> b >> c;
    EXPECT_EQ(a, 0x01);
    EXPECT_EQ(b, 0x0302);
    EXPECT_EQ(c, 0x07060504u);
    EXPECT_EQ(buffer.getPosition(), 7u);
    buffer >> d;
    EXPECT_EQ(d, 0x0908);
    EXPECT_EQ(buffer.getPosition(), buffer.size());

    ByteVector wide{1, 0, 0, 0, 2, 0, 0, 0};
    InputBuffer wideBuffer(wide);
    std::uint64_t q = 0;
    wideBuffer >> q;
    EXPECT_EQ(q, 0x0000000200000001ull);
}

TEST(InputBuffer, ExtractionPastTheEndThrowsAndLeavesValueAndPosition) {
    ByteVector bytes{1, 2, 3, 4, 5};
    InputBuffer buffer(bytes);
    std::uint8_t byte = 0xEE;
    buffer.setPosition(5);
    EXPECT_THROW(buffer >> byte, std::out_of_range);
    EXPECT_EQ(byte, 0xEE);
    EXPECT_EQ(buffer.getPosition(), 5u);

    // Three bytes are left: too few for the dword, enough for the word. The word then comes from
    // the unmoved position, bytes 3 and 4, giving 0x0403.
    buffer.setPosition(2);  // size - 3
    std::uint32_t dword = 0;
    std::uint16_t word = 0;
    EXPECT_THROW(buffer >> dword, std::out_of_range);
    EXPECT_NO_THROW(buffer >> word);
    EXPECT_EQ(word, 0x0403);

    // Positions near the top of the 32-bit range must not wrap into the vector.
    buffer.setPosition(0xFFFFFFFEu);
    // In 32 bits 0xFFFFFFFE + 4 is 2, which lies inside the five bytes, so a wrapped sum would
    // pass the check.
    EXPECT_THROW(buffer >> dword, std::out_of_range);
    std::uint8_t run[4];
    EXPECT_THROW(buffer.read(run, 4), std::out_of_range);
}

TEST(InputBuffer, FailureTextNamesTheCheckAndTheUnit) {
    ByteVector bytes;
    InputBuffer buffer(bytes);
    std::uint16_t word = 0;
    try {
        buffer >> word;
        FAIL();
    } catch (const std::exception& e) {
        const std::string text = e.what();
        // The message carries the checked expression word for word, so renaming a variable in that
        // check makes this test fail.
        EXPECT_NE(text.find("ulIndex + sizeof(value) <= m_vBuffer.size()"), std::string::npos);
        EXPECT_NE(text.find("buffer/InputBuffer"), std::string::npos);
    }
}

TEST(InputBuffer, ReadCopiesRunsAndResetEmptiesTheVector) {
    ByteVector bytes{10, 20, 30, 40};
    InputBuffer buffer(bytes);
    std::uint8_t run[3] = {};
    buffer.setPosition(1);
    buffer.read(run, 3);
    EXPECT_EQ(run[0], 20);
    EXPECT_EQ(run[2], 40);
    EXPECT_THROW(buffer.read(run, 1), std::out_of_range);
    EXPECT_EQ(buffer.data(), bytes.data());
    buffer.reset();
    EXPECT_TRUE(bytes.empty());
    // Only the vector is emptied; the position stays at 4, now past the end.
    EXPECT_EQ(buffer.getPosition(), 4u);
}

TEST(OutputBuffer, StartsEmptyAndAppendsLittleEndian) {
    ByteVector bytes{9, 9, 9};
    OutputBuffer buffer(bytes);
    EXPECT_TRUE(bytes.empty());
    buffer << std::uint16_t{0x1234} << std::uint32_t{0x0A0B0C0D} << std::uint8_t{0xFF};
    const std::uint8_t tail[] = {1, 2};
    buffer.add(tail, 2);
    EXPECT_EQ(bytes, (ByteVector{0x34, 0x12, 0x0D, 0x0C, 0x0B, 0x0A, 0xFF, 1, 2}));
    EXPECT_EQ(buffer.size(), 9u);
}

TEST(OutputBuffer, UpdateOverwritesInPlaceAndRefusesThePastEnd) {
    ByteVector bytes;
    OutputBuffer buffer(bytes);
    buffer << std::uint16_t{0} << std::uint32_t{0};
    buffer.update(2, 0xAABBCCDDu);
    EXPECT_EQ(bytes, (ByteVector{0, 0, 0xDD, 0xCC, 0xBB, 0xAA}));
    // Four bytes at 3 would end at 7, past the size of 6. Update neither grows the vector nor
    // writes the part that fits, which would have changed byte 5.
    EXPECT_THROW(buffer.update(3, 1), std::out_of_range);
    EXPECT_THROW(buffer.update(0xFFFFFFFEu, 1), std::out_of_range);
    EXPECT_EQ(bytes.size(), 6u);
    EXPECT_EQ(bytes[5], 0xAA);
}
