// Decoding CodeView records.
#include <kesto/CodeViewInfo.h>

#include <algorithm>

#include <kesto/Exceptions.h>
#include <kesto/buffer/InputBuffer.h>

#include "FileIo.h"

namespace Kesto {
namespace {

// Signature, GUID and age; signature, offset, signature and age.
constexpr std::uint32_t kRsdsFixedSize = 24;
constexpr std::uint32_t kNb10FixedSize = 16;

[[noreturn]] void fail(std::int32_t location) {
    throw Exceptions::InvalidFormat(Units::CodeViewInfo, location);
}

}  // namespace

// Decodes into a local `info` that replaces `*this` only as the last step, so a record refused by
// `fail` leaves the object's earlier contents untouched.
void CodeViewInfo::parse(const ByteVector& bytes) {
    if (bytes.size() < 4) {
        fail(kLocationTooShort);
    }
    ByteVector copy(bytes.begin(), bytes.end());
    InputBuffer buffer(copy);
    CodeViewInfo info;
    buffer >> info.m_signature;
    if (info.m_signature == kRsds) {
        // The four bytes checked above cover the signature alone; 4 + 16 + 4 = 24 must be there
        // before the GUID and age are read.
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
    // The path starts right behind the fixed fields and runs to the first zero byte, or to the end
    // of the block when there is none; a record of just the fixed size gives an empty path.
    const auto begin = bytes.begin() + buffer.getPosition();
    info.m_path.assign(begin, std::find(begin, bytes.end(), std::uint8_t{0}));
    *this = std::move(info);
}

void CodeViewInfo::read(const std::string& fileName, std::uint32_t offset, std::uint32_t size) {
    parse(readFileBlock(fileName, offset, size,
                        {Units::CodeViewInfo, kLocationCannotOpen, kLocationFileTooShort}));
}

// Stored bytes 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF give
// "{00112233-4455-6677-8899-AABBCCDDEEFF}".
std::string CodeViewInfo::guidText() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Data1, Data2 and Data3 are little-endian; Data4 is a run of bytes.
    static constexpr std::size_t kOrder[16] = {3, 2, 1,  0,  5,  4,  7,  6,
                                               8, 9, 10, 11, 12, 13, 14, 15};
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
        // `i` counts bytes written, not digits, so the groups come out as 8-4-4-4-12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        const std::uint8_t byte = m_guid[kOrder[i]];
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text + "}";
}

}  // namespace Kesto
