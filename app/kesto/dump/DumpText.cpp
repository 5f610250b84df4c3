// Text rendering of a dump. Every table is laid out with its columns as wide as their
// widest cell, two spaces apart, the last column unpadded.
#include "DumpText.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include <kesto/report/DumpNames.h>

namespace Kesto::Tool {
// The model and the names of the report, which this lays out.
using namespace Kesto::Report;

namespace {

// Collects rows of text cells and prints them in one go: row() stores the cells, and append()
// walks them once to measure and once to write. Rows have to be complete before append(), since a
// later cell could still widen a column. A row may hold fewer cells than there are headings but
// should not hold more, because the widths are looked up by cell index.
class Table {
  public:
    Table(std::initializer_list<std::string_view> headings)
        : m_headings(headings.begin(), headings.end()) {}
    // For headings put together at run time. Braces around string literals select the
    // initializer_list constructor above; a moved vector in parentheses selects this one.
    explicit Table(std::vector<std::string> headings) : m_headings(std::move(headings)) {}

    // Cuts the last cell of a line that would pass kTextColumns at the last `separator`
    // that leaves room for "...", for decoded flags beside their number.
    void fitLastColumn(char separator) { m_fitSeparator = separator; }

    // Cells are joined without separators and only their end offsets are kept. The rows {"ab", ""}
    // and {"c"} give the text "abc", cell ends 2, 2, 3 and row ends 2, 3. An empty cell is thus a
    // repeated end. Offsets stay valid when the text reallocates as it grows, which views into it
    // would not.
    void row(const std::vector<std::string>& cells) {
        for (const std::string& cell : cells) {
            m_text += cell;
            m_cellEnds.push_back(m_text.size());
        }
        m_rowEnds.push_back(m_cellEnds.size());
    }
    bool empty() const { return m_rowEnds.empty(); }

    // Prints the heading line even when there are no rows, so a caller that wants nothing for an
    // empty list has to return before this. The table itself is not changed; cutting the last
    // column affects the printed line alone.
    void append(TextOut& out, std::string_view indent) const {
        std::vector<std::size_t> widths(m_headings.size());
        for (std::size_t c = 0; c < m_headings.size(); ++c) widths[c] = m_headings[c].size();
        forEachRow([&](const std::vector<std::string_view>& cells) {
            // The bound on widths covers rows of differing length: a short row leaves the
            // remaining columns as they are.
            for (std::size_t c = 0; c < cells.size() && c < widths.size(); ++c) {
                widths[c] = std::max(widths[c], cells[c].size());
            }
        });
        std::vector<std::string_view> headings(m_headings.begin(), m_headings.end());
        appendLine(out, indent, headings, widths);
        // The columns before the last one, with their gaps.
        std::size_t before = indent.size();
        for (std::size_t c = 0; c + 1 < widths.size(); ++c) before += widths[c] + 2;
        // Both values are unsigned, so the comparison keeps the subtraction from wrapping to a
        // huge room when the earlier columns already fill the line.
        const std::size_t room = before < kTextColumns ? kTextColumns - before : 0;
        std::string fitted;
        forEachRow([&](std::vector<std::string_view>& cells) {
            // A row with fewer cells than headings ends in some other column, so its last cell is
            // not the one to cut.
            if (m_fitSeparator != 0 && cells.size() == widths.size() &&
                cells.back().size() > room) {
                // The separator itself is kept, so it may stand at room - 4 at the latest: with a
                // room of 20 it is found at index 16 or before, at most 17 characters stay, and
                // "..." brings the cell to 20. Below a room of 4 the subtraction would wrap, hence
                // the test.
                const std::size_t cut = room >= 4 ? cells.back().rfind(m_fitSeparator, room - 4)
                                                  : std::string_view::npos;
                // Without a separator in reach the cell is printed whole and the line runs past
                // the limit.
                if (cut != std::string_view::npos) {
                    fitted.assign(cells.back().substr(0, cut + 1)).append("...");
                    // The cell is a view, so the shortened text has to live in a string that
                    // outlasts the appendLine call below.
                    cells.back() = fitted;
                }
            }
            appendLine(out, indent, cells, widths);
        });
    }

  private:
    // The rows' cells lie one after another in one text: a table of a hundred thousand
    // rows (a relocation block, an import table filling the file) costs little more than
    // the text it prints, not a string object per cell.
    template <typename Visit>
    void forEachRow(Visit&& visit) const {
        // One vector is refilled for each row, so a visitor must not keep a reference to it. It
        // may replace cells in it, as append() does, because the next row starts from a cleared
        // vector.
        std::vector<std::string_view> cells;
        std::size_t cell = 0;
        std::size_t start = 0;
        for (const std::size_t rowEnd : m_rowEnds) {
            cells.clear();
            // The cell index and the text offset run on across rows: each row begins where the one
            // before it ended, so the whole table is read in a single pass.
            for (; cell < rowEnd; ++cell) {
                cells.emplace_back(m_text.data() + start, m_cellEnds[cell] - start);
                start = m_cellEnds[cell];
            }
            visit(cells);
        }
    }

    static void appendLine(TextOut& out, std::string_view indent,
                           const std::vector<std::string_view>& cells,
                           const std::vector<std::size_t>& widths) {
        // Trailing empty cells leave no trailing blanks behind.
        std::size_t last = cells.size();
        while (last > 0 && cells[last - 1].empty()) --last;
        out += indent;
        for (std::size_t c = 0; c < last; ++c) {
            out += cells[c];
            // The subtraction is unsigned and relies on no cell being wider than its column. That
            // holds because append() measured these same cells, and the one cell it replaces is
            // the last, which gets no padding.
            if (c + 1 < last) out.append(widths[c] - cells[c].size() + 2, ' ');
        }
        out += '\n';
    }

