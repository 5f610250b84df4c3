// The output of one input, prepared on a worker thread and put out in the walk's order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

#include "IconExtractor.h"

namespace quarvel {

// Whose turn it is to put out: the index of the input whose lines and files go out now.
// The thread that puts the inputs out advances it; a worker that holds too much waits
// for its input's turn and puts out the rest itself.
class PrintTurn {
  public:
    void waitFor(std::size_t input);
    void advanceTo(std::size_t input);

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_current = 0;
};

// What the extraction of one input prints and writes, held in order (its lines, and
// each icon file with the bytes of its icon) until putOut() prints the lines and writes
// the files. So the worker that read the input needs neither standard output nor
// icons/, and every file is written in the walk's order, as one thread writes them:
// where two inputs' file names lead to one file, the later input's bytes stay.
//
// Past `limit` bytes held, it waits for the input's turn, puts out what it holds and
// then prints and writes straight away: memory stays bounded whatever the input makes.
class HeldOutput : public IconOutput, private std::streambuf {
  public:
    HeldOutput(std::ostream& target, PrintTurn& turn, std::size_t input, std::size_t limit);
    ~HeldOutput() override;

    std::ostream& lines() override { return m_lines; }
    void writeIcon(std::uint32_t number, std::uint16_t id, const std::string& name,
                   const IconHeader& header, const FetchIcon& fetch) override;

    // Prints the lines and writes the files held, in the order they came. Call it on
    // the input's turn.
    void putOut();

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize count) override;
    int sync() override;

  private:
    // A run of lines, or an icon file to write.
    struct Step {
        std::string lines;
        bool isIcon = false;
        std::uint32_t number = 0;
        std::uint16_t id = 0;
        std::string name;
        IconHeader header{};
    };

    void hold(std::size_t bytes);

    std::ostream& m_target;
    PrintTurn& m_turn;
    std::size_t m_input;
    std::size_t m_limit;
    std::size_t m_held = 0;  // bytes held
    bool m_direct = false;   // the held output is out: the rest goes out as it comes
    std::vector<Step> m_steps;
    std::unordered_map<std::uint16_t, Kesto::ByteVector> m_icons;  // by id, fetched once
    IconFiles m_files;
    std::ostream m_lines;
};

// Writes `lines` to `out` one line at a time, flushing at each line end, as the lines
// would have been written when they were made.
void printLines(std::ostream& out, const std::string& lines);

}  // namespace quarvel
