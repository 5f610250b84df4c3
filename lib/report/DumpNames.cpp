// Names of the published PE/COFF values that a dump decodes.
#include <kesto/report/DumpNames.h>

#include <array>
#include <cstdio>
#include <utility>

#include <kesto/PeFormat.h>

namespace Kesto::Report {
namespace {

// Turns numeric values from PE/COFF headers into text: names of machines, subsystems and flag
// bits, directory titles, dates, fixed-width hex and resource types. Constant tables pair values
// with names; lookUp finds a single value in them, while bitNames splits a mask into names and a
// hex remainder. For a timestamp, stampText asks stampKind what the value means and calls utcDate
// just for real dates. The functions keep no state between calls, and the name lookups return
// views of string literals.
struct Named {
    std::uint32_t value;
    std::string_view name;
};

// Scans in table order, so rows need not be sorted. An unknown value gives an empty view, which no
// row uses as its name.
std::string_view lookUp(const Named* table, std::size_t count, std::uint32_t value) {
    for (std::size_t i = 0; i < count; ++i) {
        if (table[i].value == value) return table[i].name;
    }
    return {};
}

template <std::size_t n>
std::string_view lookUp(const std::array<Named, n>& table, std::uint32_t value) {
    return lookUp(table.data(), n, value);
}

std::string hexWord(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

// The names of the bits of `value` that `flags` names; the rest as one hex value.
template <std::size_t n>
std::vector<std::string> bitNames(const std::array<Named, n>& flags, std::uint32_t value,
                                  int digits) {
    std::vector<std::string> names;
    std::uint32_t unnamed = value;
    for (const Named& flag : flags) {
        // Named bits are cleared from the remainder, so no set bit is dropped: 0x2042 against
        // kFileCharacteristics gives EXECUTABLE_IMAGE, DLL and then 0x0040.
        if ((value & flag.value) != 0) {
            names.emplace_back(flag.name);
            unnamed &= ~flag.value;
        }
    }
    if (unnamed != 0) names.push_back(hexWord(unnamed, digits));
    return names;
}

constexpr std::array<Named, 39> kMachines = {{
    {0x0000, "UNKNOWN"},     {0x014C, "I386"},      {0x0162, "R3000"},    {0x0166, "R4000"},
    {0x0168, "R10000"},      {0x0169, "WCEMIPSV2"}, {0x0184, "ALPHA"},    {0x01A2, "SH3"},
    {0x01A3, "SH3DSP"},      {0x01A6, "SH4"},       {0x01A8, "SH5"},      {0x01C0, "ARM"},
    {0x01C2, "THUMB"},       {0x01C4, "ARMNT"},     {0x01D3, "AM33"},     {0x01F0, "POWERPC"},
    {0x01F1, "POWERPCFP"},   {0x0200, "IA64"},      {0x0266, "MIPS16"},   {0x0284, "ALPHA64"},
    {0x0366, "MIPSFPU"},     {0x0466, "MIPSFPU16"}, {0x0520, "TRICORE"},  {0x0EBC, "EBC"},
    {0x5032, "RISCV32"},     {0x5064, "RISCV64"},   {0x5128, "RISCV128"}, {0x6232, "LOONGARCH32"},
    {0x6264, "LOONGARCH64"}, {0x8664, "AMD64"},     {0x9041, "M32R"},     {0xA641, "ARM64EC"},
    {0xA64E, "ARM64X"},      {0xAA64, "ARM64"},     {0x01A4, "SH3E"},     {0x0CEF, "CEF"},
    {0xC0EE, "CEE"},         {0x0268, "M68K"},      {0x0290, "PARISC"},
}};

constexpr std::array<Named, 14> kSubsystems = {{
    {0, "UNKNOWN"},
    {1, "NATIVE"},
    {2, "WINDOWS_GUI"},
    {3, "WINDOWS_CUI"},
    {5, "OS2_CUI"},
    {7, "POSIX_CUI"},
    {8, "NATIVE_WINDOWS"},
    {9, "WINDOWS_CE_GUI"},
    {10, "EFI_APPLICATION"},
    {11, "EFI_BOOT_SERVICE_DRIVER"},
    {12, "EFI_RUNTIME_DRIVER"},
    {13, "EFI_ROM"},
    {14, "XBOX"},
    {16, "WINDOWS_BOOT_APPLICATION"},
}};

constexpr std::array<Named, 15> kFileCharacteristics = {{
    {0x0001, "RELOCS_STRIPPED"},
    {0x0002, "EXECUTABLE_IMAGE"},
    {0x0004, "LINE_NUMS_STRIPPED"},
    {0x0008, "LOCAL_SYMS_STRIPPED"},
    {0x0010, "AGGRESSIVE_WS_TRIM"},
    {0x0020, "LARGE_ADDRESS_AWARE"},
    {0x0080, "BYTES_REVERSED_LO"},
    {0x0100, "32BIT_MACHINE"},
    {0x0200, "DEBUG_STRIPPED"},
    {0x0400, "REMOVABLE_RUN_FROM_SWAP"},
    {0x0800, "NET_RUN_FROM_SWAP"},
    {0x1000, "SYSTEM"},
    {0x2000, "DLL"},
    {0x4000, "UP_SYSTEM_ONLY"},
    {0x8000, "BYTES_REVERSED_HI"},
}};

constexpr std::array<Named, 11> kDllCharacteristics = {{
    {0x0020, "HIGH_ENTROPY_VA"},
    {0x0040, "DYNAMIC_BASE"},
    {0x0080, "FORCE_INTEGRITY"},
    {0x0100, "NX_COMPAT"},
    {0x0200, "NO_ISOLATION"},
    {0x0400, "NO_SEH"},
    {0x0800, "NO_BIND"},
    {0x1000, "APPCONTAINER"},
    {0x2000, "WDM_DRIVER"},
    {0x4000, "GUARD_CF"},
    {0x8000, "TERMINAL_SERVER_AWARE"},
}};

constexpr std::array<Named, 15> kSectionFlags = {{
    {0x00000008, "TYPE_NO_PAD"},
    {0x00000020, "CNT_CODE"},
    {0x00000040, "CNT_INITIALIZED_DATA"},
    {0x00000080, "CNT_UNINITIALIZED_DATA"},
    {0x00000200, "LNK_INFO"},
    {0x00000800, "LNK_REMOVE"},
    {0x00001000, "LNK_COMDAT"},
    {0x00008000, "GPREL"},
    {0x01000000, "LNK_NRELOC_OVFL"},
    {0x02000000, "MEM_DISCARDABLE"},
    {0x04000000, "MEM_NOT_CACHED"},
    {0x08000000, "MEM_NOT_PAGED"},
    {0x10000000, "MEM_SHARED"},
    {0x20000000, "MEM_EXECUTE"},
    {0x40000000, "MEM_READ"},
}};
constexpr std::uint32_t kSectionMemWrite = 0x80000000;
// Bits 20 to 23 hold a number, not separate flags, so they are kept out of kSectionFlags.
constexpr std::uint32_t kSectionAlignMask = 0x00F00000;

// The position is the data directory index, with title first and key second; removing a row would
// shift the names after it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kDirectories = {{
    {"Export table", "export_table"},
    {"Import table", "import_table"},
    {"Resource table", "resource_table"},
    {"Exception table", "exception_table"},
    {"Certificate table", "certificate_table"},
    {"Base relocation table", "base_relocation_table"},
    {"Debug", "debug"},
    {"Architecture", "architecture"},
    {"Global pointer", "global_ptr"},
    {"TLS table", "tls_table"},
    {"Load config table", "load_config_table"},
    {"Bound import", "bound_import"},
    {"IAT", "iat"},
    {"Delay import descriptor", "delay_import_descriptor"},
    {"CLR runtime header", "clr_runtime_header"},
    {"Reserved", "reserved"},
}};

// Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
void civilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day) {
    // Moves day zero from 1970-01-01 to 0000-03-01. A year that starts in March has its leap day
    // at the end, where it cannot shift the other months.
    days += 719468;
    // A 400-year cycle has 146097 days. Division truncates toward zero, so the shifted count must
    // not be negative; utcDate passes 0 to 49710.
    const std::int64_t era = days / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365; the last term keeps the final day of the
    // cycle in year 399 instead of 400.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Five months from March total 153 days. For 1970-01-01 dayOfYear is 306, so monthIndex is 10,
    // which is January, and day is 1.
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February end the March-based year, so they add one: 369 + 4 * 400 + 1 = 1970.
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

std::string_view machineName(std::uint16_t machine) { return lookUp(kMachines, machine); }

std::string_view subsystemName(std::uint16_t subsystem) { return lookUp(kSubsystems, subsystem); }

std::vector<std::string> fileCharacteristicNames(std::uint16_t value) {
    return bitNames(kFileCharacteristics, value, 4);
}

std::vector<std::string> dllCharacteristicNames(std::uint16_t value) {
    return bitNames(kDllCharacteristics, value, 4);
}

std::vector<std::string> sectionCharacteristicNames(std::uint32_t value) {
    // The alignment field and the write bit are handled below; left in, they would show up in the
    // hex remainder.
    std::vector<std::string> names =
        bitNames(kSectionFlags, value & ~(kSectionAlignMask | kSectionMemWrite), 8);
    // The top bit does not fit the table's 32-bit comparison with a name beside it;
    // MEM_WRITE goes after MEM_READ, where it belongs by value.
    std::string unnamed;
    // No name in kSectionFlags starts with "0x", so this can only be the remainder from bitNames.
    // It is set aside to stay last, after the write flag and the alignment.
    if (!names.empty() && names.back().rfind("0x", 0) == 0) {
        unnamed = std::move(names.back());
        names.pop_back();
    }
    if ((value & kSectionMemWrite) != 0) names.emplace_back("MEM_WRITE");
    // Zero means that no alignment is given, so nothing is added.
    if (const std::uint32_t align = (value & kSectionAlignMask) >> 20; align != 0) {
        // A field of n from 1 to 14 means 2^(n-1) bytes: 0x00500000 gives 5 and ALIGN_16BYTES. The
        // value 15 has no size and is shown as ALIGN_0x00f00000.
        names.push_back(align <= 14 ? "ALIGN_" + std::to_string(1u << (align - 1)) + "BYTES"
                                    : "ALIGN_" + hexWord(align << 20, 8));
    }
    if (!unnamed.empty()) names.push_back(std::move(unnamed));
    return names;
}

StampKind stampKind(std::uint32_t stamp, bool reproducible) {
    // The flag wins over the value, so a zero stamp is still a hash when reproducible is set.
    if (reproducible) return StampKind::Hash;
    return stamp == 0 ? StampKind::Unset : StampKind::Date;
}

std::string utcDate(std::uint32_t stamp) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    // Splits the stamp into whole days and leftover seconds: 90061 is day 1 and 3661 seconds,
    // giving 1970-01-02T01:01:01Z. An unsigned 32-bit stamp reaches into 2106.
    civilFromDays(stamp / 86400, year, month, day);
    const std::uint32_t seconds = stamp % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02uZ", year, month, day,
                  seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

std::string stampText(std::uint32_t stamp, bool reproducible) {
    switch (stampKind(stamp, reproducible)) {
        case StampKind::Unset:
            return "not set";
        case StampKind::Hash:
            return "reproducible-build hash";
        case StampKind::Date:
            break;
    }
    return utcDate(stamp);
}

std::string_view directoryTitle(std::size_t index) {
    // An index past the table gives an empty view instead of an out-of-bounds read.
    return index < kDirectories.size() ? kDirectories[index].first : std::string_view();
}

std::string_view directoryKey(std::size_t index) {
    return index < kDirectories.size() ? kDirectories[index].second : std::string_view();
}

std::string joinNames(const std::vector<std::string>& names, std::string_view separator) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += separator;
        text += name;
    }
    return text;
}

