// Icon files written over, not truncated first, with their headers set last.
#include "IconFiles.h"

#include <span>

#include "OutputFile.h"

namespace Kesto::Quarvel {

IconFiles::~IconFiles() {
    for (const auto& [id, file] : m_written) {
        if (file.wanted != file.onDisk) {
            Kesto::Tools::OutputFile out(file.name, Kesto::Tools::OutputFile::Open::ExistingOnly);
            out.overwriteStart(file.wanted);
        }
    }
}

bool IconFiles::write(std::uint16_t id, const std::string& name, const IconHeader& header,
                      const FetchIcon& fetch) {
    const auto written = m_written.find(id);
    if (written != m_written.end()) {
        written->second.wanted = header;
        return true;
    }
    Kesto::ByteVector icon;
    // An id already fetched exists; its bytes are fetched only for a file that opens.
    const bool known = m_known.contains(id);
    if (!known) {
        fetch(icon);
        m_known.insert(id);
    }
    Kesto::Tools::OutputFile out(name);
    if (!out.isOpen()) {
        return false;
    }
    if (known) {
        fetch(icon);
    }
    // Write errors are not reported, as the streams did not report them.
    const std::array<std::span<const std::uint8_t>, 2> pieces{std::span(header), std::span(icon)};
    out.replaceContents(pieces);
    m_written.emplace(id, File{name, header, header});
    return true;
}

}  // namespace Kesto::Quarvel
