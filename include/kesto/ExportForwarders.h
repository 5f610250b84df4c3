// Export forwarders: an export whose address lies inside the export directory's own
// range is no code but the name of a function of another module ("NTDLL.RtlAllocateHeap")
// that the loader resolves instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kesto/ExportDirectory.h>
#include <kesto/PeHeader.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

// Throw sites, unit 3 (the export directory's).
inline constexpr std::int32_t kLocationForwardersCannotOpen = 400;
inline constexpr std::int32_t kLocationForwardersExceedFile = 401;

struct ExportForwarder {
    std::uint32_t index = 0;  // position of the function in the export directory
    std::string target;       // "MODULE.Function" or "MODULE.#ordinal", as stored

    bool operator==(const ExportForwarder&) const = default;
};

// The forwarders among the functions of `exports` (read from the file), in function
// order: those whose RVA lies in [export RVA, export RVA + size) of `peHeader`'s data
// directory. Each string runs to its 0 byte, the end of the directory's range or the
// end of the file. A function whose RVA does not translate is left out. Throws
// CannotOpenFile (400), or InvalidFormat when the strings taken add up to more than the
// file (401: entries sharing one long string would otherwise cost its square).
template <int bits>
std::vector<ExportForwarder> readExportForwarders(const std::string& fileName,
                                                  const ExportDirectory& exports,
                                                  const PeHeaderT<bits>& peHeader);
// The same over the bytes of a whole file; no CannotOpenFile.
template <int bits>
std::vector<ExportForwarder> readExportForwarders(ByteView image, const ExportDirectory& exports,
                                                  const PeHeaderT<bits>& peHeader);

extern template std::vector<ExportForwarder> readExportForwarders<32>(const std::string&,
                                                                      const ExportDirectory&,
                                                                      const PeHeaderT<32>&);
extern template std::vector<ExportForwarder> readExportForwarders<64>(const std::string&,
                                                                      const ExportDirectory&,
                                                                      const PeHeaderT<64>&);
extern template std::vector<ExportForwarder> readExportForwarders<32>(ByteView,
                                                                      const ExportDirectory&,
                                                                      const PeHeaderT<32>&);
extern template std::vector<ExportForwarder> readExportForwarders<64>(ByteView,
                                                                      const ExportDirectory&,
                                                                      const PeHeaderT<64>&);

}  // namespace Kesto