    std::vector<std::string> m_headings;
    // Zero means no cutting; fitLastColumn() turns it on.
    char m_fitSeparator = 0;
    std::string m_text;                   // every cell of every row
    std::vector<std::size_t> m_cellEnds;  // where each cell ends in m_text
    std::vector<std::size_t> m_rowEnds;   // where each row ends in m_cellEnds
};

// Display widths of names from the file in a column that is padded: a longer name is cut
// and ends in "...", so that one long name cannot widen every line of its table (the
// JSON has it in full).
constexpr std::size_t kNameCell = 32;
// With a width of 20, a name that is too long keeps at most 17 columns before the "...".
constexpr std::size_t kSectionNameCell = 20;

// `text` (printable's output) cut to `width` columns, "..." at the end when it is
// longer; an escape (\\ or \xNN) is kept whole or left out.
std::string fitted(std::string text, std::size_t width) {
    // Past this point the text is longer than the width while what is kept stays at least 3 below
    // it, so the loop stops before it can run off the end.
    if (text.size() <= width) return text;
    std::size_t end = 0;  // the end of what is kept
    for (;;) {
        // Steps over one unit at a time: 1 character, 2 for a doubled backslash, 4 for \xNN.
        // Looking at the character after a backslash relies on printable(), which writes no
        // backslash without something behind it. At width 20 with 15 columns kept, a following
        // \x0a would end at 19, and 19 + 3 exceeds 20, so it is dropped and the result is 18 wide.
        const std::size_t next = end + (text[end] != '\\' ? 1 : text[end + 1] == 'x' ? 4 : 2);
        if (next + 3 > width) break;
        end = next;
    }
    text.resize(end);
    return text + "...";
}

// The digits shown in hex follow from the field's size in bytes, so a small value in a wide field
// is still passed with its full width.
std::string value(const Field& field) {
    return field.decimal ? std::to_string(field.value) : hex(field.value, field.bytes);
}

// The leading blank and bracket matter to appendWrapped, which indents continuation lines by these
// two characters.
std::string parenthesised(std::string_view text) { return " (" + std::string(text) + ")"; }

// What a person reads beside the number: a name, flag names, a date.
std::string decoded(const Field& field, bool reproducible) {
    const auto v = static_cast<std::uint32_t>(field.value);
    switch (field.kind) {
        case FieldKind::Plain:
            return {};
        case FieldKind::Machine: {
            const std::string_view name = machineName(static_cast<std::uint16_t>(v));
            // An unlisted machine is pointed out in words, while an unlisted subsystem below just
            // shows its bare number.
            return parenthesised(name.empty() ? "unknown machine" : name);
        }
        case FieldKind::Subsystem: {
            const std::string_view name = subsystemName(static_cast<std::uint16_t>(v));
            return name.empty() ? std::string() : parenthesised(name);
        }
        case FieldKind::FileCharacteristics:
        case FieldKind::DllCharacteristics: {
            const auto names = field.kind == FieldKind::FileCharacteristics
                                   ? fileCharacteristicNames(static_cast<std::uint16_t>(v))
                                   : dllCharacteristicNames(static_cast<std::uint16_t>(v));
            return names.empty() ? std::string() : parenthesised(joinNames(names, ", "));
        }
        case FieldKind::Timestamp:
            return parenthesised(stampText(v, reproducible));
    }
    return {};
}

// `names` (" (A, B, C)") after text that ends at `column`: names that would pass
// kTextColumns go on the next lines, under the first one.
void appendWrapped(TextOut& out, std::string_view names, std::size_t column) {
    std::size_t at = column;
    while (!names.empty()) {
        const std::size_t comma = names.find(", ");
        const std::size_t end = comma == std::string_view::npos ? names.size() : comma + 1;
        // The second condition guarantees progress. The first name stays beside the number because
        // nothing has been written yet, and after a break the position equals column + 2, so the
        // same name cannot cause another break and loop for good.
        if (at + end > kTextColumns && at > column + 2) {
            out += '\n';
            // Two more than the column, to skip the " (" and line up with the first letter of the
            // first name.
            out.append(column + 2, ' ');
            at = column + 2;
            names.remove_prefix(1);  // the blank after the comma
            continue;
        }
        out += names.substr(0, end);
        at += end;
        names.remove_prefix(end);
    }
}

// One field a line, names in a column; the words of an array field share one line.
void appendFields(TextOut& out, const std::vector<Field>& fields, std::string_view indent,
                  bool reproducible = false) {
    std::size_t width = 0;
    for (const Field& field : fields) width = std::max(width, field.name.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& field = fields[i];
        out += indent;
        out += field.name;
        out.append(width - field.name.size() + 2, ' ');
        const std::string number = value(field);
        out += number;
        appendWrapped(out, decoded(field, reproducible), indent.size() + width + 2 + number.size());
        // Takes in the following words of the same array by moving the outer index forward. An
        // index of 0 marks the start of another array, so two arrays of the same name in a row
        // still get a line each. Words after the first are printed without decoding.
        while (field.arrayIndex >= 0 && i + 1 < fields.size() && fields[i + 1].name == field.name &&
               fields[i + 1].arrayIndex > 0) {
            out += ' ';
            out += value(fields[++i]);
        }
        out += '\n';
    }
}

// The singular is used for exactly 1, so an empty list reads "0 functions".
std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Names for the predefined resource type numbers. Numbers without a name, such as 13, 15 and 18,
// give an empty view, which withName turns into the bare number.
std::string_view resourceTypeName(std::uint32_t id) {
    switch (id) {
        case 1:
            return "CURSOR";
        case 2:
            return "BITMAP";
        case 3:
            return "ICON";
        case 4:
            return "MENU";
        case 5:
            return "DIALOG";
        case 6:
            return "STRING";
        case 7:
            return "FONTDIR";
        case 8:
            return "FONT";
        case 9:
            return "ACCELERATOR";
        case 10:
            return "RCDATA";
        case 11:
            return "MESSAGETABLE";
        case 12:
            return "GROUP_CURSOR";
        case 14:
            return "GROUP_ICON";
        case 16:
            return "VERSION";
        case 17:
            return "DLGINCLUDE";
        case 19:
            return "PLUGPLAY";
        case 20:
            return "VXD";
        case 21:
            return "ANICURSOR";
        case 22:
            return "ANIICON";
        case 23:
            return "HTML";
        case 24:
            return "MANIFEST";
        default:
            return {};
    }
}

// Covers types 0 to 4 and 10; the rest of the 4-bit range gives an empty view. In the PE format
// some of the numbers in between mean different things on different machines, and the machine is
// not passed in here.
std::string_view relocationTypeName(unsigned type) {
    switch (type) {
        case 0:
            return "ABSOLUTE";
        case 1:
            return "HIGH";
        case 2:
            return "LOW";
        case 3:
            return "HIGHLOW";
        case 4:
            return "HIGHADJ";
        case 10:
            return "DIR64";
        default:
            return {};
    }
}

// Takes 64 bits because it is given a Field's value directly. Numbers without a name, for example
// 10 and 17 to 19, give an empty view and are shown as plain numbers.
std::string_view debugTypeName(std::uint64_t type) {
    switch (type) {
        case 1:
            return "COFF";
        case 2:
            return "CODEVIEW";
        case 3:
            return "FPO";
        case 4:
            return "MISC";
        case 5:
            return "EXCEPTION";
        case 6:
            return "FIXUP";
        case 7:
            return "OMAP_TO_SRC";
        case 8:
            return "OMAP_FROM_SRC";
        case 9:
            return "BORLAND";
        case 11:
            return "CLSID";
        case 12:
            return "VC_FEATURE";
        case 13:
            return "POGO";
        case 14:
            return "ILTCG";
        case 15:
            return "MPX";
        case 16:
            return "REPRO";
        case 20:
            return "EX_DLLCHARACTERISTICS";
        default:
            return {};
    }
}

// Joins a number with a name from the lookups above, as in "10 (DIR64)". An empty name leaves the
// number alone, so callers need not test for unknown types.
std::string withName(std::string number, std::string_view name) {
    if (!name.empty()) number += " (" + std::string(name) + ")";
    return number;
}

// Unit and location are optional and left out when unset, so the bracket holds between one and
// three items. The class name comes first in it.
void appendError(TextOut& out, const ComponentError& error) {
    out += "  error: " + error.message + " (" + error.className;
    if (error.unit) out += ", unit " + std::to_string(*error.unit);
    if (error.location) out += ", location " + std::to_string(*error.location);
    out += ")\n";
}

// Section flags in the table, short enough for a line of 120 columns: the names without
// their group prefix ("CODE|EXECUTE|READ", "INIT_DATA|DISCARD|READ").
std::string sectionFlags(std::uint32_t characteristics) {
    std::vector<std::string> names = sectionCharacteristicNames(characteristics);
    for (std::string& name : names) {
        for (const std::string_view prefix : {"CNT_", "MEM_"}) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test. A name with the same letters further in is not touched.
            if (name.rfind(prefix, 0) == 0) name.erase(0, prefix.size());
        }
        // These comparisons expect the prefix to be gone already, so they have to follow the loop
        // above: CNT_INITIALIZED_DATA becomes INITIALIZED_DATA and then INIT_DATA.
        if (name == "INITIALIZED_DATA") name = "INIT_DATA";
        if (name == "UNINITIALIZED_DATA") name = "UNINIT_DATA";
        if (name == "DISCARDABLE") name = "DISCARD";
    }
    return joinNames(names, "|");
}

// The name a person knows the section by: the string table's long name for the "/4"
// that stands for it (the JSON has both).
std::string sectionName(const SectionRow& row) {
    return fitted(printable(row.longName ? *row.longName : row.name), kSectionNameCell);
}

std::string fixed3(double value) {
    char text[32];
    // snprintf cuts the output to the buffer and ends it with a zero, so even a huge value cannot
    // write past the 32 characters.
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

void appendSections(TextOut& out, const std::vector<SectionRow>& sections) {
    // The object-file fields are 0 in images; their columns appear only when some
    // section has them.
    bool objectFields = false;
    for (const SectionRow& s : sections) {
        const auto& h = s.header;
        // A single nonzero field in one section brings in all four columns for the whole table.
        // The same flag steers the headings and the cells below, which must agree or the later
        // cells would stand under the wrong heading.
        objectFields = objectFields || h.PointerToRelocations != 0 || h.PointerToLinenumbers != 0 ||
                       h.NumberOfRelocations != 0 || h.NumberOfLinenumbers != 0;
    }
    // Short headings keep a row within kTextColumns: VirtualSize, VirtualAddress,
    // SizeOfRawData, PointerToRawData.
    std::vector<std::string> headings = {"#",        "Name",    "VirtSize",
                                         "VirtAddr", "RawSize", "RawOffset"};
    if (objectFields) {
        headings.insert(headings.end(), {"PointerToRelocations", "PointerToLinenumbers",
                                         "NumberOfRelocations", "NumberOfLinenumbers"});
    }
    headings.emplace_back("Entropy");
    headings.emplace_back("Characteristics");
    Table table(std::move(headings));
    // The flags are joined with '|', so a row that is too wide loses whole flag names from its
    // end, as in "CODE|EXECUTE|...".
    table.fitLastColumn('|');
    // Lives outside the loop so that a row can reuse the text built for the row before it.
    std::string characteristics;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& h = sections[i].header;
        std::vector<std::string> cells = {std::to_string(i),       sectionName(sections[i]),
                                          hex(h.VirtualSize, 4),   hex(h.VirtualAddress, 4),
                                          hex(h.SizeOfRawData, 4), hex(h.PointerToRawData, 4)};
        if (objectFields) {
            cells.insert(
                cells.end(),
                {hex(h.PointerToRelocations, 4), hex(h.PointerToLinenumbers, 4),
                 std::to_string(h.NumberOfRelocations), std::to_string(h.NumberOfLinenumbers)});
        }
        // A section without an entropy value still gets an empty cell; leaving it out would move
        // the characteristics into the Entropy column.
        cells.push_back(sections[i].entropy ? fixed3(*sections[i].entropy) : "");
        // Sections mostly repeat their neighbour's flags; thousands of them often do.
        if (i == 0 || h.Characteristics != sections[i - 1].header.Characteristics) {
            const std::string flags = sectionFlags(h.Characteristics);
            characteristics = hex(h.Characteristics, 4) + (flags.empty() ? "" : " " + flags);
        }
        cells.push_back(characteristics);
        table.row(std::move(cells));
    }
    table.append(out, "  ");
}

// Prints one summary table with a row per module, then a block per module with its functions.
// Module names are cut in the summary, where they are padded, and given in full above each block.
void appendImports(TextOut& out, const std::vector<ImportedModuleRow>& modules,
                   unsigned thunkBytes) {
    if (modules.empty()) return;
    std::vector<std::string> headings = {"Module"};
    // The columns are taken from the first module, which the early return above guarantees to
    // exist. The other modules are expected to carry the same descriptor fields in the same order.
    for (const Field& field : modules.front().descriptor) headings.emplace_back(field.name);
    Table summary(std::move(headings));
    for (const ImportedModuleRow& module : modules) {
        std::vector<std::string> cells = {fitted(printable(module.name), kNameCell)};
        for (const Field& field : module.descriptor) cells.push_back(value(field));
        summary.row(std::move(cells));
    }
    summary.append(out, "  ");
    for (const ImportedModuleRow& module : modules) {
        out += "\n  " + printable(module.name) + " (" +
               plural(module.functions.size(), "function", "functions") + ")\n";
        if (module.functions.empty()) continue;
        Table table{"Thunk", "Hint", "Ordinal", "Name"};
        for (const ImportedFunctionRow& f : module.functions) {
            // A function is imported either by number or by name, so one of the two cells is
            // blank. The width of the thunk follows the image: 4 bytes for 32-bit, 8 for 64-bit.
            if (f.byOrdinal) {
                table.row({hex(f.thunk, thunkBytes), "", std::to_string(f.ordinal), ""});
            } else {
                table.row({hex(f.thunk, thunkBytes), hex(f.hint, 2), "", printable(f.name)});
            }
        }
        table.append(out, "    ");
    }
}

void appendExports(TextOut& out, const ExportsDump& exports, bool reproducible) {
    // The module's name string; the field Name below is its RVA.
    std::size_t width = 6;  // "Module"
    for (const Field& field : exports.fields) width = std::max(width, field.name.size());
    // Lines the name up with the fields below, which appendFields pads to width + 2. "Module"
    // takes 6 of those, leaving width - 4 blanks: for a longest field name of 21 letters, 17
    // blanks put the value at column 23 after the indent.
    out += "  Module" + std::string(width - 4, ' ') + printable(exports.name) + '\n';
    appendFields(out, exports.fields, "  ", reproducible);
    if (exports.functions.empty()) return;
    out += '\n';
    // Ordinal is what a loader looks the function up by: Base plus the table position.
    bool forwarders = false;
    // One forwarded function is enough to add the column. This has to be known before the rows are
    // built, because it also decides whether names are cut.
    for (const ExportedFunctionRow& f : exports.functions) forwarders = forwarders || f.forwarder;
    std::vector<std::string> headings = {"Index", "Ordinal", "RVA", "Name"};
    if (forwarders) headings.emplace_back("Forwarder");
    Table table(std::move(headings));
    for (const ExportedFunctionRow& f : exports.functions) {
        std::vector<std::string> cells = {
            std::to_string(f.ordinal),
            std::to_string(static_cast<std::uint64_t>(exports.base) + f.ordinal), hex(f.rva, 4),
            forwarders ? fitted(printable(f.name), kNameCell) : printable(f.name)};
        // Other rows simply end one cell earlier, which the table accepts.
        if (f.forwarder) cells.push_back(printable(*f.forwarder));
        table.row(std::move(cells));
    }
    table.append(out, "  ");
}

// Prints one level of the resource tree and calls itself for the entries below each one, two
// columns further in. A first pass builds the labels so that the width is known before a line is
// written. The recursion ends at entries that have no children, and levels past the third are
// labelled "Entry".
void appendResourceEntries(TextOut& out, const std::vector<ResourceEntryDump>& entries,
                           std::size_t depth) {
    static constexpr std::string_view kLevels[] = {"Type", "Name", "Language"};
    const std::string_view level = depth < 3 ? kLevels[depth] : "Entry";
    const std::string indent(2 * (depth + 1), ' ');
    std::vector<std::string> labels;
    labels.reserve(entries.size());
    std::size_t width = 0;
    for (const ResourceEntryDump& entry : entries) {
        std::string label = std::string(level) + " ";
        if (entry.named) {
            // In full on a line of its own; a data entry's is padded for the fields after it.
            const std::string name = printable(entry.name);
            label += "\"" + (entry.leaf ? fitted(name, kNameCell) : name) + "\"";
        } else {
            label += std::to_string(entry.id);
            // Numbers stand for resource types at the top level alone. Further down they are
            // resource or language numbers, so the type names would be misleading there.
            if (depth == 0) label = withName(label, resourceTypeName(entry.id));
        }
        // Directory labels are not measured because nothing follows them on their line, and a long
        // one would push the data columns out. For a data entry the width is then at least its own
        // label, which keeps the padding subtraction below from wrapping.
        if (entry.leaf) width = std::max(width, label.size());
        labels.push_back(std::move(label));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ResourceEntryDump& entry = entries[i];
        out += indent + labels[i];
        if (entry.leaf) {
            // The data entries of one table line up.
            out.append(width - labels[i].size() + 2, ' ');
            out += "OffsetToData " + hex(entry.offsetToData, 4) + "  Size " + hex(entry.size, 4) +
                   "  CodePage " + std::to_string(entry.codePage);
            // The digest on a line of its own keeps the deepest entries within 120 columns.
            out +=
                '\n' + indent + "  SHA-256 " + (entry.sha256 ? *entry.sha256 : "(data not read)");
        }
        out += '\n';
        appendResourceEntries(out, entry.entries, depth + 1);
    }
}

// The short form is one table with a row per block; the full form gives each block its own heading
// line and a table of its entries.
void appendRelocations(TextOut& out, const std::vector<RelocationBlockRow>& blocks, bool full) {
    if (!full) {
        Table table{"VirtualAddress", "SizeOfBlock", "Entries"};
        for (const RelocationBlockRow& b : blocks) {
            table.row({hex(b.virtualAddress, 4), hex(b.sizeOfBlock, 4),
                       std::to_string(b.entries.size())});
        }
        table.append(out, "  ");
        return;
    }
    for (const RelocationBlockRow& b : blocks) {
        out += "  VirtualAddress " + hex(b.virtualAddress, 4) + "  SizeOfBlock " +
               hex(b.sizeOfBlock, 4) + "  " + plural(b.entries.size(), "entry", "entries") + '\n';
        if (b.entries.empty()) continue;
        // An entry is the type in its top 4 bits and the offset in the page below them.
        Table table{"Entry", "Type", "Offset", "RVA"};
        for (const std::uint16_t e : b.entries) {
            // For an entry of 0xA123 the type is 0xA, shown as "10 (DIR64)", and the offset is
            // 0x123. In a block at 0x2000 that makes the RVA 0x2123.
            const unsigned type = e >> 12;
            const std::uint32_t offset = e & 0x0FFFu;
            table.row({hex(e, 2), withName(std::to_string(type), relocationTypeName(type)),
                       hex(offset, 2), hex(b.virtualAddress + offset, 4)});
        }
        table.append(out, "    ");
    }
}

// The first entry's fields supply the headings, so the others are expected to have the same fields
// in the same order. The early return also protects the front() call.
void appendDebug(TextOut& out, const std::vector<std::vector<Field>>& entries) {
    if (entries.empty()) return;
    // Short headings for the wide ones keep a row within kTextColumns.
    std::vector<std::string> headings;
    for (const Field& field : entries.front()) {
        const std::string_view name = field.name;
        headings.emplace_back(name == "MajorVersion"       ? "Major"
                              : name == "MinorVersion"     ? "Minor"
                              : name == "AddressOfRawData" ? "RawDataRVA"
                              : name == "PointerToRawData" ? "RawOffset"
                                                           : name);
    }
    Table table(std::move(headings));
    for (const auto& entry : entries) {
        std::vector<std::string> cells;
        for (const Field& field : entry) {
            // The type is written in decimal whatever the field's own format is, since its name is
            // looked up by that number.
            cells.push_back(field.name == "Type"
                                ? withName(std::to_string(field.value), debugTypeName(field.value))
                                : value(field));
        }
        table.row(std::move(cells));
    }
    table.append(out, "  ");
}

// The parts beyond the specified directories.

void appendDelayImports(TextOut& out, const std::vector<DelayImportRow>& modules,
                        unsigned thunkBytes) {
    for (const DelayImportRow& module : modules) {
        out += "  " + printable(module.name) + " (" +
               plural(module.functions.size(), "function", "functions") + ")\n";
        appendFields(out, module.descriptor, "    ");
        if (module.functions.empty()) continue;
        Table table{"Slot", "Thunk", "Hint", "Ordinal", "Name"};
        for (std::size_t i = 0; i < module.functions.size(); ++i) {
            const ImportedFunctionRow& f = module.functions[i];
            if (f.byOrdinal) {
                // Slots and functions are parallel lists read with one index, so the module needs
                // at least one slot per function. The slot is shown as 4 bytes even in a 64-bit
                // image, while the thunk follows the image's width.
                table.row({hex(module.slots[i], 4), hex(f.thunk, thunkBytes), "",
                           std::to_string(f.ordinal), ""});
            } else {
                table.row({hex(module.slots[i], 4), hex(f.thunk, thunkBytes), hex(f.hint, 2), "",
                           printable(f.name)});
            }
        }
        table.append(out, "    ");
    }
}

// The entry size selects the layout: 8 bytes adds a column for the form and renames the unwind
// column. The same three address fields are printed in both cases.
void appendExceptions(TextOut& out, const ExceptionsDump& table) {
    const bool arm = table.entrySize == 8;
    Table rows = arm ? Table{"#", "BeginAddress", "EndAddress", "UnwindData", "Form"}
                     : Table{"#", "BeginAddress", "EndAddress", "UnwindInfoAddress"};
    static constexpr std::string_view kForms[] = {"xdata", "packed", "packed", "reference"};
    for (std::size_t i = 0; i < table.functions.size(); ++i) {
        const Kesto::RuntimeFunction& f = table.functions[i];
        std::vector<std::string> cells = {std::to_string(i), hex(f.BeginAddress, 4),
                                          hex(f.EndAddress, 4), hex(f.UnwindInfoAddress, 4)};
        // The mask limits the index to 0 to 3, the four entries of the table. Values 1 and 2 are
        // both shown as "packed".
        if (arm) cells.emplace_back(kForms[f.flag & 3]);
        rows.row(std::move(cells));
    }
    rows.append(out, "  ");
}

// First a table of all entries, then a block for each one that has signer details. The offset is
// repeated in the block's heading to tie it to its row.
void appendCertificates(TextOut& out, const std::vector<CertificateRow>& rows) {
    Table table{"Offset", "Length", "Revision", "Type"};
    for (const CertificateRow& row : rows) {
        const std::string_view type = row.type == 1   ? " (X.509)"
                                      : row.type == 2 ? " (PKCS#7 signed data)"
                                                      : "";
        table.row({hex(row.offset, 4), std::to_string(row.length), hex(row.revision, 2),
                   hex(row.type, 2) + std::string(type)});
    }
    table.append(out, "  ");
    for (const CertificateRow& row : rows) {
        if (!row.signer) continue;
        const CertificateRow::Signer& s = *row.signer;
        out += "\n  Signer at " + hex(row.offset, 4) + '\n';
        out += "    Subject          " + printable(s.subject) + '\n';
        out += "    Issuer           " + printable(s.issuer) + '\n';
        out += "    Serial           " + printable(s.serial) + '\n';
        out += "    Digest algorithm " + printable(s.digestAlgorithm) + '\n';
        // The two digests are compared as text, so both have to be written in the same notation
        // and letter case. The computed one is printed only when they differ.
        out += "    Image digest     " + printable(s.imageDigestAlgorithm) + ' ' + s.imageDigest +
               (s.imageDigest == s.computedDigest ? " (matches the image)\n"
                                                  : " (the image's is " + s.computedDigest + ")\n");
    }
}

void appendRichHeader(TextOut& out, const RichHeaderDump& rich) {
    out += "  Offset    " + hex(rich.offset, 4) + '\n';
    out += "  Key       " + hex(rich.key, 4) + '\n';
    // In this header the key that masks the entries is also their checksum, so the stored key is
    // compared with the computed value.
    out += "  Checksum  " + hex(rich.checksum, 4) +
           (rich.key == rich.checksum ? " (matches)\n" : " (does not match the key)\n");
    Table table{"ProductId", "Build", "Count"};
    for (const Kesto::RichEntry& entry : rich.entries) {
        table.row(
            {hex(entry.productId, 2), std::to_string(entry.build), std::to_string(entry.count)});
    }
    table.append(out, "  ");
}

// The fixed part, the string tables and the translations are independent, and each is skipped when
// it is empty. The two version lines depend on the fixed fields being there.
void appendVersionInfo(TextOut& out, const VersionInfoDump& info) {
    if (!info.fixed.empty()) {
        out += "  FileVersion     " + info.fileVersion + "\n  ProductVersion  " +
               info.productVersion + '\n';
        appendFields(out, info.fixed, "  ");
    }
    for (const VersionInfoDump::StringTable& table : info.stringTables) {
        out += "\n  StringFileInfo " + printable(table.key) + '\n';
        Table strings{"Key", "Value"};
        // The names bound here hide the value() function inside the loop. Keys are padded and so
        // cut to 32 columns, while the value is the last column and stays whole.
        for (const auto& [key, value] : table.strings)
            strings.row({fitted(printable(key), kNameCell), printable(value)});
        strings.append(out, "    ");
    }
    if (!info.translations.empty()) {
        out += "\n  Translations";
        for (const std::uint32_t entry : info.translations) out += ' ' + hex(entry, 4);
        out += '\n';
    }
}

void appendCodeView(TextOut& out, const std::vector<CodeViewRow>& rows) {
    Table table{"Entry", "Signature", "GUID / signature", "Age", "PDB path"};
    for (const CodeViewRow& row : rows) {
        table.row({std::to_string(row.debugEntry), row.signature, row.guid, std::to_string(row.age),
                   printable(row.pdbPath)});
    }
    table.append(out, "  ");
}

// Counts data entries at every depth below the given list; directories add nothing themselves. An
// empty list gives 0, which ends the recursion.
std::size_t resourceLeaves(const std::vector<ResourceEntryDump>& entries) {
    std::size_t count = 0;
    for (const ResourceEntryDump& e : entries)
        count += (e.leaf ? 1 : 0) + resourceLeaves(e.entries);
    return count;
}

// The import address table of a PE32+ image holds 64-bit slots: two words each, low first.
std::size_t iatSlots(const std::vector<std::uint32_t>& words, int bits) {
    // Rounds up so that a lone last word counts as a slot: 5 words in a 64-bit image make 3, the
    // same number of rows appendIat prints.
    return bits == 64 ? (words.size() + 1) / 2 : words.size();
}

void appendIat(TextOut& out, const std::vector<std::uint32_t>& words, int bits) {
    Table table{"Index", "Value"};
    const std::size_t step = bits == 64 ? 2 : 1;
    for (std::size_t i = 0; i < words.size(); i += step) {
        if (step == 2 && i + 1 < words.size()) {
            table.row(
                {std::to_string(i / 2), hex(words[i] | (std::uint64_t{words[i + 1]} << 32), 8)});
        } else {
            // A table whose size is no whole number of slots ends in a lone word.
            table.row({std::to_string(i / step), hex(words[i], 4)});
        }
    }
    table.append(out, "  ");
}

// Sums in 64 bits, since the sizes of many entries together can pass 4 GiB. Sizes are added per
// entry, so data that two entries point to is counted twice.
std::uint64_t resourceBytes(const std::vector<ResourceEntryDump>& entries) {
    std::uint64_t bytes = 0;
    for (const ResourceEntryDump& e : entries) {
        bytes += (e.leaf ? e.size : 0) + resourceBytes(e.entries);
    }
    return bytes;
}

// One line per type: how many resources, data entries and bytes it holds.
void appendResourceSummary(TextOut& out, const std::vector<ResourceEntryDump>& types) {
    Table table{"Type", "Resources", "Data entries", "Bytes"};
    for (const ResourceEntryDump& type : types) {
        const std::string label =
            type.named ? "\"" + fitted(printable(type.name), kNameCell) + "\""
                       : withName(std::to_string(type.id), resourceTypeName(type.id));
        // The resources are the type's direct children, while the data entries are counted through
        // all levels below. One resource in three languages shows as 1 and 3.
        table.row({label, std::to_string(type.entries.size()),
                   std::to_string(resourceLeaves(type.entries)),
                   std::to_string(resourceBytes(type.entries))});
    }
    table.append(out, "  ");
    out += "  (the tree with each entry's SHA-256: --only resources)\n";
}

// The heading of a part, with a count where the part is a list.
std::string heading(const FileDump& dump, const PartName& name) {
    std::string title(name.title);
    switch (name.part) {
        case Part::Sections: {
            title += " (" + std::to_string(dump.sections.size());
            const auto declared =
                std::find_if(dump.fileHeader.begin(), dump.fileHeader.end(),
                             [](const Field& f) { return f.name == "NumberOfSections"; });
            // Shows both numbers when they disagree: 5 sections read with 6 declared gives "(5 of
            // 6)". Without headers that were read the declared number is not used.
            if (dump.headersRead && declared != dump.fileHeader.end() &&
                declared->value != dump.sections.size()) {
                title += " of " + std::to_string(declared->value);
            }
            return title + ")";
        }
        case Part::Imports:
            if (dump.imports)
                title += " (" + plural(dump.imports->size(), "module", "modules") + ")";
            return title;
        case Part::BoundImports:
            if (dump.boundImports) {
                title += " (" + plural(dump.boundImports->size(), "entry", "entries") + ")";
            }
            return title;
        case Part::Iat:
            if (dump.iat) {
                title += " (" + plural(iatSlots(*dump.iat, dump.bits), "entry", "entries") + ")";
            }
            return title;
        case Part::Resources:
            if (dump.resources) {
                title += " (" + plural(dump.resources->size(), "type", "types") + ", " +
                         plural(resourceLeaves(*dump.resources), "data entry", "data entries") +
                         ")";
            }
            return title;
        case Part::Relocations:
            if (dump.relocations) {
                std::size_t entries = 0;
                for (const auto& b : *dump.relocations) entries += b.entries.size();
                title += " (" + plural(dump.relocations->size(), "block", "blocks") + ", " +
                         plural(entries, "entry", "entries") + ")";
            }
            return title;
        case Part::Debug:
            if (dump.debug) title += " (" + plural(dump.debug->size(), "entry", "entries") + ")";
            return title;
        case Part::DelayImports:
            if (dump.delayImports) {
                title += " (" + plural(dump.delayImports->size(), "module", "modules") + ")";
            }
            return title;
        case Part::Exceptions:
            if (dump.exceptions) {
                title +=
                    " (" + plural(dump.exceptions->functions.size(), "function", "functions") + ")";
            }
            return title;
        default:
            return title;
    }
}

// Appends the body of a part that was read; false when the part is absent.
bool appendBody(TextOut& out, const FileDump& dump, Part part, const DumpOptions& options) {
    // The size of a thunk in bytes: 4 for 32 bits, 8 for 64.
    const unsigned word = static_cast<unsigned>(dump.bits / 8);
    switch (part) {
        case Part::Dos:
            appendFields(out, dump.dos, "  ");
            return true;
        case Part::FileHeader:
            appendFields(out, dump.fileHeader, "  ", dump.reproducible);
            return true;
        case Part::OptionalHeader:
            appendFields(out, dump.optionalHeader, "  ");
            return true;
        case Part::DataDirectories: {
            Table table{"#", "Name", "VirtualAddress", "Size"};
            for (std::size_t i = 0; i < dump.dataDirectories.size(); ++i) {
                table.row({std::to_string(i), std::string(directoryTitle(i)),
                           hex(dump.dataDirectories[i].VirtualAddress, 4),
                           hex(dump.dataDirectories[i].Size, 4)});
            }
            table.append(out, "  ");
            return true;
        }
        case Part::Sections:
            if (!dump.sections.empty()) appendSections(out, dump.sections);
            return true;
        case Part::Imports:
            if (!dump.imports) return false;
            appendImports(out, *dump.imports, word);
            return true;
        case Part::Exports:
            if (!dump.exports) return false;
            appendExports(out, *dump.exports, dump.reproducible);
            return true;
        case Part::BoundImports: {
            if (!dump.boundImports) return false;
            // The headings below come from the first row, so an empty list has to leave here.
            if (dump.boundImports->empty()) return true;
            std::vector<std::string> headings = {"ModuleName"};
            for (const Field& f : dump.boundImports->front().fields) headings.emplace_back(f.name);
            Table table(std::move(headings));
            for (const BoundImportRow& row : *dump.boundImports) {
                std::vector<std::string> cells = {fitted(printable(row.moduleName), kNameCell)};
                for (const Field& f : row.fields) cells.push_back(value(f));
                table.row(std::move(cells));
            }
            table.append(out, "  ");
            return true;
        }
        case Part::Iat:
            if (!dump.iat) return false;
            if (dump.iat->empty()) return true;
            // The short form replaces the entries with a hint, as the heading already gives their
            // number.
            if (!options.detailed(Part::Iat)) {
                out += "  (the entries: --only iat)\n";
                return true;
            }
            appendIat(out, *dump.iat, dump.bits);
            return true;
        case Part::Resources:
            if (!dump.resources) return false;
            if (options.detailed(Part::Resources)) {
                appendResourceEntries(out, *dump.resources, 0);
            } else {
                appendResourceSummary(out, *dump.resources);
            }
            return true;
        case Part::Relocations:
            if (!dump.relocations) return false;
            appendRelocations(out, *dump.relocations, options.fullRelocations);
            return true;
        case Part::Debug:
            if (!dump.debug) return false;
            appendDebug(out, *dump.debug);
            return true;
        case Part::Tls:
            if (!dump.tls) return false;
            appendFields(out, *dump.tls, "  ");
            return true;
        case Part::Clr:
            if (!dump.clr) return false;
            appendFields(out, *dump.clr, "  ");
            return true;
        case Part::DelayImports:
            if (!dump.delayImports) return false;
            appendDelayImports(out, *dump.delayImports, word);
            return true;
        case Part::LoadConfig:
            if (!dump.loadConfig) return false;
            appendFields(out, *dump.loadConfig, "  ");
            return true;
        case Part::Exceptions:
            if (!dump.exceptions) return false;
            appendExceptions(out, *dump.exceptions);
            return true;
        case Part::Certificates:
            if (!dump.certificates) return false;
            appendCertificates(out, *dump.certificates);
            return true;
        case Part::RichHeader:
            if (!dump.richHeader) return false;
            appendRichHeader(out, *dump.richHeader);
            return true;
        case Part::Checksum:
            if (!dump.checksum) return false;
            out += "  Stored    " + hex(dump.checksum->stored, 4) + "\n  Computed  " +
                   hex(dump.checksum->computed, 4) +
                   (dump.checksum->stored == dump.checksum->computed ? " (matches)\n"
                                                                     : " (does not match)\n");
            return true;
        case Part::VersionInfo:
            if (!dump.versionInfo) return false;
            appendVersionInfo(out, *dump.versionInfo);
            return true;
        case Part::Manifest: {
            if (!dump.manifest) return false;
            std::size_t start = 0;
            while (start < dump.manifest->size()) {
                std::size_t end = dump.manifest->find('\n', start);
                // The last line may lack a newline. Moving the start one past the end then goes
                // beyond the text and stops the loop, and a text that does end in a newline gets
                // no extra blank line.
                if (end == std::string::npos) end = dump.manifest->size();
                std::string line = dump.manifest->substr(start, end - start);
                // printable() would show the carriage return of a CRLF line end as \x0d on every
                // line, so it is taken off first.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                out += "  " + printable(line) + '\n';
                start = end + 1;
            }
            return true;
        }
        case Part::Overlay:
            if (!dump.overlay) return false;
            out += "  Offset  " + hex(dump.overlay->offset, 4) + "\n  Size    " +
                   std::to_string(dump.overlay->size) + '\n';
            return true;
        case Part::CodeView: {
            // A record that does not decode is reported here; the others are still shown.
            const ComponentError* error = dump.errorOf("codeview");
            if (error) appendError(out, *error);
            // An error already printed counts as output, so "none" does not follow it. The caller
            // prints errors just for lost parts and for the sections, which is why this one is
            // told here.
            if (!dump.codeView || dump.codeView->empty()) return error != nullptr;
            appendCodeView(out, *dump.codeView);
            return true;
        }
    }
    // No case falls through to this; it answers for a value outside the listed parts.
    return false;
}

}  // namespace

