// The output of one input, prepared on a worker thread and put out in the walk's order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

#include "IconExtractor.h"

namespace Kesto::Quarvel {

// Whose turn it is to put out: the index of the run of inputs whose lines and files go
// out now. The thread that puts the runs out advances it; a worker that holds too much
// waits for its run's turn and puts out the rest itself.
class PrintTurn {
  public:
    void waitFor(std::size_t input);
    void advanceTo(std::size_t input);

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_current = 0;
};

// What the extraction of a run of inputs prints and writes, held in order (the lines,
// and each icon file with the bytes of its icon) until putOut() prints the lines and
// writes the files. So the worker that read the inputs needs neither standard output
// nor icons/, and every file is written in the walk's order, as one thread writes them:
// where two inputs' file names lead to one file, the later input's bytes stay.
//
// Past `limit` bytes held, it waits for the run's turn, puts out what it holds and
// then prints and writes straight away: memory stays bounded whatever the inputs make.
class HeldOutput : public IconOutput, private std::streambuf {
  public:
    HeldOutput(std::ostream& target, PrintTurn& turn, std::size_t run, std::size_t limit);
    ~HeldOutput() override;

    std::ostream& lines() override { return m_lines; }
    void writeIcon(std::uint32_t number, std::uint16_t id, const std::string& name,
                   const IconHeader& header, const FetchIcon& fetch) override;

    // Ends the output of one input: the next input's icon files are its own.
    void endInput();
    // Prints the lines and writes the files held, in the order they came. Call it on
    // the run's turn.
    void putOut();

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize count) override;
    int sync() override;

  private:
    // Lines, an icon file to write, or the end of an input.
    struct Step {
        enum class Kind { Lines, Icon, EndInput };
        Kind kind = Kind::Lines;
        std::string lines;
        std::uint32_t number = 0;
        std::uint16_t id = 0;
        std::string name;
        IconHeader header{};
        std::uint32_t icon = 0;  // key of the icon's bytes
    };

    void hold(std::size_t bytes);
    // The icon files of the input being put out, with their last header writes.
    void startFiles();

    std::ostream& m_target;
    PrintTurn& m_turn;
    std::size_t m_run;
    std::size_t m_limit;
    std::uint32_t m_inputsEnded = 0;
    std::size_t m_held = 0;  // bytes held
    bool m_direct = false;   // the held output is out: the rest goes out as it comes
    std::vector<Step> m_steps;
    // Icon bytes by input (counted in the run) and id, each fetched once.
    std::unordered_map<std::uint32_t, Kesto::ByteVector> m_icons;
    std::optional<IconFiles> m_files;
    std::ostream m_lines;
};

// Writes `lines` to `out` one line at a time, flushing at each line end, as the lines
// would have been written when they were made.
void printLines(std::ostream& out, const std::string& lines);

}  // namespace Kesto::Quarvel
