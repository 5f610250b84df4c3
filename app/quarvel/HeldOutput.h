// The lines of one input, prepared on a worker thread and printed in the walk's order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace quarvel {

// Whose turn it is to print: the index of the input whose lines go to standard output
// now. The printing thread advances it; a worker whose held lines grew too large waits
// for its turn and prints the rest itself.
class PrintTurn {
  public:
    void waitFor(std::size_t input);
    void advanceTo(std::size_t input);

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_current = 0;
};

// The stream buffer of one input's lines: holds them, up to `limit` bytes; past that,
// it waits for the input's turn, writes what it holds to `target` and then passes every
// line straight on, flushed at its end. So memory stays bounded however many lines a
// (crafted) input makes, and the lines reach `target` in the same order either way.
class HeldOutput : public std::streambuf {
  public:
    HeldOutput(std::ostream& target, PrintTurn& turn, std::size_t input, std::size_t limit);

    // The lines held, for the printing thread; empty once they have been passed on.
    std::string takeHeld() { return std::move(m_held); }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize count) override;
    int sync() override;

  private:
    void passOnFromNowOn();

    std::ostream& m_out;
    PrintTurn& m_turn;
    std::size_t m_input;
    std::size_t m_limit;
    bool m_passing = false;
    std::string m_held;
};

// Writes `lines` to `out` one line at a time, flushing at each line end, as the lines
// would have been written when they were made.
void printLines(std::ostream& out, const std::string& lines);

}  // namespace quarvel