// Turns bytes from the file into plain ASCII, one column per character, which lets the tables
// measure cells by their size. A newline becomes \x0a and cannot break a row. The backslash is
// doubled so that escapes stay unambiguous: the four characters \x41 in a file come out as \\x41.
std::string printable(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Plain char may be signed. Without the cast a byte of 0x80 or above would be negative and
        // index outside the digit table.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && u != '\\') {
            text += c;
        } else if (u == '\\') {
            text += "\\\\";
        } else {
            text += "\\x";
            text += kDigits[u >> 4];
            text += kDigits[u & 0xF];
        }
    }
    return text;
}

// Writes the two header lines, then the wanted parts in the order partNames() gives. Each part has
// a heading, an error or a body or both, and a closing blank line.
void writeText(TextOut& out, const FileDump& dump, const DumpOptions& options) {
    out += "File: " + printable(dump.file) + '\n';
    out += dump.bits == 64 ? "Format: PE32+ (64-bit)\n\n" : "Format: PE32 (32-bit)\n\n";
    for (const PartName& name : partNames()) {
        if (!options.wants(name.part)) continue;
        out += heading(dump, name) + '\n';
        const ComponentError* error = dump.errorOf(componentOf(name.part));
        const bool lost = dump.lost(name.part);
        // A header error that left the headers read is told once, with the sections.
        if (error != nullptr && (lost || name.part == Part::Sections)) appendError(out, *error);
        // The order of the test matters: a lost part is not asked for a body, so its error is not
        // followed by "none".
        if (!lost && !appendBody(out, dump, name.part, options)) out += "  none\n";
        out += '\n';
    }
}

}  // namespace Kesto::Tool
