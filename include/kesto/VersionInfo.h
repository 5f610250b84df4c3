// The version resource (type 16): a tree of blocks, each with a key, a value and child
// blocks, holding the fixed file information, the string tables and the translation
// list. Parsed into a model that keeps every block, known or not, in its order, so that
// building an unchanged resource gives its bytes back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kesto/buffer/ByteVector.h>

namespace Kesto {

// VS_FIXEDFILEINFO, the value of the root block: 13 little-endian 32-bit fields.
struct FixedFileInfo {
    static constexpr std::uint32_t kSignature = 0xFEEF04BD;
    static constexpr std::size_t kSize = 52;

    std::uint32_t dwSignature = kSignature;
    std::uint32_t dwStrucVersion = 0x00010000;
    std::uint32_t dwFileVersionMS = 0;
    std::uint32_t dwFileVersionLS = 0;
    std::uint32_t dwProductVersionMS = 0;
    std::uint32_t dwProductVersionLS = 0;
    std::uint32_t dwFileFlagsMask = 0x3F;
    std::uint32_t dwFileFlags = 0;
    std::uint32_t dwFileOS = 0x00040004;  // VOS_NT_WINDOWS32
    std::uint32_t dwFileType = 1;         // VFT_APP
    std::uint32_t dwFileSubtype = 0;
    std::uint32_t dwFileDateMS = 0;
    std::uint32_t dwFileDateLS = 0;

    bool operator==(const FixedFileInfo&) const = default;
};

// A four-part version number "major.minor.build.revision", each part 16 bits.
struct VersionNumber {
    std::array<std::uint16_t, 4> parts{};

    // "X[.Y[.Z[.W]]]" of decimal parts up to 65535; missing parts are 0. nullopt for
    // anything else (empty parts, signs, spaces, more than four parts).
    static std::optional<VersionNumber> parse(std::string_view text);
    // "X.Y.Z.W".
    std::string toString() const;
    std::uint32_t mostSignificant() const noexcept {
        return static_cast<std::uint32_t>(parts[0]) << 16 | parts[1];
    }
    std::uint32_t leastSignificant() const noexcept {
        return static_cast<std::uint32_t>(parts[2]) << 16 | parts[3];
    }
    bool operator==(const VersionNumber&) const = default;
};

// One block as stored: wLength, wValueLength, wType, the key (NUL-terminated UTF-16),
// padding to 32 bits, the value, padding, the children (each starting on 32 bits).
struct VersionBlock {
    std::u16string key;             // without its NUL
    std::uint16_t type = 1;         // wType: 1 text, 0 binary
    std::uint16_t valueLength = 0;  // wValueLength, written as stored
    ByteVector value;               // the value's bytes (a text value with its NUL)
    std::vector<VersionBlock> children;
    // How wLength ends: some writers count the padding after the last value or child
    // byte up to 32 bits, some do not. Bytes it counts after that which are no block
    // (zeros, or whatever a writer left) are the tail, kept as they are. build keeps each
    // block's way, so unchanged blocks come back byte for byte.
    bool lengthCountsPadding = false;
    ByteVector tail;

    bool operator==(const VersionBlock&) const = default;
};

// A string table of StringFileInfo, read out of the blocks: its key (eight hex digits,
// language then code page, "040904b0") and its strings in order.
struct VersionStringTable {
    std::u16string key;
    std::vector<std::pair<std::u16string, std::u16string>> strings;  // key, value without NUL

    // The language and code page the key names; 0 when the key is not eight hex digits.
    std::uint16_t language() const;
    std::uint16_t codePage() const;
};

class VersionInfo {
  public:
    // Throw sites, unit Units::VersionInfo. parse throws InvalidFormat when the bytes
    // are fewer than a block header, the root's wLength is below 6 or past the bytes,
    // its key does not end within it, or the key is not "VS_VERSION_INFO":
    static constexpr std::int32_t kLocationTooShort = 2201;
    static constexpr std::int32_t kLocationBadRootLength = 2202;
    static constexpr std::int32_t kLocationUnterminatedKey = 2205;
    static constexpr std::int32_t kLocationNotVersionInfo = 2203;
    // build throws InvalidFormat when a block grows past the 16-bit wLength:
    static constexpr std::int32_t kLocationBlockTooLong = 2206;
    // setString (UTF-8) throws InvalidFormat on text that is not UTF-8:
    static constexpr std::int32_t kLocationNotUtf8 = 2207;

    // Blocks nest at most this deep (the format uses 4); deeper ones stay bytes, the tail
    // of the deepest block read.
    static constexpr std::uint32_t kMaxDepth = 16;

    // Parses a whole version resource. Every length is checked against its parent's: a
    // child that does not fit, or whose key does not end within it, is no block, and it
    // and the bytes after it become its parent's tail. Throws InvalidFormat
    // (Units::VersionInfo, locations above) when the root is no version block.
    static VersionInfo parse(std::span<const std::uint8_t> bytes);
    // The resource's bytes: the root block, then any bytes found after it.
    // Throws InvalidFormat (kLocationBlockTooLong) when a block exceeds 65535 bytes.
    ByteVector build() const;
    // A fresh resource: default fixed information, one string table "<lang>04b0" (code
    // page 1200, UTF-16) without strings, and a translation list of (language, 1200).
    static VersionInfo createDefault(std::uint16_t language);

    // The whole tree, for readers and writers of blocks this model does not know.
    VersionBlock& root() noexcept { return rootBlock; }
    const VersionBlock& root() const noexcept { return rootBlock; }

    // The root's value as fixed file information; nullopt when it is shorter than 52
    // bytes or does not start with the signature.
    std::optional<FixedFileInfo> fixedFileInfo() const;
    // Writes the fixed information over the first 52 bytes of a root value that holds
    // one (bytes after them stay), or makes it the root's value (wValueLength 52, wType 0).
    void setFixedFileInfo(const FixedFileInfo& info);
    // Set dwFileVersionMS/LS or dwProductVersionMS/LS, starting from the default fixed
    // information when the root has none. The "FileVersion" and "ProductVersion"
    // strings are the caller's to set.
    void setFileVersion(const VersionNumber& version);
    void setProductVersion(const VersionNumber& version);

    // Every string table of every StringFileInfo block, in order.
    std::vector<VersionStringTable> stringTables() const;
    // The value of `key` in the table `tableKey`; nullopt when either is absent.
    std::optional<std::u16string> getString(std::u16string_view tableKey,
                                            std::u16string_view key) const;
    // Sets `key` to `value` in every string table, appending it to tables that lack it.
    // With no table at all, adds a StringFileInfo (before VarFileInfo, if any) with one
    // table for the first translation, else for (1033, 1200).
    void setString(std::u16string_view key, std::u16string_view value);
    // The same with UTF-8 key and value; InvalidFormat (kLocationNotUtf8) when either
    // is not UTF-8, the model unchanged.
    void setString(std::string_view key, std::string_view value);

    // The Translation value of VarFileInfo: each entry language | codePage << 16, as
    // stored; empty when absent.
    std::vector<std::uint32_t> translations() const;
    // Replaces the Translation value, adding VarFileInfo and its Var when missing.
    void setTranslations(const std::vector<std::uint32_t>& entries);

    bool operator==(const VersionInfo&) const = default;

  private:
    // Sets the two fields of fixed information at byte `at` (starting from the default
    // information when the root has none).
    void setFixedVersion(std::size_t at, const VersionNumber& version);

    VersionBlock rootBlock;
    ByteVector trailer;  // bytes of the resource after the root block
};

}  // namespace Kesto
