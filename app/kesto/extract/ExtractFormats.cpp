// Type choices, extensions and bitmap file headers.
#include "ExtractFormats.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <kesto/PeFormat.h>
#include <kesto/buffer/ImageBytes.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/report/DumpNames.h>

namespace Kesto::Tool::Extract {
namespace {

std::optional<std::uint32_t> parseNumber(const std::string& text) {
    const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    if (begin == end) return std::nullopt;
    std::uint32_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool startsWith(Bytes data, std::initializer_list<std::uint8_t> signature) {
    return data.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), data.begin());
}

constexpr std::size_t kCoreHeaderSize = 12;
constexpr std::size_t kInfoHeaderSize = 40;
// The fields of an info header up to its bit count, which the shape of an image needs.
constexpr std::size_t kInfoShapeSize = 16;

// BITMAPINFOHEADER, the OS/2 2.x header and the V2 to V5 headers.
bool isInfoHeader(std::uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

}  // namespace

bool looksNumeric(const std::string& text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return true;
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<DibHeader> readDibHeader(Bytes bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < kCoreHeaderSize) return std::nullopt;
    const std::size_t available = bytes.size() - at;
    // The fields read, as far as the bytes hold them; those past the end read as 0.
    Kesto::ByteVector head(kInfoHeaderSize, 0);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                std::min(available, kInfoHeaderSize), head.begin());
    Kesto::InputBuffer in(head);
    DibHeader header;
    in >> header.size;
    if (header.size == kCoreHeaderSize) {
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        in >> width >> height >> header.planes >> header.bitCount;
        header.width = width;
        header.height = height;
        return header;
    }
    if (!isInfoHeader(header.size) || available < kInfoShapeSize) return std::nullopt;
    std::uint32_t height = 0;
    in >> header.width >> height >> header.planes >> header.bitCount >> header.compression;
    header.height = static_cast<std::int32_t>(height);
    in.setPosition(32);  // biClrUsed, behind the image size and the resolutions
    in >> header.colorsUsed;
    return header;
}

std::optional<TypeChoice> parseTypeChoice(const std::string& text) {
    if (text.empty()) return std::nullopt;
    if (text.rfind("name:", 0) == 0) {
        if (text.size() == 5) return std::nullopt;
        return TypeChoice{false, {true, 0, text.substr(5)}};
    }
    if (lower(text) == "all") return TypeChoice{true, {}};
    if (looksNumeric(text)) {
        const std::optional<std::uint32_t> id = parseNumber(text);
        if (!id) return std::nullopt;
        return TypeChoice{false, {false, *id, {}}};
    }
    // The words are those of the file names, in any case.
    if (const std::optional<std::uint32_t> id = Kesto::Report::resourceTypeOfWord(text)) {
        return TypeChoice{false, {false, *id, {}}};
    }
    // Resource compilers store type names in capitals (PNG, TYPELIB): a bare text with
    // small letters is a word that was mistyped, and a usage error rather than a type
    // that no file has. Any other name is written name:TEXT.
    if (std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        return std::nullopt;
    }
    return TypeChoice{false, {true, 0, text}};
}

std::optional<std::uint32_t> parseLanguage(const std::string& text) { return parseNumber(text); }

std::optional<std::uint32_t> parseId(const std::string& text) { return parseNumber(text); }

std::string rawExtension(const EntryKey& type, Bytes data) {
    if (startsWith(data, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return ".png";
    if (startsWith(data, {'G', 'I', 'F', '8'})) return ".gif";
    if (startsWith(data, {0xFF, 0xD8, 0xFF})) return ".jpg";
    if (type.named) return ".bin";
    switch (type.id) {
        case Kesto::kRtManifest:
            return ".manifest";
        case Kesto::kRtHtml:
            return ".html";
        case Kesto::kRtAniCursor:
        case Kesto::kRtAniIcon:
            return ".ani";
        case Kesto::kRtBitmap:
        case Kesto::kRtIcon:
            return ".dib";
        default:
            return ".bin";
    }
}

std::optional<std::array<std::uint8_t, 14>> bitmapFileHeader(Bytes dib) {
    const std::optional<DibHeader> dibHeader = readDibHeader(dib, 0);
    if (!dibHeader) return std::nullopt;
    const std::uint32_t headerSize = dibHeader->size;
    const std::uint16_t bits = dibHeader->bitCount;
    std::uint64_t tableBytes = 0;
    if (headerSize == kCoreHeaderSize) {
        // BITMAPCOREHEADER: three-byte colour entries, one per colour up to 8 bits.
        if (bits <= 8) tableBytes = 3ull << bits;
    } else {
        if (dib.size() < kInfoHeaderSize) return std::nullopt;
        const std::uint32_t used = dibHeader->colorsUsed;
        const std::uint64_t colours = used != 0 ? used : (bits <= 8 ? 1ull << bits : 0);
        tableBytes = 4 * colours;
        // A plain info header is followed by the channel masks of BI_BITFIELDS (3) and
        // BI_ALPHABITFIELDS (6); the larger headers hold them inside.
        if (headerSize == kInfoHeaderSize && dibHeader->compression == 3) tableBytes += 12;
        if (headerSize == kInfoHeaderSize && dibHeader->compression == 6) tableBytes += 16;
    }
    const std::uint64_t pixels = std::uint64_t{headerSize} + tableBytes;
    const std::uint64_t fileSize = 14 + std::uint64_t{dib.size()};
    if (pixels > dib.size() || fileSize > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 14> header{'B', 'M'};
    Kesto::storeU32(header, 2, static_cast<std::uint32_t>(fileSize));
    // bfOffBits; bytes 6 to 9 stay reserved zeros
    Kesto::storeU32(header, 10, static_cast<std::uint32_t>(14 + pixels));
    return header;
}

}  // namespace Kesto::Tool::Extract
