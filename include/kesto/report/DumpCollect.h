// Reads one PE file through every read operation of PeFile that a dump asks for and
// gathers what the library holds afterwards.
#pragma once

#include <string>
#include <string_view>

#include <kesto/Kesto.h>

#include <kesto/report/DumpModel.h>

namespace Kesto::Report {

// Reads the DOS and PE headers and each directory that `options` asks for. A read that
// throws is recorded in the result's errors and the next read follows; nothing
// escapes but what cannot be reported at all.
FileDump collectDump(Kesto::PeFile& file, const DumpOptions& options);

// Everything of the input at `path` (shown in the dump as `shown`): a PE32 or PE32+
// image of any machine is dumped as far as it reads; for any other input, the result
// holds only its inputError, a sentence of why. Never throws but std::bad_alloc.
FileDump collectInput(const std::string& path, const std::string& shown,
                      const DumpOptions& options);

// The same for an input given as bytes.
FileDump collectBytes(const Kesto::ImageBytes& image, const std::string& shown,
                      const DumpOptions& options);

}  // namespace Kesto::Report
