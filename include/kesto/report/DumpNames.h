// The names a person reads beside the numbers of a dump: machines, subsystems, flag
// words, timestamps, the data directories and the standard resource types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kesto::Report {

// The name of a Machine value ("AMD64", "ARM64"), or empty when it is not a known one.
std::string_view machineName(std::uint16_t machine);
// The name of a Subsystem value ("WINDOWS_GUI"), or empty.
std::string_view subsystemName(std::uint16_t subsystem);

// The names of the bits set in a flag word, lowest bit first. Bits without a name are
// given as one hexadecimal value at the end ("0x00000400"), so nothing set is hidden.
std::vector<std::string> fileCharacteristicNames(std::uint16_t value);
std::vector<std::string> dllCharacteristicNames(std::uint16_t value);
// Section flags: the content and memory bits by name, the alignment field as
// "ALIGN_16BYTES".
std::vector<std::string> sectionCharacteristicNames(std::uint32_t value);

// How a TimeDateStamp is to be read. Reproducible builds store a hash of the image in
// place of the time, and say so with a debug entry of type REPRO.
enum class StampKind { Unset, Date, Hash };
StampKind stampKind(std::uint32_t stamp, bool reproducible);
// "2024-05-01T12:00:00Z": the stamp as seconds since 1970-01-01 00:00 UTC.
std::string utcDate(std::uint32_t stamp);
// What the text shows beside a stamp: the date, "not set" or "reproducible-build hash".
std::string stampText(std::uint32_t stamp, bool reproducible);

// A data directory's name, as a heading ("Import table") and as a JSON key
// ("import_table"), by index 0..15.
std::string_view directoryTitle(std::size_t index);
std::string_view directoryKey(std::size_t index);

// The word of a standard resource type ("icon", "group_icon", "version", "manifest"), by
// which kesto extract names its files and kesto edit and the npm package take a type;
// empty for an id without one.
std::string_view resourceTypeWord(std::uint32_t id);
// The id whose word `word` is, in any case; nullopt for a text that is no type word.
std::optional<std::uint32_t> resourceTypeOfWord(std::string_view word);

// "0x" and 2 * `bytes` lower-case hexadecimal digits.
std::string hex(std::uint64_t value, unsigned bytes);

// `names` joined with `separator`.
std::string joinNames(const std::vector<std::string>& names, std::string_view separator);

}  // namespace Kesto::Report