// Fills two lower-case digits per byte from the right. Digits that do not fit are dropped:
// hex(0x1abc, 4) is "0x00001abc", but hex(0x1abc, 1) is "0xbc".
std::string hex(std::uint64_t value, unsigned bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(2 + 2 * bytes, '0');
    text[1] = 'x';
    for (std::size_t i = text.size(); i > 2; --i) {
        text[i - 1] = kDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

namespace {

// Read in both directions. The words must be lower case, because resourceTypeOfWord folds its
// input and not the table.
constexpr std::array<Named, 21> kResourceTypeWords{{
    {kRtCursor, "cursor"},
    {kRtBitmap, "bitmap"},
    {kRtIcon, "icon"},
    {kRtMenu, "menu"},
    {kRtDialog, "dialog"},
    {kRtString, "string"},
    {kRtFontDir, "fontdir"},
    {kRtFont, "font"},
    {kRtAccelerator, "accelerator"},
    {kRtRcData, "rcdata"},
    {kRtMessageTable, "messagetable"},
    {kRtGroupCursor, "group_cursor"},
    {kRtGroupIcon, "group_icon"},
    {kRtVersion, "version"},
    {kRtDlgInclude, "dlginclude"},
    {kRtPlugPlay, "plugplay"},
    {kRtVxd, "vxd"},
    {kRtAniCursor, "anicursor"},
    {kRtAniIcon, "aniicon"},
    {kRtHtml, "html"},
    {kRtManifest, "manifest"},
}};

}  // namespace

std::string_view resourceTypeWord(std::uint32_t id) { return lookUp(kResourceTypeWords, id); }

std::optional<std::uint32_t> resourceTypeOfWord(std::string_view word) {
    for (const Named& type : kResourceTypeWords) {
        // Equal lengths keep type.name[i] in range and stop a prefix such as "group" from matching
        // "group_icon".
        if (type.name.size() != word.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < word.size() && same; ++i) {
            // Folds ASCII letters regardless of the locale, so "Group_Icon" finds kRtGroupIcon.
            const char c =
                word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
            same = c == type.name[i];
        }
        if (same) return type.value;
    }
    return std::nullopt;
}

}  // namespace Kesto::Report
