// Held lines and the printing turn.
#include "HeldOutput.h"

namespace quarvel {

void PrintTurn::waitFor(std::size_t input) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_current == input; });
}

void PrintTurn::advanceTo(std::size_t input) {
    {
        std::lock_guard lock(m_mutex);
        m_current = input;
    }
    m_changed.notify_all();
}

HeldOutput::HeldOutput(std::ostream& target, PrintTurn& turn, std::size_t input, std::size_t limit)
    : m_out(target), m_turn(turn), m_input(input), m_limit(limit) {}

HeldOutput::int_type HeldOutput::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char character = traits_type::to_char_type(c);
    return xsputn(&character, 1) == 1 ? c : traits_type::eof();
}

std::streamsize HeldOutput::xsputn(const char* s, std::streamsize count) {
    if (m_passing) {
        m_out.write(s, count);
        return m_out ? count : 0;
    }
    m_held.append(s, static_cast<std::size_t>(count));
    if (m_held.size() > m_limit) passOnFromNowOn();
    return count;
}

int HeldOutput::sync() {
    if (m_passing) m_out.flush();
    return m_out ? 0 : -1;
}

void HeldOutput::passOnFromNowOn() {
    m_turn.waitFor(m_input);
    printLines(m_out, m_held);
    m_held.clear();
    m_held.shrink_to_fit();
    m_passing = true;
}

void printLines(std::ostream& out, const std::string& lines) {
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        const std::size_t stop = end == std::string::npos ? lines.size() : end + 1;
        out.write(lines.data() + start, static_cast<std::streamsize>(stop - start));
        out.flush();
        start = stop;
    }
}

}  // namespace quarvel
