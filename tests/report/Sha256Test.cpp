// The report's SHA-256 against digests that sha256sum gives for the same bytes, at the
// lengths where the padding changes shape.
#include <gtest/gtest.h>

#include <string>

#include "Sha256.h"

namespace {

// The bytes 0, 1, ..., 255, 0, 1, ...: every byte of a word differs, so a byte or word
// order mixed up shows.
std::string counting(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i);
    return bytes;
}

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

TEST(Sha256, MatchesSha256sumAcrossThePaddingBoundaries) {
    const Vector vectors[] = {
        {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"ThreeBytes", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 55 bytes still take the length in the same block; 56 need a second one.
        {"LongestOneBlockTail", std::string(55, 'a'),
         "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"ShortestTwoBlockTail", std::string(56, 'a'),
         "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"ExactlyOneBlock", std::string(64, 'a'),
         "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {"WholeBlockAndTwoBlockTail", std::string(119, 'a'),
         "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {"CountingBytesOverManyBlocks", counting(1000),
         "a8af099bf2e878609558dbf69d8f88f4a31040a8cf84b549a0cfa912f12ffc3f"},
        {"OneMillionBytes", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector& v : vectors) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(v.message.data());
        EXPECT_EQ(Kesto::Report::sha256Hex(data, v.message.size()), v.digest) << v.name;
    }
}

}  // namespace
