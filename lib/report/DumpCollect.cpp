// Gathering a dump: each read runs under its own handler, so one damaged directory
// costs only its own part of the output.
#include <kesto/report/DumpCollect.h>

#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include <kesto/ErrorText.h>
#include <kesto/report/DumpNames.h>

#include "DumpErrors.h"
#include "Sha256.h"

#ifdef KESTO_WITH_SIGNATURES
#include <kesto/Authenticode.h>
#endif

namespace Kesto::Report {
namespace {

using Kesto::ResourceElement;
using Kesto::ResourceLeaf;
using Kesto::ResourceNode;

// Runs `read` and records what it throws under `component`.
template <typename Read>
void guarded(FileDump& dump, std::string_view component, Read&& read) {
    // Exceptions derived from std::exception end here, so the statement after a guarded call still
    // runs. std::bad_alloc derives from std::exception and has to be caught before it, or running
    // out of memory would be recorded as "StandardException". What `read` changed before it threw
    // stays changed, so the callers assign a finished result to the dump as their last step.
    try {
        std::forward<Read>(read)();
    } catch (const Kesto::Exceptions::KestoException& e) {
        // The fifth member, the message, stays empty here. collectDump fills it for each entry
        // once the visit is over, when the whole dump is there to draw on.
        dump.errors.push_back({std::string(component),
                               std::string(Kesto::exceptionClassName(e.getErrorCode())),
                               e.getUnitNumber(),
                               e.getLocationNumber(),
                               {},
                               e.getErrorCode()});
    } catch (const std::bad_alloc&) {
        dump.errors.push_back({std::string(component), "OutOfMemory", {}, {}, {}, {}});
    } catch (const std::exception&) {
        // The text of what() is dropped: just the component and the class name remain of a
        // standard exception, with no unit, location or error code.
        dump.errors.push_back({std::string(component), "StandardException", {}, {}, {}, {}});
    }
}

// The rows follow the order of the header in the file, and the third initialiser is the field's
// width in bytes. The widths can be checked by adding them up: 14 words, 4 reserved words, 2 words
// and 10 reserved words make 28 + 8 + 4 + 20 = 60, which is 0x3C, the offset of e_lfanew.
std::vector<Field> dosFields(const Kesto::DosHeader& dos) {
    std::vector<Field> fields = {
        {"e_magic", dos.getMagic(), 2},
        {"e_cblp", dos.getCblp(), 2},
        {"e_cp", dos.getCp(), 2},
        {"e_crlc", dos.getCrlc(), 2},
        {"e_cparhdr", dos.getCparhdr(), 2},
        {"e_minalloc", dos.getMinalloc(), 2},
        {"e_maxalloc", dos.getMaxalloc(), 2},
        {"e_ss", dos.getSs(), 2},
        {"e_sp", dos.getSp(), 2},
        {"e_csum", dos.getCsum(), 2},
        {"e_ip", dos.getIp(), 2},
        {"e_cs", dos.getCs(), 2},
        {"e_lfarlc", dos.getLfarlc(), 2},
        {"e_ovno", dos.getOvno(), 2},
    };
    // The four words share one name, and the last initialiser tells them apart as elements 0 to 3.
    // Rows that are no array element pass -1 there when they have to spell it out to reach the
    // field kind behind it.
    for (std::uint32_t i = 0; i < 4; ++i) {
        fields.push_back({"e_res", dos.getRes(i), 2, false, {}, static_cast<int>(i)});
    }
    fields.push_back({"e_oemid", dos.getOemid(), 2});
    fields.push_back({"e_oeminfo", dos.getOeminfo(), 2});
    for (std::uint32_t i = 0; i < 10; ++i) {
        fields.push_back({"e_res2", dos.getRes2(i), 2, false, {}, static_cast<int>(i)});
    }
    fields.push_back({"e_lfanew", dos.getLfanew(), 4});
    return fields;
}

// `bits` just picks the header type; the rows and widths are the same for both, 20 bytes in all.
// The initialisers are positional (name, value, width, decimal, key, index, kind), so a row that
// sets a kind has to fill in the three before it with false or true, {} and -1.
template <int bits>
std::vector<Field> fileHeaderFields(const Kesto::PeHeaderT<bits>& h) {
    return {
        {"Machine", h.getMachine(), 2, false, {}, -1, FieldKind::Machine},
        {"NumberOfSections", h.getNumberOfSections(), 2, true},
        {"TimeDateStamp", h.getTimeDateStamp(), 4, false, {}, -1, FieldKind::Timestamp},
        {"PointerToSymbolTable", h.getPointerToSymbolTable(), 4},
        {"NumberOfSymbols", h.getNumberOfSymbols(), 4, true},
        {"SizeOfOptionalHeader", h.getSizeOfOptionalHeader(), 2},
        {"Characteristics",
         h.getCharacteristics(),
         2,
         false,
         {},
         -1,
         FieldKind::FileCharacteristics},
    };
}

// The rows of the two optional header formats differ in BaseOfData and in the fields of width `w`.
// With those the widths add up to 96 bytes for PE32 and 112 for PE32+, up to the data directories,
// which collect takes separately.
template <int bits>
std::vector<Field> optionalHeaderFields(const typename Kesto::PeFileT<bits>::Header& h) {
    // The width of the address-sized fields: 32 / 8 = 4 bytes in PE32, 64 / 8 = 8 bytes in PE32+.
    constexpr std::uint8_t w = bits / 8;
    std::vector<Field> fields = {
        {"Magic", h.getMagic(), 2},
        {"MajorLinkerVersion", h.getMajorLinkerVersion(), 1, true},
        {"MinorLinkerVersion", h.getMinorLinkerVersion(), 1, true},
        {"SizeOfCode", h.getSizeOfCode(), 4},
        {"SizeOfInitializedData", h.getSizeOfInitializedData(), 4},
        {"SizeOfUninitializedData", h.getSizeOfUninitializedData(), 4},
        {"AddressOfEntryPoint", h.getAddressOfEntryPoint(), 4},
        {"BaseOfCode", h.getBaseOfCode(), 4},
    };
    // PE32+ has no BaseOfData; its ImageBase takes up that space. Both formats therefore reach
    // SectionAlignment at offset 32: 24 + 4 + 4 in PE32, 24 + 8 in PE32+. With `if constexpr` the
    // call is dropped for 64 bits, so that header type needs no such getter.
    if constexpr (bits == 32) fields.push_back({"BaseOfData", h.getBaseOfData(), 4});
    // Kept as a second list because BaseOfData has to land between BaseOfCode and ImageBase for
    // the rows to stay in file order.
    const std::vector<Field> rest = {
        {"ImageBase", h.getImageBase(), w},
        {"SectionAlignment", h.getSectionAlignment(), 4},
        {"FileAlignment", h.getFileAlignment(), 4},
        {"MajorOperatingSystemVersion", h.getMajorOperatingSystemVersion(), 2, true},
        {"MinorOperatingSystemVersion", h.getMinorOperatingSystemVersion(), 2, true},
        {"MajorImageVersion", h.getMajorImageVersion(), 2, true},
        {"MinorImageVersion", h.getMinorImageVersion(), 2, true},
        {"MajorSubsystemVersion", h.getMajorSubsystemVersion(), 2, true},
        {"MinorSubsystemVersion", h.getMinorSubsystemVersion(), 2, true},
        {"Win32VersionValue", h.getWin32VersionValue(), 4},
        {"SizeOfImage", h.getSizeOfImage(), 4},
        {"SizeOfHeaders", h.getSizeOfHeaders(), 4},
        {"CheckSum", h.getCheckSum(), 4},
        {"Subsystem", h.getSubsystem(), 2, true, {}, -1, FieldKind::Subsystem},
        {"DllCharacteristics",
         h.getDllCharacteristics(),
         2,
         false,
         {},
         -1,
         FieldKind::DllCharacteristics},
        {"SizeOfStackReserve", h.getSizeOfStackReserve(), w},
        {"SizeOfStackCommit", h.getSizeOfStackCommit(), w},
        {"SizeOfHeapReserve", h.getSizeOfHeapReserve(), w},
        {"SizeOfHeapCommit", h.getSizeOfHeapCommit(), w},
        {"LoaderFlags", h.getLoaderFlags(), 4},
        {"NumberOfRvaAndSizes", h.getNumberOfRvaAndSizes(), 4, true},
    };
    fields.insert(fields.end(), rest.begin(), rest.end());
    return fields;
}

// Turns one entry and what hangs below it into a value that no longer refers to the reader's tree.
// The function calls itself for each child of a node and stops at a leaf, at a node without
// children or at an entry without an element.
ResourceEntryDump resourceEntryOf(const Kesto::ResourceEntry& entry) {
    ResourceEntryDump out;
    out.named = entry.hasName();
    out.id = entry.getName();
    out.name = entry.getNameText();
    const ResourceElement* element = entry.getElement();
    // An entry without an element still shows its id or name. It is then neither marked as a leaf
    // nor given children.
    if (element == nullptr) return out;
    if (element->isLeaf()) {
        // The cast is unchecked, so isLeaf() must have been asked first. The cast to ResourceNode
        // further down rests on the same answer being false.
        const auto& leaf = static_cast<const ResourceLeaf&>(*element);
        out.leaf = true;
        out.offsetToData = leaf.getOffsetToData();
        out.size = leaf.getSize();
        out.codePage = leaf.getCodePage();
        // The sizes are compared, rather than the view tested for being empty, because a leaf of
        // Size 0 has an empty view too. That leaf gets the digest of empty data, while a leaf of
        // Size 100 with an empty view gets no digest.
        const std::span<const std::uint8_t> data = leaf.viewData();
        // The reader holds either all Size bytes or none; none is not the empty data.
        if (data.size() == leaf.getSize()) out.sha256 = sha256Hex(data.data(), data.size());
        return out;
    }
    const auto& node = static_cast<const ResourceNode&>(*element);
    out.entries.reserve(node.getNumberOfChildren());
    for (std::uint32_t i = 0; i < node.getNumberOfChildren(); ++i) {
        out.entries.push_back(resourceEntryOf(node.getEntry(i)));
    }
    return out;
}

std::vector<ResourceEntryDump> resourcesOf(const Kesto::ResourceDirectory& directory) {
    // The root is dereferenced without a test, so this may be called only after
    // readResourceDirectory has returned true. The root itself gets no row: its children, the
    // resource types, form the top level of the dump.
    const ResourceNode& root = *directory.getRoot();
    std::vector<ResourceEntryDump> types;
    types.reserve(root.getNumberOfChildren());
    for (std::uint32_t i = 0; i < root.getNumberOfChildren(); ++i) {
        types.push_back(resourceEntryOf(root.getEntry(i)));
    }
    return types;
}

// One entry of an import or delay-load name table as the dump shows it.
template <int bits>
ImportedFunctionRow functionRow(const Kesto::ImportedFunction<bits>& f) {
    // An import is identified either by ordinal or by hint and name, and the other half keeps its
    // default. A reader of the row has to look at byOrdinal first, since a default ordinal or an
    // empty name is no value from the file.
    ImportedFunctionRow function;
    function.thunk = f.thunk;
    function.byOrdinal = f.isByOrdinal();
    if (function.byOrdinal) {
        function.ordinal = f.getOrdinal();
    } else {
        function.hint = f.hint;
        function.name = f.name;
    }
    return function;
}

// Builds one row per module, in the order of the descriptors. Each row joins the raw descriptor
// with the functions of one of its two tables, and gives each function the address of its slot in
// the address table.
template <int bits>
std::vector<ImportedModuleRow> importsOf(const Kesto::ImportDirectory<bits>& directory) {
    std::vector<ImportedModuleRow> modules;
    modules.reserve(directory.getModules().size());
    for (const Kesto::ImportedModule<bits>& module : directory.getModules()) {
        const Kesto::ImportDescriptor& d = module.descriptor;
        ImportedModuleRow row;
        row.name = module.name;
        // "Name" is the module name's RVA; the JSON keeps "name" for the name itself.
        row.descriptor = {{"OriginalFirstThunk", d.OriginalFirstThunk, 4},
                          {"TimeDateStamp", d.TimeDateStamp, 4},
                          {"ForwarderChain", d.ForwarderChain, 4},
                          {"Name", d.Name, 4, false, "name_rva"},
                          {"FirstThunk", d.FirstThunk, 4}};
        // The library sets hints and names in the lookup table when there is one, and
        // in the address table otherwise.
        const auto& table = d.OriginalFirstThunk != 0 ? module.lookupTable : module.addressTable;
        // Whichever table was picked, its index also counts the slots of the address table, since
        // the two run in parallel. That is why iatRva can be worked out from FirstThunk even when
        // the names come from the lookup table.
        row.functions.reserve(table.size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            ImportedFunctionRow function = functionRow<bits>(table[i]);
            // Slot i of the address table; an RVA past 32 bits has no slot.
            const std::uint64_t slot = std::uint64_t{d.FirstThunk} + i * (bits / 8);
            // With FirstThunk 0x2000, function 3 has slot 0x200C in a 32-bit image and 0x2018 in a
            // 64-bit one. The sum is formed in 64 bits so that it cannot wrap: 0xFFFFFFFC plus 4
            // gives 0x100000000, which fails the test and leaves iatRva unset instead of pointing
            // at 0. A FirstThunk of 0 means there is no address table to point into.
            if (d.FirstThunk != 0 && slot <= 0xFFFF'FFFFu) {
                function.iatRva = static_cast<std::uint32_t>(slot);
            }
            row.functions.push_back(std::move(function));
        }
        modules.push_back(std::move(row));
    }
    return modules;
}

// Gives the directory's own fields as they stand, then one row per function. Base appears twice:
// as a plain value of the dump and as one of the raw fields.
ExportsDump exportsOf(const Kesto::ExportDirectory& e) {
    ExportsDump out;
    out.name = e.getNameString();
    out.base = e.getBase();
    out.fields = {{"Characteristics", e.getCharacteristics(), 4},
                  {"TimeDateStamp", e.getTimeDateStamp(), 4, false, {}, -1, FieldKind::Timestamp},
                  {"MajorVersion", e.getMajorVersion(), 2, true},
                  {"MinorVersion", e.getMinorVersion(), 2, true},
                  {"Name", e.getName(), 4, false, "name_rva"},
                  {"Base", e.getBase(), 4, true},
                  {"NumberOfFunctions", e.getNumberOfFunctions(), 4, true},
                  {"NumberOfNames", e.getNumberOfNames(), 4, true},
                  {"AddressOfFunctions", e.getAddressOfFunctions(), 4},
                  {"AddressOfNames", e.getAddressOfNames(), 4},
                  {"AddressOfNameOrdinals", e.getAddressOfNameOrdinals(), 4}};
    // The rows follow the count that the directory calculates, not the NumberOfFunctions field
    // listed above, so the field can be compared with what was listed.
    const std::uint32_t count = e.calcNumberOfFunctions();
    out.functions.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Row i must stay function i, with no row left out or moved: addForwarders later finds its
        // row by that index and fills the last member, which is empty until then.
        out.functions.push_back(
            {e.getFunctionOrdinal(i), e.getAddressOfFunction(i), e.getFunctionName(i), {}});
    }
    return out;
}

// One row per module, with the module's name resolved beside the raw OffsetModuleName it came
// with. The three raw fields take 4 + 2 + 2 = 8 bytes.
std::vector<BoundImportRow> boundImportsOf(const Kesto::BoundImportDirectory& b) {
    std::vector<BoundImportRow> rows;
    rows.reserve(b.calcNumberOfModules());
    for (std::uint32_t i = 0; i < b.calcNumberOfModules(); ++i) {
        rows.push_back(
            {b.getModuleName(i),
             {{"TimeDateStamp", b.getTimeDateStamp(i), 4},
              {"OffsetModuleName", b.getOffsetModuleName(i), 2},
              {"NumberOfModuleForwarderRefs", b.getNumberOfModuleForwarderRefs(i), 2, true}}});
    }
    return rows;
}

std::vector<std::uint32_t> iatOf(const Kesto::IatDirectory& iat) {
    std::vector<std::uint32_t> addresses;
    addresses.reserve(iat.calcNumberOfAddresses());
    for (std::uint32_t i = 0; i < iat.calcNumberOfAddresses(); ++i) {
        addresses.push_back(iat.getAddress(i));
    }
    return addresses;
}

// Copies the two levels of the relocation table, blocks and then the entries of each. The virtual
// address stays with the block, and the entries are stored as getEntry returns them, so a consumer
// needs the block to place an entry.
std::vector<RelocationBlockRow> relocationsOf(const Kesto::RelocationDirectory& directory) {
    std::vector<RelocationBlockRow> blocks;
    blocks.reserve(directory.getNumberOfBlocks());
    for (std::uint32_t b = 0; b < directory.getNumberOfBlocks(); ++b) {
        // The size shown is the one getSizeOfBlock gives; the number of entries is asked for
        // separately and not worked out from it here.
        RelocationBlockRow row{
            directory.getBlockVirtualAddress(b), directory.getSizeOfBlock(b), {}};
        row.entries.reserve(directory.getNumberOfEntries(b));
        for (std::uint32_t e = 0; e < directory.getNumberOfEntries(b); ++e) {
            row.entries.push_back(directory.getEntry(b, e));
        }
        blocks.push_back(std::move(row));
    }
    return blocks;
}

// The outer index is the entry's index in the directory, with no entry skipped. Each CodeView row
// carries the same index, so the two parts of the dump can be matched.
std::vector<std::vector<Field>> debugOf(const Kesto::DebugDirectory& d) {
    std::vector<std::vector<Field>> entries;
    entries.reserve(d.getNumberOfDebugEntries());
    for (std::uint32_t i = 0; i < d.getNumberOfDebugEntries(); ++i) {
        entries.push_back({
            {"Characteristics", d.getCharacteristics(i), 4},
            {"TimeDateStamp", d.getTimeDateStamp(i), 4, false, {}, -1, FieldKind::Timestamp},
            {"MajorVersion", d.getMajorVersion(i), 2, true},
            {"MinorVersion", d.getMinorVersion(i), 2, true},
            {"Type", d.getType(i), 4, true},
            {"SizeOfData", d.getSizeOfData(i), 4},
            {"AddressOfRawData", d.getAddressOfRawData(i), 4},
            {"PointerToRawData", d.getPointerToRawData(i), 4},
        });
    }
    return entries;
}

// Four of the fields are address-sized and two have 4 bytes in both formats, which makes 4 * 4 + 8
// = 24 bytes for 32 bits and 4 * 8 + 8 = 40 for 64.
template <int bits>
std::vector<Field> tlsOf(const Kesto::TlsDirectory<bits>& t) {
    constexpr std::uint8_t w = bits / 8;
    return {
        {"StartAddressOfRawData", t.getStartAddressOfRawData(), w},
        {"EndAddressOfRawData", t.getEndAddressOfRawData(), w},
        {"AddressOfIndex", t.getAddressOfIndex(), w},
        {"AddressOfCallBacks", t.getAddressOfCallBacks(), w},
        {"SizeOfZeroFill", t.getSizeOfZeroFill(), 4},
        {"Characteristics", t.getCharacteristics(), 4},
    };
}

// The location pairs are flat: MetaData.VirtualAddress is meta_data_rva, its Size
// meta_data_size.
std::vector<Field> clrOf(const Kesto::ClrHeaderDirectory& c) {
    // The pairs carry an explicit key because their display names contain a dot; fields with a
    // plain name leave the key empty. The widths add up to the 72 bytes of the CLR header.
    return {
        {"cb", c.getCb(), 4},
        {"MajorRuntimeVersion", c.getMajorRuntimeVersion(), 2, true},
        {"MinorRuntimeVersion", c.getMinorRuntimeVersion(), 2, true},
        {"MetaData.VirtualAddress", c.getMetaDataRva(), 4, false, "meta_data_rva"},
        {"MetaData.Size", c.getMetaDataSize(), 4, false, "meta_data_size"},
        {"Flags", c.getFlags(), 4},
        {"EntryPointToken", c.getEntryPointToken(), 4},
        {"Resources.VirtualAddress", c.getResourcesRva(), 4, false, "resources_rva"},
        {"Resources.Size", c.getResourcesSize(), 4, false, "resources_size"},
        {"StrongNameSignature.VirtualAddress", c.getStrongNameSignatureRva(), 4, false,
         "strong_name_signature_rva"},
        {"StrongNameSignature.Size", c.getStrongNameSignatureSize(), 4, false,
         "strong_name_signature_size"},
        {"CodeManagerTable.VirtualAddress", c.getCodeManagerTableRva(), 4, false,
         "code_manager_table_rva"},
        {"CodeManagerTable.Size", c.getCodeManagerTableSize(), 4, false, "code_manager_table_size"},
        {"VTableFixups.VirtualAddress", c.getVTableFixupsRva(), 4, false, "vtable_fixups_rva"},
        {"VTableFixups.Size", c.getVTableFixupsSize(), 4, false, "vtable_fixups_size"},
        {"ExportAddressTableJumps.VirtualAddress", c.getExportAddressTableJumpsRva(), 4, false,
         "export_address_table_jumps_rva"},
        {"ExportAddressTableJumps.Size", c.getExportAddressTableJumpsSize(), 4, false,
         "export_address_table_jumps_size"},
        {"ManagedNativeHeader.VirtualAddress", c.getManagedNativeHeaderRva(), 4, false,
         "managed_native_header_rva"},
        {"ManagedNativeHeader.Size", c.getManagedNativeHeaderSize(), 4, false,
         "managed_native_header_size"},
    };
}

// Debug type 16: the image was built reproducibly and its time stamps hold a hash.
constexpr std::uint32_t kDebugTypeRepro = 16;

// One matching entry is enough, wherever it stands, and its data is not looked at. The directory
// has to be read before the call, which the callers check first.
bool hasReproEntry(const Kesto::DebugDirectory& d) {
    for (std::uint32_t i = 0; i < d.getNumberOfDebugEntries(); ++i) {
        if (d.getType(i) == kDebugTypeRepro) return true;
    }
    return false;
}

// After the PE header's read: whether its file and optional headers hold the file's
// values. A section table that runs past the end of the file still leaves them read;
// the section headers that fit are then taken, so that the rest of the image can be
// dumped as far as it goes.
template <int bits>
bool readAsFarAsItGoes(Kesto::PeFileT<bits>& file, FileDump& dump) {
    // The name must be the one collect gives to guarded for the PE header's read, because the
    // recorded error is how this function learns how that read ended. No error under that name
    // means a full read.
    const ComponentError* error = dump.errorOf("pe_header");
    if (error == nullptr) return true;
    using Header = typename Kesto::PeFileT<bits>::Header;
    // Just one failure is forgiven: the section table running past the end, which is found after
    // the two headers have been taken. After another error the header object does not hold the
    // file's values, and headersRead becomes false.
    if (error->unit != Kesto::Units::PeHeader ||
        error->location != Header::kLocationSectionTablePastEnd) {
        return false;
    }
    // This second attempt adds sections to the header object but leaves the recorded error in the
    // dump, so the output still says that the table was cut short.
    try {
        const std::uint32_t lfanew = file.getDosHeader().getLfanew();
        // An input given as bytes is read again from those bytes, and one given by path through
        // its file name. Both ways need e_lfanew from the DOS header to find the table.
        if (file.hasImage()) {
            file.getPeHeader().readSectionsThatFit(file.getImage().view(), lfanew);
        } else {
            file.getPeHeader().readSectionsThatFit(file.getFileName(), lfanew);
        }
    } catch (const std::exception&) {
        // The headers were read a moment ago; a file that changed since keeps no sections.
    }
    // True even when the second attempt failed, since the answer is about the headers and not
    // about the sections.
    return true;
}

// The parts beyond the specified directories.

template <int bits>
std::vector<DelayImportRow> delayImportsOf(const Kesto::DelayImportDirectory<bits>& directory) {
    // Works like importsOf, but with the fields of the delay-load descriptor. Those names end in
    // RVA, so most rows bring their own key to have the words split as wanted.
    std::vector<DelayImportRow> rows;
    rows.reserve(directory.getModules().size());
    for (const Kesto::DelayImportedModule<bits>& module : directory.getModules()) {
        const Kesto::DelayImportDescriptor& d = module.descriptor;
        DelayImportRow row;
        row.name = module.name;
        row.descriptor = {
            {"Attributes", d.Attributes, 4},
            {"DllNameRVA", d.DllNameRVA, 4, false, "dll_name_rva"},
            {"ModuleHandleRVA", d.ModuleHandleRVA, 4, false, "module_handle_rva"},
            {"ImportAddressTableRVA", d.ImportAddressTableRVA, 4, false,
             "import_address_table_rva"},
            {"ImportNameTableRVA", d.ImportNameTableRVA, 4, false, "import_name_table_rva"},
            {"BoundImportAddressTableRVA", d.BoundImportAddressTableRVA, 4, false,
             "bound_import_address_table_rva"},
            {"UnloadInformationTableRVA", d.UnloadInformationTableRVA, 4, false,
             "unload_information_table_rva"},
            {"TimeDateStamp", d.TimeDateStamp, 4}};
        // `functions` and `slots` are parallel: slots[i] is the address of the slot of
        // functions[i]. Both are appended in the same pass, and a change that skips a function has
        // to skip its slot too.
        for (std::uint32_t i = 0; i < module.functions.size(); ++i) {
            row.functions.push_back(functionRow<bits>(module.functions[i]));
            row.slots.push_back(module.getSlotAddress(i));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The fields the record holds, in file order; the code integrity parts get keys of one
// word each.
template <int bits>
std::vector<Field> loadConfigOf(const Kesto::LoadConfigDirectory<bits>& config) {
    // The record has grown over time and states its own size, so the layout is walked and not a
    // fixed list of getters. The layout supplies name, width and order; the value is asked for
    // field by field.
    std::vector<Field> fields;
    for (const Kesto::LoadConfigFieldLayout& where : config.layout()) {
        const std::optional<std::uint64_t> value = config.get(where.field);
        // A field the record is too short for has no value and gets no row. That keeps it apart
        // from a field that is present and holds 0.
        if (!value) continue;
        Field field{where.name, *value, where.size};
        using F = Kesto::LoadConfigField;
        // Counts and version numbers are marked as decimal. Fields that are not named here keep
        // the defaults: not decimal, and no key of their own.
        switch (where.field) {
            case F::MajorVersion:
            case F::MinorVersion:
            case F::SEHandlerCount:
            case F::GuardCFFunctionCount:
            case F::GuardAddressTakenIatEntryCount:
            case F::GuardLongJumpTargetCount:
            case F::GuardEHContinuationCount:
                field.decimal = true;
                break;
            case F::CodeIntegrityFlags:
                field.key = "code_integrity_flags";
                break;
            case F::CodeIntegrityCatalog:
                field.key = "code_integrity_catalog";
                break;
            case F::CodeIntegrityCatalogOffset:
                field.key = "code_integrity_catalog_offset";
                break;
            case F::CodeIntegrityReserved:
                field.key = "code_integrity_reserved";
                break;
            default:
                break;
        }
        fields.push_back(field);
    }
    return fields;
}

// Each record; with the signature part, the signer of each PKCS#7 record and the image
// digest computed with the algorithm its signature names. A record that does not decode
// is reported under "signatures" and shown without a signer.
std::vector<CertificateRow> certificatesOf(FileDump& dump, const Kesto::ByteView image,
                                           const Kesto::CertificateTable& table) {
    // Runs inside the guarded read named "certificates", and opens a guard of its own for each
    // signature. A signature that fails is therefore dealt with here, and the loop goes on with
    // the next record.
    std::vector<CertificateRow> rows;
    for (const Kesto::WinCertificate& c : table.getCertificates()) {
        // The payload's size is listed beside dwLength because the two differ: dwLength also
        // counts the 8 bytes of the record's header. The signer stays empty for a record of
        // another type.
        CertificateRow row{c.offset,
                           c.dwLength,
                           c.wRevision,
                           c.wCertificateType,
                           static_cast<std::uint32_t>(c.bCertificate.size()),
                           {}};
#ifdef KESTO_WITH_SIGNATURES
        if (c.wCertificateType == Kesto::WinCertificate::kTypePkcsSignedData) {
            guarded(dump, "signatures", [&] {
                // Decoding and digest are both done before the row is touched, because the Signer
                // is built completely and then assigned. If either throws, the row has no signer
                // at all, not half of one.
                const Kesto::AuthenticodeSigner s = Kesto::decodeAuthenticode(c.bCertificate);
                // The last two members are the digest the signature states and the one computed
                // from the image. They are stored side by side for comparison; no verdict is drawn
                // here.
                row.signer = CertificateRow::Signer{
                    s.subject,
                    s.issuer,
                    s.serial,
                    s.digestAlgorithm,
                    s.imageDigestAlgorithm,
                    hexDigits(s.imageDigest),
                    hexDigits(Kesto::computeAuthenticodeDigest(image, s.imageDigestAlgorithm))};
            });
        }
#else
        (void)dump;
        (void)image;
#endif
        rows.push_back(std::move(row));
    }
    return rows;
}

// Always gives eight digits, filled from the right. The test `i-- > 0` compares before it
// decrements, so i runs from 7 down to 0 without wrapping. For 0x1A2B the digits B, 2, A and 1 go
// to places 7 to 4 and zeros fill the rest: "00001A2B".
std::string hexWord(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(8, '0');
    for (std::size_t i = 8; i-- > 0; value >>= 4) text[i] = kDigits[value & 0xF];
    return text;
}

// One row for each CodeView entry of the debug directory whose record decodes; the
// others are reported under "codeview" and leave their row out.
std::vector<CodeViewRow> codeViewOf(FileDump& dump, const Kesto::DebugDirectory& debug) {
    // The debug directory must have been read already. The result can be shorter than the
    // directory, so each row stores its entry's index instead of relying on its position.
    std::vector<CodeViewRow> rows;
    for (std::uint32_t i = 0; i < debug.getNumberOfDebugEntries(); ++i) {
        if (debug.getType(i) != Kesto::CodeViewInfo::kDebugTypeCodeView) continue;
        // Each record has its own guard, so a bad one does not end the loop. The row is added as
        // the last step, after the parse, which is why a failed record leaves nothing behind.
        guarded(dump, "codeview", [&] {
            Kesto::CodeViewInfo info;
            info.parse(debug.getData(i));
            // The two record formats identify the PDB differently: RSDS by a GUID, NB10 by a
            // 32-bit signature, shown as eight hex digits. Both end up in the same member, and the
            // format name in front of it says which one it is.
            const bool rsds = info.getSignature() == Kesto::CodeViewInfo::kRsds;
            rows.push_back({i, rsds ? "RSDS" : "NB10",
                            rsds ? info.guidText() : hexWord(info.getNb10Signature()),
                            info.getAge(), info.getPdbPath()});
        });
    }
    return rows;
}

// "a.b.c.d" of a version's two 32-bit halves.
std::string versionText(std::uint32_t most, std::uint32_t least) {
    // Each half holds two 16-bit numbers, the more significant one on top. 0x000A0000 and
    // 0x4A610001 give 10, 0, 19041 and 1, so the text is "10.0.19041.1".
    return std::to_string(most >> 16) + "." + std::to_string(most & 0xFFFF) + "." +
           std::to_string(least >> 16) + "." + std::to_string(least & 0xFFFF);
}

VersionInfoDump versionInfoOf(const Kesto::VersionInfo& info) {
    VersionInfoDump out;
    // The fixed part is optional. Without it both version texts and the raw fields stay empty,
    // while the string tables and translations below are still taken.
    if (const std::optional<Kesto::FixedFileInfo> f = info.fixedFileInfo()) {
        out.fileVersion = versionText(f->dwFileVersionMS, f->dwFileVersionLS);
        out.productVersion = versionText(f->dwProductVersionMS, f->dwProductVersionLS);
        // The keys are spelled out to leave off the "dw" prefix. These are the 13 fields of 4
        // bytes each, 52 bytes in all, and the version halves stay available in raw form beside
        // the texts made from them.
        out.fixed = {{"dwSignature", f->dwSignature, 4, false, "signature"},
                     {"dwStrucVersion", f->dwStrucVersion, 4, false, "struc_version"},
                     {"dwFileVersionMS", f->dwFileVersionMS, 4, false, "file_version_ms"},
                     {"dwFileVersionLS", f->dwFileVersionLS, 4, false, "file_version_ls"},
                     {"dwProductVersionMS", f->dwProductVersionMS, 4, false, "product_version_ms"},
                     {"dwProductVersionLS", f->dwProductVersionLS, 4, false, "product_version_ls"},
                     {"dwFileFlagsMask", f->dwFileFlagsMask, 4, false, "file_flags_mask"},
                     {"dwFileFlags", f->dwFileFlags, 4, false, "file_flags"},
                     {"dwFileOS", f->dwFileOS, 4, false, "file_os"},
                     {"dwFileType", f->dwFileType, 4, false, "file_type"},
                     {"dwFileSubtype", f->dwFileSubtype, 4, false, "file_subtype"},
                     {"dwFileDateMS", f->dwFileDateMS, 4, false, "file_date_ms"},
                     {"dwFileDateLS", f->dwFileDateLS, 4, false, "file_date_ls"}};
    }
    for (const Kesto::VersionStringTable& table : info.stringTables()) {
        // Keys and values are UTF-16 in the resource and UTF-8 in the dump, so table names, string
        // names and string values are all converted here.
        VersionInfoDump::StringTable row{Kesto::utf16ToUtf8(table.key), {}};
        for (const auto& [key, value] : table.strings) {
            row.strings.emplace_back(Kesto::utf16ToUtf8(key), Kesto::utf16ToUtf8(value));
        }
        out.stringTables.push_back(std::move(row));
    }
    out.translations = info.translations();
    return out;
}

// Fills a FileDump through the visitor: PeFile::visit calls the overload for the image's width,
// and both overloads go on to the same template. The object keeps references to the dump and the
// options, so both must outlive it; collectDump holds it just for one visit.
class Collector : public Kesto::PeFileVisitor {
  public:
    Collector(FileDump& dump, const DumpOptions& options) : m_dump(dump), m_options(options) {}

    void callPeFile32(Kesto::PeFile32& file) override { collect(file); }
    void callPeFile64(Kesto::PeFile64& file) override { collect(file); }

  private:
    // The order matters. The DOS header locates the PE header, the PE header supplies the
    // directories and sections, and collectFormatParts comes last because it builds on results
    // stored here. Only the two header reads are unconditional; the parts after them depend on the
    // options.
    template <int bits>
    void collect(Kesto::PeFileT<bits>& file) {
        FileDump& dump = m_dump;
        dump.bits = bits;
        guarded(dump, "dos", [&] { file.readDosHeader(); });
        // Outside the guard, so the rows are there even after a failed read. They then show what
        // the header object holds, and the error under "dos" tells the two cases apart.
        dump.dos = dosFields(file.getDosHeader());
        // The PE header is read even when the DOS header was not: it then looks at
        // offset 0 and reports its own error.
        guarded(dump, "pe_header", [&] { file.readPeHeader(); });
        const auto& header = file.getPeHeader();
        // Has to come before the sections are copied, because it may add the sections that fit to
        // the header object. It also has to follow the PE header's read directly, whose recorded
        // error it looks up.
        dump.headersRead = readAsFarAsItGoes(file, dump);
        dump.fileHeader = fileHeaderFields<bits>(header);
        dump.optionalHeader = optionalHeaderFields<bits>(header);
        // The loop covers the fixed number of slots and not NumberOfRvaAndSizes, which the
        // optional header rows show as stated in the file.
        for (std::uint32_t i = 0; i < Kesto::kNumberOfDataDirectories; ++i) {
            dump.dataDirectories[i] = header.getDataDirectory(i);
        }
        // Rows keep the order of the section headers, and later steps rely on it to place the
        // entropy by index. The last two members, long name and entropy, are empty until
        // collectFormatParts fills them.
        dump.sections.reserve(header.getSectionCount());
        for (std::uint16_t i = 0; i < header.getSectionCount(); ++i) {
            dump.sections.push_back({header.getSectionName(i), header.getSectionHeader(i), {}, {}});
        }

        // The pattern of the directory parts: a part that is not wanted, or whose read returns
        // false, stays empty without an error; a read or conversion that throws leaves it empty
        // with an error. The assignment comes after the conversion, so a list broken off halfway
        // does not reach the dump.
        if (m_options.wants(Part::Imports)) {
            guarded(dump, "imports", [&] {
                if (file.readImportDirectory()) {
                    dump.imports = importsOf<bits>(file.getImportDirectory());
                }
            });
        }
        if (m_options.wants(Part::Exports)) {
            guarded(dump, "exports", [&] {
                if (file.readExportDirectory()) dump.exports = exportsOf(file.getExportDirectory());
            });
            // A separate step with its own guard, so that exports already collected survive a
            // failure in the forwarders. It writes into the export rows and is skipped when there
            // are none.
            if (dump.exports) addForwarders(file);
        }
        if (m_options.wants(Part::BoundImports)) {
            guarded(dump, "bound_imports", [&] {
                if (file.readBoundImportDirectory()) {
                    dump.boundImports = boundImportsOf(file.getBoundImportDirectory());
                }
            });
        }
        if (m_options.wants(Part::Iat)) {
            guarded(dump, "iat", [&] {
                if (file.readIatDirectory()) dump.iat = iatOf(file.getIatDirectory());
            });
        }
        if (m_options.wants(Part::Resources)) {
            guarded(dump, "resources", [&] {
                if (file.readResourceDirectory()) {
                    dump.resources = resourcesOf(file.getResourceDirectory());
                }
            });
        }
        if (m_options.wants(Part::Relocations)) {
            guarded(dump, "relocations", [&] {
                if (file.readRelocationDirectory()) {
                    dump.relocations = relocationsOf(file.getRelocationDirectory());
                }
            });
        }
        if (m_options.wants(Part::Debug)) {
            guarded(dump, "debug", [&] {
                if (file.readDebugDirectory()) dump.debug = debugOf(file.getDebugDirectory());
            });
            // A filled dump.debug stands for a successful read. It has to be tested first, so that
            // the directory is not examined after a failed one.
            dump.reproducible = dump.debug && hasReproEntry(file.getDebugDirectory());
        } else if ((m_options.wants(Part::FileHeader) || m_options.wants(Part::Exports)) &&
                   !m_options.wants(Part::CodeView)) {
            // Only the debug directory says whether the time stamps are times: read it
            // for that alone, and keep quiet about it when it does not read.
            try {
                // This branch is left out when the CodeView part is wanted, because
                // collectFormatParts then reads the debug directory itself, reports its errors and
                // sets the same flag.
                dump.reproducible =
                    file.readDebugDirectory() && hasReproEntry(file.getDebugDirectory());
            } catch (const std::exception&) {
                // When it is not known whether the stamps are hashes, they count as not
                // reproducible.
                dump.reproducible = false;
            }
        }
        if (m_options.wants(Part::Tls)) {
            guarded(dump, "tls", [&] {
                if (file.readTlsDirectory()) dump.tls = tlsOf<bits>(file.getTlsDirectory());
            });
        }
        if (m_options.wants(Part::Clr)) {
            guarded(dump, "clr", [&] {
                if (file.readClrHeaderDirectory()) dump.clr = clrOf(file.getClrHeaderDirectory());
            });
        }
        // Last on purpose: it looks at dump.sections, dump.resources and dump.debug to decide what
        // is there already and what still has to be read.
        collectFormatParts(file);
    }

    template <int bits>
    void addForwarders(Kesto::PeFileT<bits>& file) {
        // The index of a forwarder counts functions in the same order as exportsOf, so it
        // addresses the row directly. Targets written before a failure stay in their rows.
        guarded(m_dump, "export_forwarders", [&] {
            for (const Kesto::ExportForwarder& forwarder : Kesto::readExportForwarders<bits>(
                     file.getImage().view(), file.getExportDirectory(), file.getPeHeader())) {
                m_dump.exports->functions[forwarder.index].forwarder = forwarder.target;
            }
        });
    }

    // The version information and the manifest, from the resource tree (read here when
    // the resources are not part of the dump; its error then stays "resources").
    template <int bits>
    void collectResourceTexts(Kesto::PeFileT<bits>& file) {
        FileDump& dump = m_dump;
        // Filled resources mean that the tree was read for its own part and can be used again. If
        // that part was wanted and failed, this is false and the tree is not read a second time,
        // which would record the same error twice.
        bool read = dump.resources.has_value();
        if (!m_options.wants(Part::Resources)) {
            // `read` is false at this point, since the part was not collected, and it stays false
            // if the call throws.
            guarded(dump, "resources", [&] { read = file.readResourceDirectory(); });
        }
        if (!read) return;
        const Kesto::ResourceDirectory& tree = file.getResourceDirectory();
        if (m_options.wants(Part::VersionInfo)) {
            guarded(dump, "version_info", [&] {
                // Looks up the names below the version type first, because a version resource need
                // not have one fixed name. The first name is used and further ones are ignored;
                // having none is not an error and leaves versionInfo empty.
                const Kesto::ResourceName type = Kesto::ResourceName::fromId(Kesto::kRtVersion);
                const std::vector<Kesto::ResourceName> names = Kesto::resourceNames(tree, type);
                if (names.empty()) return;
                const Kesto::ResourceLeaf* leaf = Kesto::findResource(tree, type, names.front());
                if (leaf == nullptr) return;
                dump.versionInfo = versionInfoOf(Kesto::VersionInfo::parse(leaf->viewData()));
            });
        }
        if (m_options.wants(Part::Manifest)) {
            // Guarded apart from the version information, so a damaged version resource does not
            // cost the manifest.
            guarded(dump, "manifest", [&] { dump.manifest = Kesto::getManifest(tree); });
        }
    }

    // Long section names and entropy, and the parts beyond the specified directories.
    template <int bits>
    void collectFormatParts(Kesto::PeFileT<bits>& file) {
        FileDump& dump = m_dump;
        const auto& header = file.getPeHeader();
        // Without section rows there is nothing to attach an entropy or a long name to, so both
        // steps are skipped even when the part is wanted.
        const bool entropy = m_options.wants(Part::Sections) && !dump.sections.empty();
        const bool checksum = m_options.wants(Part::Checksum);
        // The entropy, the checksum and the overlay from one read of the file's bytes.
        // When the file cannot be opened again, each part reports that as its own read
        // of the file would.
        std::optional<Kesto::WholeFileFigures> whole;
        // The bytes are gone through once for up to three parts. The two flags say which costly
        // figures to compute; when just the overlay is wanted, both are false.
        if (entropy || checksum || m_options.wants(Part::Overlay)) {
            try {
                whole = file.hasImage() ? Kesto::readWholeFileFigures<bits>(
                                              file.getImage().view(), header, {entropy, checksum})
                                        : Kesto::readWholeFileFigures<bits>(
                                              file.getFileName(), header, {entropy, checksum});
            } catch (const std::exception&) {
            }
        }
        if (entropy) {
            guarded(dump, "coff_string_table", [&] {
                // An image without a COFF string table is no error: the rows keep the short names
                // and no long one. Resolving a name may throw as well, in which case the rows
                // before it keep their result.
                if (!file.readCoffStringTable()) return;
                for (SectionRow& row : dump.sections) {
                    row.longName = file.getCoffStringTable().resolveSectionName(row.name);
                }
            });
            guarded(dump, "section_entropy", [&] {
                // If the shared read failed, the figures are computed again here. The failure then
                // occurs inside this guard and is recorded as "section_entropy" instead of being
                // lost in the empty handler above.
                const std::vector<double> values =
                    whole ? whole->sectionEntropy
                          : Kesto::computeSectionEntropy<bits>(file.getFileName(), header);
                // Bounded by both lists, so a difference in length leaves the remaining rows
                // without an entropy.
                for (std::size_t i = 0; i < values.size() && i < dump.sections.size(); ++i) {
                    dump.sections[i].entropy = values[i];
                }
            });
        }
        if (m_options.wants(Part::DelayImports)) {
            guarded(dump, "delay_imports", [&] {
                if (file.readDelayImportDirectory()) {
                    dump.delayImports = delayImportsOf<bits>(file.getDelayImportDirectory());
                }
            });
        }
        if (m_options.wants(Part::LoadConfig)) {
            guarded(dump, "load_config", [&] {
                if (file.readLoadConfigDirectory()) {
                    dump.loadConfig = loadConfigOf<bits>(file.getLoadConfigDirectory());
                }
            });
        }
        if (m_options.wants(Part::Exceptions)) {
            guarded(dump, "exceptions", [&] {
                if (file.readExceptionDirectory()) {
                    const auto& table = file.getExceptionDirectory();
                    // The size of an entry goes into the dump with the functions because it
                    // depends on the machine: on x64, for example, an entry takes 12 bytes.
                    dump.exceptions =
                        ExceptionsDump{table.entrySize(table.getMachine()), table.getFunctions()};
                }
            });
        }
        if (m_options.wants(Part::Certificates)) {
            guarded(dump, "certificates", [&] {
                if (file.readCertificateTable()) {
                    // certificatesOf also gets the dump, because it records faulty signatures
                    // itself. Those go under "signatures", while a table that does not read goes
                    // under "certificates".
                    dump.certificates =
                        certificatesOf(dump, file.getImage().view(), file.getCertificateTable());
                }
            });
        }
        if (m_options.wants(Part::RichHeader)) {
            guarded(dump, "rich_header", [&] {
                // An image without a Rich header leaves the part empty and adds no error. When
                // there is one, the stored key and the checksum computed from the contents are
                // both kept, so that they can be compared.
                if (!file.readRichHeader()) return;
                const Kesto::RichHeader& rich = file.getRichHeader();
                dump.richHeader = RichHeaderDump{rich.getOffset(), rich.getKey(),
                                                 rich.getComputedChecksum(), rich.getEntries()};
            });
        }
        if (checksum) {
            guarded(dump, "checksum", [&] {
                // Thrown to be caught by the guard around it, which turns it into an error entry
                // for "checksum". The text is not kept, as guarded drops what().
                if (!whole) throw std::runtime_error("the file could not be read");
                // The inner optional can be dereferenced because the shared read was asked for the
                // checksum under the same flag. The pair holds the value from the header first,
                // then the computed one.
                dump.checksum = ChecksumDump{header.getCheckSum(), *whole->checksum};
            });
        }
        if (m_options.wants(Part::VersionInfo) || m_options.wants(Part::Manifest)) {
            collectResourceTexts(file);
        }
        if (m_options.wants(Part::Overlay)) {
            guarded(dump, "overlay", [&] {
                // As with the entropy, the fallback repeats the work so that its failure is
                // recorded, here under "overlay".
                dump.overlay =
                    whole ? whole->overlay : Kesto::findOverlay<bits>(file.getFileName(), header);
            });
        }
        if (m_options.wants(Part::CodeView)) {
            // The records are the debug entries' data: a debug directory that does not read
            // is reported once, under "debug".
            bool debugRead = dump.debug.has_value();
            // Reads the directory just when the debug part has not tried to. A failed attempt
            // there leaves debugRead false, and both lines below are skipped.
            if (!m_options.wants(Part::Debug)) {
                guarded(dump, "debug", [&] { debugRead = file.readDebugDirectory(); });
            }
            if (debugRead) dump.codeView = codeViewOf(dump, file.getDebugDirectory());
            // Sets the flag for a dump with CodeView but without the debug part, which collect
            // left open. When both parts are wanted, this gives the same answer again.
            if (debugRead) dump.reproducible = hasReproEntry(file.getDebugDirectory());
        }
    }

    // Both members are references: the results go straight into the caller's dump, and nothing has
    // to be copied out after the visit.
    FileDump& m_dump;
    const DumpOptions& m_options;
};

}  // namespace

namespace {

// The message is set at once here, unlike in guarded, because these errors do not pass through the
// loop in collectDump. Without `e` the unit, location and error code stay empty, as for a missing
// file, where nothing was thrown.
ComponentError inputError(std::string className, std::string message,
                          const Kesto::Exceptions::KestoException* e = nullptr) {
    ComponentError error{"input", std::move(className), {}, {}, std::move(message), {}};
    if (e != nullptr) {
        error.unit = e->getUnitNumber();
        error.location = e->getLocationNumber();
        error.errorCode = e->getErrorCode();
    }
    return error;
}

// Why the input of `file` is no image that can be dumped, found by reading its headers
// as the dump would.
ComponentError whyNoImage(Kesto::PeFile32& file) {
    // A PeFile32 is enough for this, whatever the width: the DOS header, the signature, the file
    // header and the Magic lie in the same places in both formats. Errors other than
    // KestoException are passed on to the caller.
    try {
        file.readDosHeader();
        file.readPeHeader();
    } catch (const Kesto::Exceptions::KestoException& e) {
        const std::string className(Kesto::exceptionClassName(e.getErrorCode()));
        const std::string lfanew = hex(file.getDosHeader().getLfanew(), 4);
        const bool mz = file.getDosHeader().getMagic() == Kesto::kDosMagic;
        // The tests go from the earliest failure to the latest, and each message relies on the
        // ones before having been ruled out. A file that could not be opened comes first, as its
        // header values would mean nothing.
        if (e.getErrorCode() == Kesto::Exceptions::kCannotOpenFile) {
            return inputError(className, "cannot be opened", &e);
        }
        if (e.getUnitNumber() == Kesto::Units::DosHeader) {
            return inputError(className, "not a PE image: shorter than a DOS header", &e);
        }
        // Asked before e_lfanew is mentioned: in a text file, for example, the bytes at that place
        // are just text, and a message about them would mislead.
        if (!mz) return inputError(className, "not a PE image: no MZ signature", &e);
        if (e.getLocationNumber() == Kesto::PeHeader32::kLocationNtHeadersPastEnd) {
            return inputError(className,
                              "not a PE image: an MZ file whose e_lfanew " + lfanew +
                                  " leaves no room for the NT headers",
                              &e);
        }
        return inputError(className, "not a PE image: no PE signature at e_lfanew " + lfanew, &e);
    }
    // Reached when both headers were read without an error and still no image object could be
    // made. What remains to be named is the Magic, which chooses between the two formats.
    return inputError("InvalidFormat", "a PE image with an optional header of unknown Magic " +
                                           hex(file.getPeHeader().getMagic(), 2) +
                                           ", neither PE32 (0x010b) nor PE32+ (0x020b)");
}

// The same for the input at `path`, which may also be missing or a folder.
ComponentError whyNoImage(const std::string& path) {
    // With the error_code argument the call does not throw for a missing path. The code itself is
    // not looked at, since the status answers both questions below.
    std::error_code code;
    const auto status = std::filesystem::status(path, code);
    if (!std::filesystem::exists(status)) return inputError("CannotOpenFile", "no such file");
    if (std::filesystem::is_directory(status)) {
        return inputError("CannotOpenFile", "it is a directory");
    }
    // Existing files that are no folder go on to the header checks, so "cannot be opened" there
    // means a file that is present.
    Kesto::PeFile32 file(path);
    return whyNoImage(file);
}

// The dump of an input that is no image: only the reason why.
FileDump noImage(const std::string& shown, ComponentError reason) {
    // The reason goes into inputError and not into the list of errors, which belongs to images
    // that were dumped in part. The remaining members keep their defaults.
    FileDump dump;
    dump.file = shown;
    dump.inputError = std::move(reason);
    return dump;
}

}  // namespace

FileDump collectInput(const std::string& path, const std::string& shown,
                      const DumpOptions& options) {
    // The section entropy and the checksum go over every byte: the file is then read
    // whole at once, its bytes handed out without a check of what has been read yet.
    const bool everyByte = options.wants(Part::Sections) || options.wants(Part::Checksum);
    const std::unique_ptr<Kesto::PeFile> file = Kesto::createPeFileOfAnyMachine(
        path, everyByte ? Kesto::FileRead::Whole : Kesto::FileRead::OnDemand);
    // A null pointer means that no image object could be made. The cause is then sought in a
    // second look at the path, so a usable image does not pay for that.
    if (!file) return noImage(shown, whyNoImage(path));
    FileDump dump = collectDump(*file, options);
    // `path` is used for reading and `shown` for display. collectDump has just stored the file
    // object's own name, so this has to come after it.
    dump.file = shown;
    return dump;
}

// The same for an input that is already in memory. There is no path to examine, so the cause of a
// failure comes from the headers alone, and `shown` is given to the file object as its name.
FileDump collectBytes(const Kesto::ImageBytes& image, const std::string& shown,
                      const DumpOptions& options) {
    const std::unique_ptr<Kesto::PeFile> file = Kesto::createPeFileOfAnyMachine(image, shown);
    if (!file) {
        Kesto::PeFile32 headers(image, shown);
        return noImage(shown, whyNoImage(headers));
    }
    return collectDump(*file, options);
}

// The caller keeps the file, which must be of a kind that visit can hand to the Collector. Faults
// in single parts end up in dump.errors, so a returned dump may be incomplete, and its errors have
// to be looked at too.
FileDump collectDump(Kesto::PeFile& file, const DumpOptions& options) {
    FileDump dump;
    dump.file = file.getFileName();
    Collector collector(dump, options);
    file.visit(collector);
    // Done after the visit because errorMessage is given the dump as well as the error, and the
    // dump is complete only now. The entries keep the order in which the reads failed.
    for (ComponentError& error : dump.errors) error.message = errorMessage(error, dump);
    return dump;
}

}  // namespace Kesto::Report
