// Progress of a kesto extract run on standard error: a line per input file, or a bar
// redrawn in place when standard error is a terminal, with notes printed above it.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

namespace Kesto::Tool::Extract {

class Progress {
  public:
    // `total` is the number of input files; `terminal` picks the bar.
    Progress(std::ostream& err, bool terminal, std::size_t total);

    // Input `index` (0-based) is about to be read: the bar shows it.
    void starting(std::size_t index, const std::string& path);
    // A warning or an error: one line of its own, above the bar.
    void note(const std::string& line);
    // Input `index` is done with `outcome` ("3 files written", "skipped: ..."): a line
    // without a terminal; on a terminal only skips get a line, the rest is in the bar.
    void done(std::size_t index, const std::string& path, const std::string& outcome, bool skipped);
    // Clears the bar and prints the summary line.
    void finish(const std::string& summary);

  private:
    void clearBar();
    void drawBar(std::size_t finished, const std::string& path);

    std::ostream& m_err;
    bool m_terminal;
    std::size_t m_total;
    bool m_barShown = false;
    std::string m_barPath;
    std::size_t m_finished = 0;
};

}  // namespace Kesto::Tool::Extract
