// Decoding CodeView records.
#include <kesto/CodeViewInfo.h>

#include <algorithm>

#include <kesto/Exceptions.h>
#include <kesto/buffer/InputBuffer.h>

#include "ReadSteps.h"

namespace Kesto {
namespace {

// Signature, GUID and age; signature, offset, signature and age.
constexpr std::uint32_t kRsdsFixedSize = 24;
constexpr std::uint32_t kNb10FixedSize = 16;

[[noreturn]] void fail(std::int32_t location) {
    throw Exceptions::InvalidFormat(Units::CodeViewInfo, location);
}

}  // namespace

// Fills a local object and moves it into this one only at the end, so any failure on the way
// leaves the previous contents as they were.
void CodeViewInfo::parse(ByteView bytes) {
    // The signature takes 4 bytes and must be readable before it can select a layout.
    if (bytes.size() < 4) {
        fail(kLocationTooShort);
    }
    InputBuffer buffer(bytes);
    CodeViewInfo info;
    buffer >> info.m_signature;
    if (info.m_signature == kRsds) {
        if (bytes.size() < kRsdsFixedSize) {
            fail(kLocationTooShort);
        }
        buffer.read(info.m_guid.data(), 16);
        buffer >> info.m_age;
    } else if (info.m_signature == kNb10) {
        if (bytes.size() < kNb10FixedSize) {
            fail(kLocationTooShort);
        }
        buffer >> info.m_nb10Offset >> info.m_nb10Signature >> info.m_age;
    } else {
        fail(kLocationUnknownSignature);
    }
    // The path starts where the fixed fields stopped, at byte 24 or 16. Without a 0 byte it takes
    // everything left, and a record of just the fixed size gives an empty path.
    const std::span<const std::uint8_t> rest = bytes.from(buffer.getPosition()).span();
    info.m_path.assign(rest.begin(), std::find(rest.begin(), rest.end(), std::uint8_t{0}));
    *this = std::move(info);
}

void CodeViewInfo::read(const std::string& fileName, std::uint32_t offset, std::uint32_t size) {
    // The temporary that owns the file's bytes lives until this full expression ends, so the view
    // stays valid throughout the nested call.
    read(ImageBytes::readFile(fileName, Units::CodeViewInfo, kLocationCannotOpen).view(), offset,
         size);
}

void CodeViewInfo::read(ByteView image, std::uint32_t offset, std::uint32_t size) {
    parse(blockOf(image, offset, size, Units::CodeViewInfo, kLocationFileTooShort));
}

std::string CodeViewInfo::guidText() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Data1, Data2 and Data3 are little-endian; Data4 is a run of bytes.
    static constexpr std::size_t kOrder[16] = {3, 2, 1,  0,  5,  4,  7,  6,
                                               8, 9, 10, 11, 12, 13, 14, 15};
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        // Stored bytes 78 56 34 12 are taken in the order 3, 2, 1, 0 and print as 12345678.
        const std::uint8_t byte = m_guid[kOrder[i]];
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text + "}";
}

}  // namespace Kesto
