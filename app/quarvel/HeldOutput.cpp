// Held output and the turn to put it out.
#include "HeldOutput.h"

namespace Kesto::Quarvel {
namespace {

// What a held step costs beyond its bytes (the vector slot, the strings' own parts).
constexpr std::size_t kStepCost = sizeof(Kesto::ByteVector) + 2 * sizeof(std::string) + 64;

}  // namespace

// The test is for equality, so the turn must not move past a run that may still wait for it.
void PrintTurn::waitFor(std::size_t input) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_current == input; });
}

void PrintTurn::advanceTo(std::size_t input) {
    {
        std::lock_guard lock(m_mutex);
        m_current = input;
    }
    // Waiters want different runs; waking just one could wake the wrong one.
    m_changed.notify_all();
}

HeldOutput::HeldOutput(std::ostream& target, PrintTurn& turn, std::size_t run, std::size_t limit)
    : m_target(target),
      m_turn(turn),
      m_run(run),
      m_limit(limit),
      m_files(std::in_place),
      m_lines(static_cast<std::streambuf*>(this)) {}

HeldOutput::~HeldOutput() = default;

void HeldOutput::writeIcon(std::uint32_t number, std::uint16_t id, const std::string& name,
                           const IconHeader& header, const FetchIcon& fetch) {
    if (m_direct) {
        printWriteOutcome(m_target, number, name, m_files->write(id, name, header, fetch));
        return;
    }
    // Fetched where one thread fetches it first, so that an icon the input lacks throws
    // at the same place.
    const std::uint32_t key = (m_inputsEnded << 16) | id;
    std::size_t bytes = kStepCost + name.size();
    // The key joins input and id: id 5 after two ended inputs is 0x20005. A repeated id within an
    // input reuses the bytes, while the next input fetches its own.
    if (!m_icons.contains(key)) {
        Kesto::ByteVector icon;
        fetch(icon);
        bytes += icon.size();
        m_icons.emplace(key, std::move(icon));
    }
    m_steps.push_back(Step{Step::Kind::Icon, {}, number, id, name, header, key});
    // Called once the step is stored, because passing the limit puts out all steps at once, this
    // icon included.
    hold(bytes);
}

void HeldOutput::endInput() {
    if (m_direct) {
        startFiles();
    } else {
        Step end;
        end.kind = Step::Kind::EndInput;
        m_steps.push_back(std::move(end));
    }
    ++m_inputsEnded;
}

// A fresh IconFiles per input keeps ids of one input from being taken for files of the one before.
void HeldOutput::startFiles() {
    m_files.reset();
    m_files.emplace();
}

// Replays the steps against the real target. m_files survives the call: when hold() gets here in
// the middle of an input, the direct writes that follow still belong to that input's files.
void HeldOutput::putOut() {
    for (const Step& step : m_steps) {
        switch (step.kind) {
            case Step::Kind::Lines:
                printLines(m_target, step.lines);
                break;
            case Step::Kind::Icon: {
                const Kesto::ByteVector& icon = m_icons.at(step.icon);
                const bool opened = m_files->write(step.id, step.name, step.header,
                                                   [&](Kesto::ByteVector& bytes) { bytes = icon; });
                printWriteOutcome(m_target, step.number, step.name, opened);
                break;
            }
            case Step::Kind::EndInput:
                startFiles();
                break;
        }
    }
    m_steps.clear();
    m_steps.shrink_to_fit();
    m_icons.clear();
    m_held = 0;
}

// No buffer is ever set, so single characters arrive here and take the same path as longer text.
HeldOutput::int_type HeldOutput::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char character = traits_type::to_char_type(c);
    return xsputn(&character, 1) == 1 ? c : traits_type::eof();
}

std::streamsize HeldOutput::xsputn(const char* s, std::streamsize count) {
    if (m_direct) {
        m_target.write(s, count);
        return m_target ? count : 0;
    }
    // Adjacent text joins one step; an icon or input end between two texts starts a new one, which
    // keeps the order.
    if (m_steps.empty() || m_steps.back().kind != Step::Kind::Lines) m_steps.emplace_back();
    m_steps.back().lines.append(s, static_cast<std::size_t>(count));
    hold(static_cast<std::size_t>(count));
    return count;
}

// Held text ignores the flush, since printLines() flushes at each line end when it is put out.
int HeldOutput::sync() {
    if (m_direct) m_target.flush();
    return m_target ? 0 : -1;
}

// Exactly `m_limit` bytes may be held; one more triggers the switch. The wait must come first, as
// putOut() writes to the shared target, and m_direct is set last, so that later output follows
// what was held.
void HeldOutput::hold(std::size_t bytes) {
    m_held += bytes;
    if (m_held <= m_limit) return;
    m_turn.waitFor(m_run);
    putOut();
    m_direct = true;
}

void printLines(std::ostream& out, const std::string& lines) {
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        // A last piece without a newline is written too: "a\nb" goes out as "a\n", then "b".
        const std::size_t stop = end == std::string::npos ? lines.size() : end + 1;
        out.write(lines.data() + start, static_cast<std::streamsize>(stop - start));
        out.flush();
        start = stop;
    }
}

}  // namespace Kesto::Quarvel
