// The text form of a dump: headings and aligned tables with hexadecimal addresses, for
// a person at a terminal.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <kesto/report/DumpModel.h>

namespace Kesto::Tool {

// Where the text goes as it is made: it is handed to the sink in pieces of about 64 KiB,
// so that the text of a file is never held whole, whatever its size.
class TextOut {
  public:
    using Sink = std::function<void(std::string_view)>;
    explicit TextOut(Sink sink) : m_sink(std::move(sink)) {}

    TextOut& operator+=(std::string_view text) {
        m_text += text;
        handOnWhenFull();
        return *this;
    }
    TextOut& operator+=(char c) {
        m_text += c;
        handOnWhenFull();
        return *this;
    }
    void append(std::size_t count, char c) {
        m_text.append(count, c);
        handOnWhenFull();
    }
    // Hands on what is left; called once the text is complete.
    void flush() {
        if (!m_text.empty()) m_sink(m_text);
        m_text.clear();
    }

  private:
    void handOnWhenFull() {
        if (m_text.size() >= kPiece) flush();
    }
    static constexpr std::size_t kPiece = 64 * 1024;
    Sink m_sink;
    std::string m_text;
};

// The widest line of the text, in columns, but where a name from the file ends a line
// (an import's or export's name, a string's value, a PDB path, a manifest line) or is
// a line of its own: names in the other columns of a table are cut to a display width.
inline constexpr std::size_t kTextColumns = 120;

// Writes the dump of one file to `out`: the file's name and format, then each part that
// `options` asks for, each under its heading and followed by an empty line. The caller
// flushes `out`.
void writeText(TextOut& out, const Kesto::Report::FileDump& dump,
               const Kesto::Report::DumpOptions& options);

// Printable ASCII as it is; every other byte as \xNN, so that names read from a file
// cannot move the cursor or change the terminal's state.
std::string printable(const std::string& bytes);

}  // namespace Kesto::Tool
