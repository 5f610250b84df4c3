// Progress lines and the terminal bar.
#include "ExtractProgress.h"

namespace Kesto::Tool::Extract {
namespace {

// The width counts only the cells between the brackets. The path limit is in bytes and includes
// the leading "..." of a shortened path.
constexpr std::size_t kBarWidth = 30;
constexpr std::size_t kBarPathLimit = 40;

}  // namespace

Progress::Progress(std::ostream& err, bool terminal, std::size_t total)
    : m_err(err), m_terminal(terminal), m_total(total) {}

void Progress::starting(std::size_t index, const std::string& path) {
    if (!m_terminal) return;
    m_finished = index;
    m_barPath = path;
    drawBar(index, path);
}

// The bar is erased first, as the line would otherwise follow it on the same row. It is then
// redrawn from the count and path that starting() and done() left behind.
void Progress::note(const std::string& line) {
    clearBar();
    m_err << line << '\n';
    if (m_terminal) drawBar(m_finished, m_barPath);
}

void Progress::done(std::size_t index, const std::string& path, const std::string& outcome,
                    bool skipped) {
    if (!m_terminal) {
        m_err << '[' << index + 1 << '/' << m_total << "] " << path << ": " << outcome << '\n';
        return;
    }
    // Stored before note() runs, which redraws from m_finished; a skipped input therefore counts
    // as finished too.
    m_finished = index + 1;
    if (skipped) {
        note(path + ": " + outcome);
    } else {
        drawBar(m_finished, path);
    }
}

void Progress::finish(const std::string& summary) {
    clearBar();
    m_err << summary << std::endl;
}

void Progress::clearBar() {
    if (!m_barShown) return;
    m_err << "\r\033[K";
    m_barShown = false;
}

void Progress::drawBar(std::size_t finished, const std::string& path) {
    // Integer division rounds down: 3 of 7 inputs fill 30 * 3 / 7 = 12 cells. With no inputs the
    // bar is full, which also avoids dividing by zero.
    const std::size_t filled = m_total == 0 ? kBarWidth : kBarWidth * finished / m_total;
    // The end of a long path says most: keep it.
    std::string shown = path;
    if (path.size() > kBarPathLimit) {
        shown = "...";
        shown.append(path, path.size() - (kBarPathLimit - 3), std::string::npos);
    }
    m_err << "\r\033[K[" << std::string(filled, '#') << std::string(kBarWidth - filled, '.') << "] "
          << finished << "/" << m_total << " " << shown << std::flush;
    m_barShown = true;
}

}  // namespace Kesto::Tool::Extract
