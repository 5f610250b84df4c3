// kesto dump run as a user runs it, on images built here: the whole text and JSON of a
// file with every directory the library reads, each damaged directory reported in its
// place while the rest is dumped, and the exit statuses and messages of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "DirectoryBuilder.h"
#include "HostileShapes.h"
#include "ImageBuilder.h"
#include "ImportBuilder.h"
#include "ResourceBuilder.h"
#include "RunProgram.h"

using namespace KestoTest;
using Json = nlohmann::ordered_json;

namespace {

// Section .data at 0x2000 holds the small directories:
constexpr std::uint32_t kDataRva = 0x2000;
// These offsets must keep the records apart at their largest: relocations end at 0x018, the debug
// entry at 0x05C, a PE32+ TLS record at 0x0A8, the CLR header at 0x108, the bound imports at 0x140
// and the debug data at 0x190, inside the 0x200 bytes that fullImage reserves. A longer record
// needs its neighbours moved, and the expected dumps with them.
constexpr std::uint32_t kRelocationsAt = 0x000;   // two blocks, 24 bytes
constexpr std::uint32_t kDebugAt = 0x040;         // one entry, 28 bytes
constexpr std::uint32_t kTlsAt = 0x080;           // 24 bytes (PE32) or 40 (PE32+)
constexpr std::uint32_t kClrAt = 0x0C0;           // 72 bytes
constexpr std::uint32_t kBoundImportsAt = 0x110;  // two entries and their names
constexpr std::uint32_t kDebugDataAt = 0x180;     // the 16 bytes the debug entry names
// The PE header starts at 0x80, so the headers of a PE32+ image with four sections end at 128 + 4
// + 20 + 240 + 4 * 40 = 552, which the file alignment of 0x200 rounds up to 0x400. With three
// sections they would fit in 0x200, and the debug entry's file offset, built from this constant,
// would be wrong.
constexpr std::uint32_t kDataFileOffset = 0x400;  // behind the headers of four sections
// Sections .rsrc, .idata (imports) and .edata (exports).
constexpr std::uint32_t kRsrcRva = 0x3000;
// Import and export tables hold RVAs of their own parts, so the same constant has to go to the
// builder that makes the bytes and to the section call that places them.
constexpr std::uint32_t kIdataRva = 0x4000;
constexpr std::uint32_t kEdataRva = 0x5000;

// Overwrites bytes in the middle of a body and does not grow it: the caller must make sure that
// `at` plus the size of `bytes` stays within the body.
void place(ByteVector& body, std::uint32_t at, const ByteVector& bytes) {
    std::copy(bytes.begin(), bytes.end(), body.begin() + at);
}

// No terminating zero is added, so the text's length is the record's size: "abc" gives a resource
// of 3 bytes, and the debug text its 16.
ByteVector bytesOf(const std::string& text) { return ByteVector(text.begin(), text.end()); }

// The first key that an object of `text` holds twice, or "" when none does: a parse
// keeps one of the two and would hide it.
std::string repeatedKey(const std::string& text) {
    // A stack with one set of keys for each object that is open at this point of the parse. A key
    // may thus come again in a nested object or in the next element of an array; a second time
    // within one object counts as repeated.
    std::vector<std::set<std::string>> objects;
    std::string repeated;
    // The parser reports a key after the start of the object that holds it, so the stack has an
    // entry whenever a key is looked up.
    Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) objects.emplace_back();
        if (event == Json::parse_event_t::object_end) objects.pop_back();
        // The insert comes first in the condition's second half so that each key is recorded even
        // after a repeat was found; the last test keeps the first repeated key instead of the
        // latest.
        if (event == Json::parse_event_t::key && !objects.back().insert(parsed).second &&
            repeated.empty()) {
            repeated = parsed;
        }
        // True tells the parser to keep the value; the callback watches and filters nothing.
        return true;
    };
    // The parse is run for its callback alone. Text that is not JSON throws here and fails the
    // test that asked.
    const Json parsed = Json::parse(text, check);
    (void)parsed;
    return repeated;
}

// KERNEL32.dll with a lookup table, one import by name and one by ordinal;
// msvcrt.dll without one, so that its names come from the address table.
BuiltImports fullImports(int bits) {
    // The expected dumps follow from this layout. In PE32 three descriptors of 20 bytes, the last
    // one empty, end at 0x3C; KERNEL32's lookup table takes 3 slots of 4 bytes up to 0x48, its
    // address table 3 more up to 0x54, and msvcrt's address table 2 slots up to 0x5C, where the
    // names start. PE32+ has slots of 8 bytes, which moves everything behind the descriptors.
    return buildImports(bits,
                        {{"KERNEL32.dll", {byName("ExitProcess", 0x120), byOrdinal(16)}},
                         {"msvcrt.dll", {byName("printf", 7)}, false, 0x12345678}},
                        kIdataRva);
}

// An image with every directory the library reads.
ImageBuilder fullImage(int bits) {
    // What no record covers stays zero, which the entropy and checksum in the expected dumps count
    // on.
    ByteVector data(0x200, 0);
    // Each block is an 8-byte head and two 2-byte entries, 12 bytes in all. An entry has its type
    // in the top four bits and the offset in the page below: 0x3004 in the block of page 0x1000 is
    // type 3 at RVA 0x1004. The last entry, 0x0000, is the padding type, which must be listed and
    // counted like the others.
    const ByteVector relocations =
        relocationTable({{0x1000, {0x3004, 0x3008}}, {0x2000, {0x300C, 0x0000}}});
    place(data, kRelocationsAt, relocations);
    // The entry names its data twice, by RVA 0x2180 and by file offset 0x580, and both must lead
    // to the same 16 bytes. They agree as long as .data stays the first section.
    place(data, kDebugAt,
          debugTable({{.timeDateStamp = 0x5F000000,
                       .majorVersion = 1,
                       .type = 2,
                       .sizeOfData = 16,
                       .addressOfRawData = kDataRva + kDebugDataAt,
                       .pointerToRawData = kDataFileOffset + kDebugDataAt}}));
    // A TLS record holds virtual addresses, not RVAs, so they are made from the image base; the
    // values must be those that ImageBuilder writes as ImageBase for each width, as the expected
    // dumps show them.
    const std::uint64_t base = bits == 64 ? 0x140000000 : 0x400000;
    // The record's four addresses grow with the width and its last two fields do not: 4 * 4 + 8 =
    // 24 bytes for PE32 and 4 * 8 + 8 = 40 for PE32+. That is why its directory size is taken from
    // the built bytes further down.
    const ByteVector tls = tlsRecord(bits, {.startAddressOfRawData = base + 0x2100,
                                            .endAddressOfRawData = base + 0x2108,
                                            .addressOfIndex = base + 0x2110,
                                            .addressOfCallBacks = base + 0x2118,
                                            .sizeOfZeroFill = 8});
    place(data, kTlsAt, tls);
    // The metadata range, 0x2140 to 0x2160, falls in the gap between the bound imports and the
    // debug data, so it is inside the section but holds zeros.
    place(data, kClrAt, clrHeader({.metaDataRva = 0x2140, .metaDataSize = 0x20, .flags = 1}));
    // The text begins with the RSDS signature, after which a CodeView record has a 16-byte GUID
    // and a 4-byte age. These 16 bytes in total are too few, so each full dump of this image
    // carries one CodeView error, and the tests below allow for it.
    place(data, kDebugDataAt, bytesOf("RSDS-debug-data!"));
    // Two entries and a terminator of 8 bytes each put the first name at 0x18; it takes 13 bytes
    // with its zero, so the second is at 0x25, and that one's 11 bytes end the directory at 0x30.
    const BuiltBoundImports bound =
        buildBoundImports({{"KERNEL32.dll", 0x11111111, 0}, {"msvcrt.dll", 0x22222222, 0}});
    place(data, kBoundImportsAt, bound.bytes);

    const BuiltImports imports = fullImports(bits);
    // The import address tables of both modules lie together, up to the first name.
    const std::uint32_t iatAt = imports.modules[0].addressTable;
    // Holds while the builder puts the first module's name right behind the last address table. In
    // PE32 that is 0x5C - 0x48 = 0x14 bytes, five slots of 4: two imports and an end for KERNEL32,
    // one import and an end for msvcrt.
    const std::uint32_t iatSize = imports.modules[0].name - iatAt;
    // The function with the empty name is exported by ordinal alone, which makes three functions
    // but two names, with ordinals 5 to 7 counted from the base of 5. The function RVAs lie
    // outside the export directory, since one inside it would be read as a forwarder.
    const BuiltExports exports = buildExports(
        {"full.dll", 5, 0x600DF00D, {{0x1010, "alpha"}, {0x1020, ""}, {0x1030, "gamma"}}},
        kEdataRva);

    // One type, name and language by number and one type and name by text, so that both kinds of
    // tree entry are dumped. The second has a code page and the first leaves it out, which shows
    // as 0.
    const ByteVector rsrc = ResourceBuilder()
                                .add(3, 1, 1033, bytesOf("abc"))
                                .add("PNG", "LOGO", 0, bytesOf("\x89PNG\r\n\x1a\n"), 1252)
                                .build(kRsrcRva);
    // The builder is returned rather than the finished image so that a test can still change a
    // header field, such as the machine. The order of the sections matters: the section indexes
    // used by the damages and the file offset of .data depend on it. Directories not set here stay
    // zero and are dumped as absent.
    return ImageBuilder(bits)
        .section(".data", kDataRva, data)
        .section(".rsrc", kRsrcRva, rsrc)
        .section(".idata", kIdataRva, imports.bytes)
        .section(".edata", kEdataRva, exports.bytes)
        .directory(0, kEdataRva, static_cast<std::uint32_t>(exports.bytes.size()))
        .directory(1, kIdataRva, imports.directorySize)
        .directory(2, kRsrcRva, static_cast<std::uint32_t>(rsrc.size()))
        .directory(5, kDataRva + kRelocationsAt, static_cast<std::uint32_t>(relocations.size()))
        .directory(6, kDataRva + kDebugAt, 28)
        .directory(9, kDataRva + kTlsAt, static_cast<std::uint32_t>(tls.size()))
        .directory(11, kDataRva + kBoundImportsAt, static_cast<std::uint32_t>(bound.bytes.size()))
        .directory(12, kIdataRva + iatAt, iatSize)
        .directory(14, kDataRva + kClrAt, 72);
}

// Runs the built tool on files in a scratch directory. A test writes its images with write, passes
// the names it gets back to run, and compares exit status, standard output and standard error.
// GoogleTest makes a new fixture for each test, so no test sees another's files.
class Dump : public ::testing::Test {
  protected:
    // The program runs in the scratch directory, so files are given by bare name. The directory's
    // changing path therefore stays out of the output, and whole outputs can be compared with
    // fixed text.
    ProgramResult run(const std::vector<std::string>& arguments) {
        return runProgram(KESTO_TOOL_PATH, arguments, dir.path());
    }
    // Writes the image as `name` in the scratch directory and returns the name.
    std::string write(const ImageBuilder& builder, const std::string& name) {
        // A second image under the same name replaces the first, which lets a loop reuse one name
        // for each of its cases.
        builder.build().writeTo(dir / name);
        return name;
    }

    TempDir dir;
};

// Compares the text character by character, so column widths, blank lines and the order of the
// parts are checked as well. A change to fullImage shows up here in sizes, entropy and checksum,
// and the expected text must be updated together with the JSON below.
TEST_F(Dump, FullImageAsText) {
    const ProgramResult result = run({"dump", write(fullImage(32), "full32.exe")});
    // The file has a CodeView error and the status is still 0: a damaged directory is reported in
    // the output and does not make the file count as failed.
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    // Without --only the long parts are cut to a summary line that names the option for the rest,
    // as for the address table and the resource tree. An absent directory keeps its heading, with
    // "none" under it.
    EXPECT_EQ(result.out, R"txt(File: full32.exe
Format: PE32 (32-bit)

DOS header
  e_magic     0x5a4d
  e_cblp      0x0000
  e_cp        0x0000
  e_crlc      0x0000
  e_cparhdr   0x0000
  e_minalloc  0x0000
  e_maxalloc  0x0000
  e_ss        0x0000
  e_sp        0x0000
  e_csum      0x0000
  e_ip        0x0000
  e_cs        0x0000
  e_lfarlc    0x0000
  e_ovno      0x0000
  e_res       0x0000 0x0000 0x0000 0x0000
  e_oemid     0x0000
  e_oeminfo   0x0000
  e_res2      0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000 0x0000
  e_lfanew    0x00000080

File header
  Machine               0x014c (I386)
  NumberOfSections      4
  TimeDateStamp         0x00000000 (not set)
  PointerToSymbolTable  0x00000000
  NumberOfSymbols       0
  SizeOfOptionalHeader  0x00e0
  Characteristics       0x0102 (EXECUTABLE_IMAGE, 32BIT_MACHINE)

Optional header
  Magic                        0x010b
  MajorLinkerVersion           2
  MinorLinkerVersion           0
  SizeOfCode                   0x00000000
  SizeOfInitializedData        0x00000000
  SizeOfUninitializedData      0x00000000
  AddressOfEntryPoint          0x00000000
  BaseOfCode                   0x00000000
  BaseOfData                   0x00000000
  ImageBase                    0x00400000
  SectionAlignment             0x00001000
  FileAlignment                0x00000200
  MajorOperatingSystemVersion  6
  MinorOperatingSystemVersion  0
  MajorImageVersion            0
  MinorImageVersion            0
  MajorSubsystemVersion        6
  MinorSubsystemVersion        0
  Win32VersionValue            0x00000000
  SizeOfImage                  0x00006000
  SizeOfHeaders                0x00000400
  CheckSum                     0x00000000
  Subsystem                    2 (WINDOWS_GUI)
  DllCharacteristics           0x0000
  SizeOfStackReserve           0x00100000
  SizeOfStackCommit            0x00001000
  SizeOfHeapReserve            0x00100000
  SizeOfHeapCommit             0x00001000
  LoaderFlags                  0x00000000
  NumberOfRvaAndSizes          16

Data directories
  #   Name                     VirtualAddress  Size
  0   Export table             0x00005000      0x00000055
  1   Import table             0x00004000      0x0000003c
  2   Resource table           0x00003000      0x000000c8
  3   Exception table          0x00000000      0x00000000
  4   Certificate table        0x00000000      0x00000000
  5   Base relocation table    0x00002000      0x00000018
  6   Debug                    0x00002040      0x0000001c
  7   Architecture             0x00000000      0x00000000
  8   Global pointer           0x00000000      0x00000000
  9   TLS table                0x00002080      0x00000018
  10  Load config table        0x00000000      0x00000000
  11  Bound import             0x00002110      0x00000030
  12  IAT                      0x00004048      0x00000014
  13  Delay import descriptor  0x00000000      0x00000000
  14  CLR runtime header       0x000020c0      0x00000048
  15  Reserved                 0x00000000      0x00000000

Sections (4)
  #  Name    VirtSize    VirtAddr    RawSize     RawOffset   Entropy  Characteristics
  0  .data   0x00000200  0x00002000  0x00000200  0x00000400  1.501    0x40000040 INIT_DATA|READ
  1  .rsrc   0x000000c8  0x00003000  0x000000c8  0x00000600  1.977    0x40000040 INIT_DATA|READ
  2  .idata  0x0000008b  0x00004000  0x0000008b  0x00000800  3.331    0x40000040 INIT_DATA|READ
  3  .edata  0x00000055  0x00005000  0x00000055  0x00000a00  3.247    0x40000040 INIT_DATA|READ

Imports (2 modules)
  Module        OriginalFirstThunk  TimeDateStamp  ForwarderChain  Name        FirstThunk
  KERNEL32.dll  0x0000403c          0x00000000     0x00000000      0x0000405c  0x00004048
  msvcrt.dll    0x00000000          0x12345678     0x00000000      0x00004069  0x00004054

  KERNEL32.dll (2 functions)
    Thunk       Hint    Ordinal  Name
    0x00004074  0x0120           ExitProcess
    0x80000010          16

  msvcrt.dll (1 function)
    Thunk       Hint    Ordinal  Name
    0x00004082  0x0007           printf

Exports
  Module                 full.dll
  Characteristics        0x00000000
  TimeDateStamp          0x600df00d (2021-01-24T22:09:17Z)
  MajorVersion           0
  MinorVersion           0
  Name                   0x00005040
  Base                   5
  NumberOfFunctions      3
  NumberOfNames          2
  AddressOfFunctions     0x00005028
  AddressOfNames         0x00005034
  AddressOfNameOrdinals  0x0000503c

  Index  Ordinal  RVA         Name
  0      5        0x00001010  alpha
  1      6        0x00001020
  2      7        0x00001030  gamma

Bound imports (2 entries)
  ModuleName    TimeDateStamp  OffsetModuleName  NumberOfModuleForwarderRefs
  KERNEL32.dll  0x11111111     0x0018            0
  msvcrt.dll    0x22222222     0x0025            0

Import address table (5 entries)
  (the entries: --only iat)

Resources (2 types, 2 data entries)
  Type      Resources  Data entries  Bytes
  3 (ICON)  1          1             3
  "PNG"     1          1             8
  (the tree with each entry's SHA-256: --only resources)

Base relocations (2 blocks, 4 entries)
  VirtualAddress  SizeOfBlock  Entries
  0x00001000      0x0000000c   2
  0x00002000      0x0000000c   2

Debug directory (1 entry)
  Characteristics  TimeDateStamp  Major  Minor  Type          SizeOfData  RawDataRVA  RawOffset
  0x00000000       0x5f000000     1      0      2 (CODEVIEW)  0x00000010  0x00002180  0x00000580

TLS directory
  StartAddressOfRawData  0x00402100
  EndAddressOfRawData    0x00402108
  AddressOfIndex         0x00402110
  AddressOfCallBacks     0x00402118
  SizeOfZeroFill         0x00000008
  Characteristics        0x00000000

CLR runtime header
  cb                                      0x00000048
  MajorRuntimeVersion                     2
  MinorRuntimeVersion                     5
  MetaData.VirtualAddress                 0x00002140
  MetaData.Size                           0x00000020
  Flags                                   0x00000001
  EntryPointToken                         0x00000000
  Resources.VirtualAddress                0x00000000
  Resources.Size                          0x00000000
  StrongNameSignature.VirtualAddress      0x00000000
  StrongNameSignature.Size                0x00000000
  CodeManagerTable.VirtualAddress         0x00000000
  CodeManagerTable.Size                   0x00000000
  VTableFixups.VirtualAddress             0x00000000
  VTableFixups.Size                       0x00000000
  ExportAddressTableJumps.VirtualAddress  0x00000000
  ExportAddressTableJumps.Size            0x00000000
  ManagedNativeHeader.VirtualAddress      0x00000000
  ManagedNativeHeader.Size                0x00000000

Delay-load imports
  none

Load configuration
  none

Exception table
  none

Certificates
  none

Rich header
  none

Checksum
  Stored    0x00000000
  Computed  0x0000b0d5 (does not match)

Overlay
  none

Version information
  none

Manifest
  none

CodeView
  error: CodeView record: a debug entry's record is shorter than its signature says (InvalidFormat, unit 18, location 10)

)txt");
}

// The 64-bit twin of the text test, so between them both header widths are read in full.
TEST_F(Dump, FullImageAsJson) {
    const ProgramResult result = run({"dump", "--json", write(fullImage(64), "full64.exe")});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    // One object on one line; the keys in this order.
    ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
    // Looked for in the raw output, because the comparison below works on parsed text, where a
    // repeated key no longer shows.
    EXPECT_EQ(repeatedKey(result.out), "");
    EXPECT_EQ(result.out.back(), '\n');
    // Json keeps keys in the order they were read and compares them in that order, so a moved key
    // fails too. The address table is given as 32-bit values, low half first: the ordinal import
    // 0x8000000000000010 is the pair 16, 2147483648, and the five 64-bit slots make ten numbers.
    EXPECT_EQ(Json::parse(result.out), Json::parse(R"json({
 "file": "full64.exe",
 "bits": 64,
 "dos": {"e_magic": 23117, "e_cblp": 0, "e_cp": 0, "e_crlc": 0, "e_cparhdr": 0, "e_minalloc": 0, "e_maxalloc": 0, "e_ss": 0, "e_sp": 0, "e_csum": 0, "e_ip": 0, "e_cs": 0, "e_lfarlc": 0, "e_ovno": 0, "e_res": [0, 0, 0, 0], "e_oemid": 0, "e_oeminfo": 0, "e_res2": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], "e_lfanew": 128},
 "file_header": {"machine": 34404, "machine_name": "AMD64", "number_of_sections": 4, "time_date_stamp": 0, "time_date_stamp_utc": null, "time_date_stamp_kind": "unset", "pointer_to_symbol_table": 0, "number_of_symbols": 0, "size_of_optional_header": 240, "characteristics": 34, "characteristics_names": ["EXECUTABLE_IMAGE", "LARGE_ADDRESS_AWARE"]},
 "optional_header": {"magic": 523, "major_linker_version": 2, "minor_linker_version": 0, "size_of_code": 0, "size_of_initialized_data": 0, "size_of_uninitialized_data": 0, "address_of_entry_point": 0, "base_of_code": 0, "image_base": 5368709120, "section_alignment": 4096, "file_alignment": 512, "major_operating_system_version": 6, "minor_operating_system_version": 0, "major_image_version": 0, "minor_image_version": 0, "major_subsystem_version": 6, "minor_subsystem_version": 0, "win32_version_value": 0, "size_of_image": 24576, "size_of_headers": 1024, "check_sum": 0, "subsystem": 2, "subsystem_name": "WINDOWS_GUI", "dll_characteristics": 0, "dll_characteristics_names": [], "size_of_stack_reserve": 1048576, "size_of_stack_commit": 4096, "size_of_heap_reserve": 1048576, "size_of_heap_commit": 4096, "loader_flags": 0, "number_of_rva_and_sizes": 16},
 "data_directories": [{"name": "export_table", "rva": 20480, "size": 85}, {"name": "import_table", "rva": 16384, "size": 60}, {"name": "resource_table", "rva": 12288, "size": 200}, {"name": "exception_table", "rva": 0, "size": 0}, {"name": "certificate_table", "rva": 0, "size": 0}, {"name": "base_relocation_table", "rva": 8192, "size": 24}, {"name": "debug", "rva": 8256, "size": 28}, {"name": "architecture", "rva": 0, "size": 0}, {"name": "global_ptr", "rva": 0, "size": 0}, {"name": "tls_table", "rva": 8320, "size": 40}, {"name": "load_config_table", "rva": 0, "size": 0}, {"name": "bound_import", "rva": 8464, "size": 48}, {"name": "iat", "rva": 16468, "size": 40}, {"name": "delay_import_descriptor", "rva": 0, "size": 0}, {"name": "clr_runtime_header", "rva": 8384, "size": 72}, {"name": "reserved", "rva": 0, "size": 0}],
 "sections": [{"name": ".data", "virtual_size": 512, "virtual_address": 8192, "size_of_raw_data": 512, "pointer_to_raw_data": 1024, "pointer_to_relocations": 0, "pointer_to_linenumbers": 0, "number_of_relocations": 0, "number_of_linenumbers": 0, "characteristics": 1073741888, "characteristics_names": ["CNT_INITIALIZED_DATA", "MEM_READ"], "long_name": null, "entropy": 1.5541800589617978}, {"name": ".rsrc", "virtual_size": 200, "virtual_address": 12288, "size_of_raw_data": 200, "pointer_to_raw_data": 1536, "pointer_to_relocations": 0, "pointer_to_linenumbers": 0, "number_of_relocations": 0, "number_of_linenumbers": 0, "characteristics": 1073741888, "characteristics_names": ["CNT_INITIALIZED_DATA", "MEM_READ"], "long_name": null, "entropy": 1.9772481046220012}, {"name": ".idata", "virtual_size": 171, "virtual_address": 16384, "size_of_raw_data": 171, "pointer_to_raw_data": 2048, "pointer_to_relocations": 0, "pointer_to_linenumbers": 0, "number_of_relocations": 0, "number_of_linenumbers": 0, "characteristics": 1073741888, "characteristics_names": ["CNT_INITIALIZED_DATA", "MEM_READ"], "long_name": null, "entropy": 2.8820339778213757}, {"name": ".edata", "virtual_size": 85, "virtual_address": 20480, "size_of_raw_data": 85, "pointer_to_raw_data": 2560, "pointer_to_relocations": 0, "pointer_to_linenumbers": 0, "number_of_relocations": 0, "number_of_linenumbers": 0, "characteristics": 1073741888, "characteristics_names": ["CNT_INITIALIZED_DATA", "MEM_READ"], "long_name": null, "entropy": 3.2472844929835243}],
 "imports": [{"name": "KERNEL32.dll", "original_first_thunk": 16444, "time_date_stamp": 0, "forwarder_chain": 0, "name_rva": 16508, "first_thunk": 16468, "functions": [{"name": "ExitProcess", "hint": 288, "ordinal": null, "thunk": 16532, "iat_rva": 16468}, {"name": null, "hint": null, "ordinal": 16, "thunk": 9223372036854775824, "thunk_hex": "0x8000000000000010", "iat_rva": 16476}]}, {"name": "msvcrt.dll", "original_first_thunk": 0, "time_date_stamp": 305419896, "forwarder_chain": 0, "name_rva": 16521, "first_thunk": 16492, "functions": [{"name": "printf", "hint": 7, "ordinal": null, "thunk": 16546, "iat_rva": 16492}]}],
 "exports": {"name": "full.dll", "base": 5, "characteristics": 0, "time_date_stamp": 1611526157, "time_date_stamp_utc": "2021-01-24T22:09:17Z", "time_date_stamp_kind": "date", "major_version": 0, "minor_version": 0, "name_rva": 20544, "number_of_functions": 3, "number_of_names": 2, "address_of_functions": 20520, "address_of_names": 20532, "address_of_name_ordinals": 20540, "functions": [{"ordinal": 5, "index": 0, "rva": 4112, "name": "alpha", "forwarder": null}, {"ordinal": 6, "index": 1, "rva": 4128, "name": null, "forwarder": null}, {"ordinal": 7, "index": 2, "rva": 4144, "name": "gamma", "forwarder": null}]},
 "bound_imports": [{"time_date_stamp": 286331153, "offset_module_name": 24, "number_of_module_forwarder_refs": 0, "module_name": "KERNEL32.dll"}, {"time_date_stamp": 572662306, "offset_module_name": 37, "number_of_module_forwarder_refs": 0, "module_name": "msvcrt.dll"}],
 "iat": [16532, 0, 16, 2147483648, 0, 0, 16546, 0, 0, 0],
 "resources": [{"id": 3, "entries": [{"id": 1, "entries": [{"id": 1033, "offset_to_data": 12472, "size": 3, "code_page": 0, "sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}]}]}, {"name": "PNG", "entries": [{"name": "LOGO", "entries": [{"id": 0, "offset_to_data": 12480, "size": 8, "code_page": 1252, "sha256": "4c4b6a3be1314ab86138bef4314dde022e600960d8689a2c8f8631802d20dab6"}]}]}],
 "relocations": [{"virtual_address": 4096, "size_of_block": 12, "entries": 2}, {"virtual_address": 8192, "size_of_block": 12, "entries": 2}],
 "debug": [{"characteristics": 0, "time_date_stamp": 1593835520, "time_date_stamp_utc": "2020-07-04T04:05:20Z", "time_date_stamp_kind": "date", "major_version": 1, "minor_version": 0, "type": 2, "size_of_data": 16, "address_of_raw_data": 8576, "pointer_to_raw_data": 1408}],
 "tls": {"start_address_of_raw_data": 5368717568, "end_address_of_raw_data": 5368717576, "address_of_index": 5368717584, "address_of_call_backs": 5368717592, "size_of_zero_fill": 8, "characteristics": 0},
 "clr": {"cb": 72, "major_runtime_version": 2, "minor_runtime_version": 5, "meta_data_rva": 8512, "meta_data_size": 32, "flags": 1, "entry_point_token": 0, "resources_rva": 0, "resources_size": 0, "strong_name_signature_rva": 0, "strong_name_signature_size": 0, "code_manager_table_rva": 0, "code_manager_table_size": 0, "vtable_fixups_rva": 0, "vtable_fixups_size": 0, "export_address_table_jumps_rva": 0, "export_address_table_jumps_size": 0, "managed_native_header_rva": 0, "managed_native_header_size": 0},
 "delay_imports": null,
 "load_config": null,
 "exceptions": null,
 "certificates": null,
 "rich_header": null,
 "checksum": {"stored": 0, "computed": 30232, "matches": false},
 "overlay": null,
 "version_info": null,
 "manifest": null,
 "codeview": [],
 "errors": {"codeview": {"class": "InvalidFormat", "unit": 18, "location": 10, "message": "CodeView record: a debug entry's record is shorter than its signature says"}}
}
)json"));
}

// One directory broken in one field, and what the dump then says about it.
struct Damage {
    // Used in failure messages alone, to tell which row of the table went wrong.
    const char* name;
    // Patches the bytes of a finished image, so the damage gets past the builders, which would
    // otherwise write consistent tables.
    std::function<void(Image&)> apply;
    // The key of the damaged part, both at the top of the JSON and inside "errors". It must be
    // spelled as in the dump, because the test compares it with the keys it walks over.
    const char* component;
    const char* className;
    // The unit and the location below are compared exactly, as is the message: a reader that fails
    // at another check than the intended one does not pass, even when it fails with the same
    // class.
    int unit;
    int location;
    const char* message;
};

// Where .idata, .edata and .data lie in the file, and the data directory entries.
constexpr std::uint32_t kDataSection = 0;
// Indexes into layout.sectionData, in the order of the section calls in fullImage; a section added
// or moved there changes them. Section 1, .rsrc, needs no name because its damage is done through
// the data directory.
constexpr std::uint32_t kIdataSection = 2;
constexpr std::uint32_t kEdataSection = 3;
// Gives the file offset of an entry's Size field, not the size itself. An entry is 8 bytes, the
// RVA first and the size 4 bytes in, so for the address table, index 12, it is 100 bytes into the
// directories. Callers subtract 4 to reach the RVA.
std::uint32_t directorySize(const Image& image, std::uint32_t index) {
    return image.layout.dataDirectories + 8 * index + 4;
}

// Most rows stand right at a limit: TLS has 39 of its 40 bytes, the CLR header 71 of 72, the
// relocations 7 of the 8 a block head needs. The RVA 0x9000 lies behind the last section, which
// starts at 0x5000 and has 85 bytes, and the size 0x10000 is larger than the file. The messages
// quote the patched values, 39 as 0x00000027, so a changed value must be changed in both places.
std::vector<Damage> damages() {
    return {
        {"ImportModuleNameInNoSection",
         [](Image& image) {
             // The imports are built again just to learn where the first descriptor lies in the
             // section; the width must be that of the image under test. The name's RVA is 12 bytes
             // into a descriptor.
             const std::uint32_t descriptor =
                 image.layout.sectionData[kIdataSection] + fullImports(64).modules[0].descriptor;
             image.putU32(descriptor + 12, 0x9000);
         },
         "imports", "InvalidFormat", 5, 453,
         "import directory at RVA 0x00004000 (size 0x0000003c): a module name's RVA leads outside "
         "the file"},
        {"ExportModuleNameInNoSection",
         [](Image& image) { image.putU32(image.layout.sectionData[kEdataSection] + 12, 0x9000); },
         "exports", "InvalidFormat", 3, 107,
         "export directory at RVA 0x00005000 (size 0x00000055): the module name's RVA leads "
         "outside the file"},
        {"BoundImportNameAtTheDirectorysEnd",
         [](Image& image) {
             // The name's offset follows the entry's 4-byte time stamp. The directory is 0x30
             // bytes long, so 0x30 is the first offset that is no longer inside it.
             image.putU16(image.layout.sectionData[kDataSection] + kBoundImportsAt + 4, 0x30);
         },
         "bound_imports", "InvalidFormat", 1, 118,
         "bound import directory at RVA 0x00002110 (size 0x00000030): a module name's offset lies "
         "past the directory"},
        {"IatPastTheEndOfTheFile",
         [](Image& image) { image.putU32(directorySize(image, 12), 0x10000); }, "iat",
         "InvalidFormat", 4, 37,
         "import address table at RVA 0x00004054 (size 0x00010000): the table runs past the end of "
         "the file"},
        {"ResourcesPastTheEndOfTheFile",
         [](Image& image) { image.putU32(directorySize(image, 2), 0x10000); }, "resources",
         "InvalidFormat", 10, 792,
         "resource directory at RVA 0x00003000 (size 0x00010000): the directory runs past the end "
         "of the file"},
        {"RelocationsBelowOneBlockHead",
         [](Image& image) { image.putU32(directorySize(image, 5), 7); }, "relocations",
         "InvalidFormat", 8, 27,
         "base relocation table at RVA 0x00002000 (size 0x00000007): the size is below one 8-byte "
         "block header"},
        {"DebugInNoSection",
         [](Image& image) { image.putU32(directorySize(image, 6) - 4, 0x9000); }, "debug",
         "InvalidOffset", 7, 601, "debug directory: RVA 0x00009000 is in no section"},
        {"TlsOneByteShorterThanItsRecord",
         [](Image& image) { image.putU32(directorySize(image, 9), 39); }, "tls", "InvalidFormat",
         12, 76,
         "TLS directory at RVA 0x00002080 (size 0x00000027): the size is below the TLS record"},
        {"ClrOneByteShorterThanItsHeader",
         [](Image& image) { image.putU32(directorySize(image, 14), 71); }, "clr", "InvalidFormat",
         2, 28,
         "CLR runtime header at RVA 0x000020c0 (size 0x00000047): the size is below the 72-byte "
         "header"},
    };
}

// Dumps the intact image once as the measure, then each damaged one, and checks two things: the
// errors are the expected ones and no others, and each remaining part equals the intact dump.
TEST_F(Dump, ADamagedDirectoryIsReportedInItsPlaceAndTheRestIsDumped) {
    const Json intact =
        Json::parse(run({"dump", "--json", write(fullImage(64), "intact.exe")}).out);
    for (const Damage& damage : damages()) {
        // Built anew for each row, so that one damage does not carry over into the next.
        Image image = fullImage(64).build();
        damage.apply(image);
        image.writeTo(dir / "damaged.exe");
        const ProgramResult result = run({"dump", "--json", "damaged.exe"});
        // The error belongs in the JSON; neither the exit status nor standard error may show it.
        EXPECT_EQ(result.exitStatus, 0) << damage.name;
        EXPECT_EQ(result.err, "") << damage.name;
        const Json dump = Json::parse(result.out);
        // The fixture's CodeView record is cut short, which the intact file reports too,
        // unless the debug directory it comes from is the damaged part.
        Json expected = Json::object();
        // With the debug directory unreadable there are no entries to find CodeView records
        // through, so that row expects a single error and the others two.
        if (std::string_view(damage.component) != "debug")
            expected["codeview"] = intact["errors"]["codeview"];
        expected[damage.component] = {{"class", damage.className},
                                      {"unit", damage.unit},
                                      {"location", damage.location},
                                      {"message", damage.message}};
        // The count catches an error too many, which the loop over the expected ones would not
        // notice.
        EXPECT_EQ(dump["errors"].size(), expected.size()) << damage.name;
        for (const auto& [component, error] : expected.items()) {
            EXPECT_EQ(dump["errors"][component], error) << damage.name << ": " << component;
        }
        // Only the damaged part differs from the intact file's dump.
        for (const auto& [key, value] : intact.items()) {
            // The checksum is over every byte, the damaged ones too.
            if (key == "file" || key == "errors" || key == "data_directories" ||
                key == "checksum") {
                // The name differs by design, the errors were compared above, and data_directories
                // shows the very sizes and RVAs that several rows patch.
                continue;
            }
            if (key == "sections") {
                // The damage changes the bytes of a section, and so its entropy.
                for (std::size_t i = 0; i < value.size(); ++i) {
                    // Works on copies, since both dumps are constant, and takes the entropy out of
                    // each so that the remaining fields of the section can be compared as a whole.
                    Json mine = dump[key][i], theirs = value[i];
                    mine.erase("entropy");
                    theirs.erase("entropy");
                    EXPECT_EQ(mine, theirs) << damage.name;
                }
                continue;
            }
            // The CodeView records come from the debug directory's entries.
            const bool fromDamaged =
                key == damage.component || (key == "codeview" && dump["debug"].is_null());
            // A part that could not be read is null, which sets it apart from one that was read
            // and is empty: the intact file gives "codeview" as an empty list, and the row with
            // the broken debug directory gives null.
            if (fromDamaged) {
                EXPECT_TRUE(dump[key].is_null()) << damage.name;
            } else {
                EXPECT_EQ(dump[key], value) << damage.name << ": " << key;
            }
        }
    }
}

// The damaged part comes first and an intact one after it, to show that the error takes the place
// of the table and the next part is printed as usual.
TEST_F(Dump, TextShowsTheErrorUnderTheDamagedPartsHeading) {
    Image image = fullImage(32).build();
    // The first import descriptor stands at the very start of .idata, so its name field is 12
    // bytes into the section.
    image.putU32(image.layout.sectionData[kIdataSection] + 12, 0x9000);  // module name RVA
    image.writeTo(dir / "damaged.exe");
    const ProgramResult result = run({"dump", "--only", "imports,exports", "damaged.exe"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, R"(File: damaged.exe
Format: PE32 (32-bit)

Imports
  error: import directory at RVA 0x00004000 (size 0x0000003c): a module name's RVA leads outside the file (InvalidFormat, unit 5, location 453)

Exports
  Module                 full.dll
  Characteristics        0x00000000
  TimeDateStamp          0x600df00d (2021-01-24T22:09:17Z)
  MajorVersion           0
  MinorVersion           0
  Name                   0x00005040
  Base                   5
  NumberOfFunctions      3
  NumberOfNames          2
  AddressOfFunctions     0x00005028
  AddressOfNames         0x00005034
  AddressOfNameOrdinals  0x0000503c

  Index  Ordinal  RVA         Name
  0      5        0x00001010  alpha
  1      6        0x00001020
  2      7        0x00001030  gamma

)");
}

TEST_F(Dump, OnlyTheNamedPartsAreReadAndShown) {
    // The debug directory is broken, but a dump without it does not read it.
    Image image = fullImage(64).build();
    // Steps back from the size to the RVA of the debug entry and points it behind the last
    // section.
    image.putU32(directorySize(image, 6) - 4, 0x9000);
    image.writeTo(dir / "only.exe");
    // Gives the option twice, once with a separate value and once with an equals sign and a list:
    // the parts add up instead of the last one winning.
    const ProgramResult result =
        run({"dump", "--json", "--only", "sections", "--only=relocations,tls", "only.exe"});
    EXPECT_EQ(result.exitStatus, 0);
    const Json dump = Json::parse(result.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : dump.items()) keys.push_back(key);
    // "file", "bits" and "errors" are there although nobody asked for them; a part that was not
    // named has no key at all, rather than a null.
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "bits", "sections", "relocations", "tls",
                                              "errors"}));
    // Empty proves that the debug directory was not touched: reading it would have added an error
    // of its own, and reading the CodeView records another.
    EXPECT_EQ(dump["errors"], Json::object());
    EXPECT_EQ(dump["sections"].size(), 4u);
}

// With full listing "entries" turns from a number into an array of the raw 16-bit values: 12292 is
// 0x3004. The option is written with an equals sign in one run and with a separate value in the
// other, so both forms are covered.
TEST_F(Dump, FullRelocationsListEveryEntry) {
    const std::string file = write(fullImage(32), "full.exe");
    const ProgramResult json =
        run({"dump", "--json", "--only", "relocations", "--relocations=full", file});
    EXPECT_EQ(
        Json::parse(json.out)["relocations"],
        Json::parse(R"([{"virtual_address": 4096, "size_of_block": 12, "entries": [12292, 12296]},
                              {"virtual_address": 8192, "size_of_block": 12, "entries": [12300, 0]}])"));
    const ProgramResult text =
        run({"dump", "--only", "relocations", "--relocations", "full", file});
    // The Type column is fitted to each block, so the second table is one character wider because
    // of ABSOLUTE. The RVA is the block's address plus the low 12 bits of the entry: 0x2000 +
    // 0x00C = 0x200C.
    EXPECT_EQ(text.out, R"(File: full.exe
Format: PE32 (32-bit)

Base relocations (2 blocks, 4 entries)
  VirtualAddress 0x00001000  SizeOfBlock 0x0000000c  2 entries
    Entry   Type         Offset  RVA
    0x3004  3 (HIGHLOW)  0x0004  0x00001004
    0x3008  3 (HIGHLOW)  0x0008  0x00001008
  VirtualAddress 0x00002000  SizeOfBlock 0x0000000c  2 entries
    Entry   Type          Offset  RVA
    0x300c  3 (HIGHLOW)   0x000c  0x0000200c
    0x0000  0 (ABSOLUTE)  0x0000  0x00002000

)");
}

// A text of more than 4 MiB is made where it is written, piece by piece, instead of on a
// worker thread: with threads it comes out as it does with one, in order between the
// texts that are made whole.
TEST_F(Dump, ALargeTextIsWrittenInPiecesInItsPlace) {
    // 0xFFF0 is 65520 entries, and two such blocks give 131040 rows of 44 characters with the line
    // end, about 5.8 million bytes, which is above the 4 MiB limit. Fewer entries or shorter rows
    // could drop the text below it, and the test would no longer reach the piecewise path.
    RelocationBlockFields block{0x1000, std::vector<std::uint16_t>(0xFFF0, 0x3004)};
    const ByteVector relocations = relocationTable({block, block});
    const std::string large =
        write(ImageBuilder(32)
                  .section(".reloc", 0x1000, relocations)
                  .directory(5, 0x1000, static_cast<std::uint32_t>(relocations.size())),
              "large.exe");
    const std::string small = write(fullImage(32), "full.exe");
    // Large files stand between small ones, so a large text written too early or too late would
    // end up in the wrong place.
    const std::vector<std::string> files = {small, large, small, large, small};
    std::vector<std::string> one = {"dump", "--relocations", "full", "-j", "1"};
    std::vector<std::string> three = {"dump", "--relocations", "full", "-j", "3"};
    one.insert(one.end(), files.begin(), files.end());
    three.insert(three.end(), files.begin(), files.end());
    const ProgramResult alone = run(one);
    EXPECT_EQ(alone.exitStatus, 0);
    // The product is taken before the shift, which makes 8 MiB: 4 MiB for each of the two large
    // files. It checks that the input really is large enough for this test.
    EXPECT_GT(alone.out.size(), std::size_t{2 * 4 << 20});
    // The run with one job is the measure, so this holds both the content and the order of all
    // five texts.
    EXPECT_EQ(run(three).out, alone.out);
}

TEST_F(Dump, NamesFromTheFileCannotReachTheTerminalAndStayValidJson) {
    // A section name with an escape sequence and a Latin-1 byte; an import and a
    // resource name with bytes above 0x7F.
    const BuiltImports imports =
        buildImports(32, {{"caf\xe9.dll", {byName("\x1b]0;x\x07")}}}, 0x2000);
    // The byte 0xE9 at both ends of the name is not valid UTF-8 by itself, so copying it through
    // unchanged would break the JSON.
    const ByteVector rsrc = ResourceBuilder().add("\xe9t\xe9", 1, 0, bytesOf("x")).build(0x3000);
    const Image image = ImageBuilder(32)
                            .section("\x1b[2J\xe9", 0x2000, imports.bytes)
                            .section(".rsrc", 0x3000, rsrc)
                            .directory(1, 0x2000, imports.directorySize)
                            .directory(2, 0x3000, static_cast<std::uint32_t>(rsrc.size()))
                            .build();
    image.writeTo(dir / "names.exe");

    const ProgramResult text = run({"dump", "--only", "sections,imports,resources", "names.exe"});
    // No escape byte at all may appear in the text; the checks after it look for its visible form,
    // a backslash, an x and two hex digits, in each of the three parts.
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    EXPECT_NE(text.out.find("  0  \\x1b[2J\\xe9  "), std::string::npos);
    EXPECT_NE(text.out.find("  caf\\xe9.dll (1 function)"), std::string::npos);
    EXPECT_NE(text.out.find("  \\x1b]0;x\\x07\n"), std::string::npos);
    EXPECT_NE(text.out.find("  Type \"\\xe9t\\xe9\"\n"), std::string::npos);

    // Each byte stands for the code point of its value.
    const ProgramResult json =
        run({"dump", "--json", "--only", "sections,imports,resources", "names.exe"});
    // The parser throws on bytes that are not UTF-8, so getting through here is already half of
    // the check.
    const Json dump = Json::parse(json.out);
    // The section name's byte 0xE9 has to come back as U+00E9, which is two bytes in UTF-8, and
    // the escape byte as U+001B, so a reader can get the original bytes back from the code points.
    EXPECT_EQ(dump["sections"][0]["name"], "\u001b[2J\u00e9");
    EXPECT_EQ(dump["imports"][0]["name"], "caf\u00e9.dll");
    EXPECT_EQ(dump["imports"][0]["functions"][0]["name"], "\u001b]0;x\u0007");
    EXPECT_EQ(dump["resources"][0]["name"], "\u00e9t\u00e9");
}

// Every input has its JSON record, in the order given; one that is no image holds only
// its error, with a sentence that says what it is.
TEST_F(Dump, EveryInputGetsARecordAndTheNextFileFollows) {
    const std::string first = write(fullImage(32), "first.exe");
    // The text is 32 bytes long, below the 64 of a DOS header, and is therefore turned down for
    // its length before its first bytes matter.
    writeFile(dir / "notes.txt", bytesOf("not a PE file at all, just text\n"));
    Image rom = ImageBuilder(32).magic(0x0107).build();
    rom.writeTo(dir / "rom.exe");
    std::filesystem::create_directory(dir / "folder");
    const std::string last = write(fullImage(64), "last.exe");

    // Four bad inputs stand between two good ones, each failing in its own way: absent, too short,
    // of an unknown header kind, and no file at all.
    const ProgramResult result = run({"dump", "--json", "--only", "file_header", first,
                                      "missing.exe", "notes.txt", "rom.exe", "folder", last});
    // One failed input is enough for status 1, even though the last file was dumped without
    // trouble.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err,
              "kesto dump: missing.exe: no such file\n"
              "kesto dump: notes.txt: not a PE image: shorter than a DOS header\n"
              "kesto dump: rom.exe: a PE image with an optional header of unknown Magic 0x0107, "
              "neither PE32 (0x010b) nor PE32+ (0x020b)\n"
              "kesto dump: folder: it is a directory\n");
    std::istringstream lines(result.out);
    std::string line;
    std::vector<Json> records;
    while (std::getline(lines, line)) records.push_back(Json::parse(line));
    // Stops the test when the count is off, since the checks below take records by index.
    ASSERT_EQ(records.size(), 6u);
    std::vector<std::string> files;
    for (const Json& record : records) files.push_back(record["file"]);
    EXPECT_EQ(files, (std::vector<std::string>{"first.exe", "missing.exe", "notes.txt", "rom.exe",
                                               "folder", "last.exe"}));
    // The part that was asked for is there as null, so each record has the same keys whether or
    // not its file could be read.
    EXPECT_EQ(records[2], Json::parse(R"({"file": "notes.txt", "bits": null, "file_header": null,
        "errors": {"input": {"class": "InvalidFormat", "unit": 6, "location": 96,
                             "message": "not a PE image: shorter than a DOS header"}}})"));
    // The error for a missing file carries no unit, unlike the one for a file that was read and
    // found not to be an image.
    EXPECT_TRUE(records[1]["errors"]["input"]["unit"].is_null());
    EXPECT_EQ(records[5]["errors"], Json::object());
}

// Text of 64 bytes or more that is no PE image, and an MZ file without a PE header.
TEST_F(Dump, FilesThatAreNoPeImageSayWhatTheyLack) {
    // 200 bytes pass the length check that stops a short text, so it is the missing MZ signature
    // that gets reported.
    writeFile(dir / "long.txt", ByteVector(200, 'a'));
    Image image = ImageBuilder(32).build();
    // Spoils the first letter of the PE signature and leaves the DOS header intact, so that
    // e_lfanew can still be followed to offset 0x80.
    image.putU8(image.layout.peHeader, 'Q');
    image.writeTo(dir / "mz.exe");
    const ProgramResult result = run({"dump", "long.txt", "mz.exe"});
    EXPECT_EQ(result.exitStatus, 1);
    // In text form a file that is no image leaves nothing on standard output; in JSON it would
    // still have a record.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "kesto dump: long.txt: not a PE image: no MZ signature\n"
              "kesto dump: mz.exe: not a PE image: no PE signature at e_lfanew 0x00000080\n");
}

// Images for machines that quarvel leaves alone are dumped all the same, the machine
// named when it is known and shown as a number when not.
TEST_F(Dump, EveryMachineIsDumped) {
    struct Case {
        int bits;
        std::uint16_t machine;
        const char* name;  // null: not a known machine
    };
    for (const Case& c :
         {Case{64, 0xAA64, "ARM64"}, Case{64, 0xA641, "ARM64EC"}, Case{64, 0xA64E, "ARM64X"},
          Case{32, 0x01C4, "ARMNT"}, Case{32, 0x1234, nullptr}}) {
        // The machine is changed in the header alone; the width comes from the image built for it,
        // and the contents are the same for each case.
        const std::string file = write(fullImage(c.bits).machine(c.machine), "m.exe");
        const ProgramResult json = run({"dump", "--json", "--only", "file_header,exports", file});
        EXPECT_EQ(json.exitStatus, 0) << c.machine;
        const Json dump = Json::parse(json.out);
        EXPECT_EQ(dump["bits"], c.bits);
        EXPECT_EQ(dump["file_header"]["machine"], c.machine);
        // A default-made Json is null, which is what the dump must give for a machine it has no
        // name for, next to the number itself.
        EXPECT_EQ(dump["file_header"]["machine_name"], c.name ? Json(c.name) : Json());
        // The three exports show that the directories are read whatever the machine is.
        EXPECT_EQ(dump["exports"]["functions"].size(), 3u);
        const ProgramResult text = run({"dump", "--only", "file_header", file});
        // The brackets are part of the search so that ARM64 is not found inside ARM64EC or ARM64X.
        EXPECT_NE(text.out.find(std::string("(") + (c.name ? c.name : "unknown machine") + ")"),
                  std::string::npos)
            << text.out;
    }
}

// NumberOfSections 65535: the headers and the section headers that lie whole in the file
// (the four written and what the bytes after them make) are dumped, and the directories
// that the sections hold are read as usual.
TEST_F(Dump, ADamagedSectionCountDumpsTheSectionsThatFit) {
    Image image = fullImage(64).build();
    // NumberOfSections follows the 2-byte Machine field; 0xFFFF is the largest value it can hold.
    image.putU16(image.layout.fileHeader + 2, 0xFFFF);
    image.writeTo(dir / "many.exe");
    // Counts the whole 40-byte headers between the table's start and the file's end. Here the file
    // has 2645 bytes and the table starts at 392, so (2645 - 392) / 40 gives 56, and the 13 bytes
    // left over are no header.
    const std::string fit = std::to_string((image.bytes.size() - image.layout.sectionTable) / 40);
    const ProgramResult result =
        run({"dump", "--json", "--only", "file_header,sections,exports", "many.exe"});
    // Unlike a damaged directory, a damaged section table makes the file count as failed, although
    // its parts are dumped.
    EXPECT_EQ(result.exitStatus, 1);
    const std::string message =
        "PE header: the section table of 65535 sections runs past the end of the file; the " + fit +
        " that fit are shown";
    EXPECT_EQ(result.err, "kesto dump: many.exe: " + message + "\n");
    const Json dump = Json::parse(result.out);
    EXPECT_EQ(dump["file_header"]["number_of_sections"], 65535);
    EXPECT_EQ(std::to_string(dump["sections"].size()), fit);
    // The four real headers come first, so the sections made from the bytes behind them do not
    // keep an RVA from being found in the right one.
    EXPECT_EQ(dump["sections"][3]["name"], ".edata");
    EXPECT_EQ(dump["exports"]["name"], "full.dll");
    EXPECT_EQ(dump["errors"]["pe_header"]["message"], message);

    const ProgramResult text = run({"dump", "--only", "sections", "many.exe"});
    // In the text the heading gives both counts, with the error below it and then the table, so a
    // reader sees that the list is cut before reading it.
    EXPECT_NE(text.out.find("Sections (" + fit + " of 65535)\n  error: " + message +
                            " (InvalidFormat, unit 7, location 766)\n  #"),
              std::string::npos)
        << text.out;
}

TEST_F(Dump, AFileWhoseHeadersCannotBeReadIsDumpedAsFarAsItGoesAndCountsAsFailed) {
    // A PE32+ image without sections, cut 14 bytes into its data directories: long enough
    // for the 32-bit look at it that tells the width, too short for its own header.
    Image image = ImageBuilder(64).build();
    // The NT headers take 4 + 20 + 224 = 248 bytes in PE32 and 4 + 20 + 240 = 264 in PE32+. A
    // length of 250 lies between the two, so the first look succeeds and the full read comes up 14
    // bytes short.
    image.truncate(image.layout.peHeader + 250);
    image.writeTo(dir / "cut.exe");
    const ProgramResult result =
        run({"dump", "--json", "--only", "dos,file_header,tls", "cut.exe"});
    EXPECT_EQ(result.exitStatus, 1);
    const std::string message =
        "PE header: the NT headers at offset 0x00000080 (e_lfanew) run past the end of the file";
    EXPECT_EQ(result.err, "kesto dump: cut.exe: " + message + "\n");
    const Json dump = Json::parse(result.out);
    // The DOS header lies before the cut and is still dumped.
    EXPECT_EQ(dump["dos"]["e_lfanew"], 0x80);
    EXPECT_TRUE(dump["file_header"].is_null());
    EXPECT_TRUE(dump["tls"].is_null());
    // One error covers everything that depends on the headers: the TLS part is null without an
    // error of its own.
    EXPECT_EQ(dump["errors"], Json({{"pe_header",
                                     {{"class", "InvalidFormat"},
                                      {"unit", 7},
                                      {"location", 699},
                                      {"message", message}}}}));
}

// Named with --only, the resources are the whole tree with each digest on its own line,
// and the IAT of a PE32+ image is its 64-bit slots.
TEST_F(Dump, NamedLongPartsAreShownInFull) {
    const ProgramResult result =
        run({"dump", "--only", "iat,resources", write(fullImage(64), "full64.exe")});
    EXPECT_EQ(result.exitStatus, 0);
    // The five slots are KERNEL32's two imports and its end, then msvcrt's import and its end.
    // They are printed at full width here, while the JSON form splits each into two halves.
    EXPECT_EQ(result.out, R"(File: full64.exe
Format: PE32+ (64-bit)

Import address table (5 entries)
  Index  Value
  0      0x0000000000004094
  1      0x8000000000000010
  2      0x0000000000000000
  3      0x00000000000040a2
  4      0x0000000000000000

Resources (2 types, 2 data entries)
  Type 3 (ICON)
    Name 1
      Language 1033  OffsetToData 0x000030b8  Size 0x00000003  CodePage 0
        SHA-256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
  Type "PNG"
    Name "LOGO"
      Language 0  OffsetToData 0x000030c0  Size 0x00000008  CodePage 1252
        SHA-256 4c4b6a3be1314ab86138bef4314dde022e600960d8689a2c8f8631802d20dab6

)");
}

// A type name of 30,000 characters among 2,000 types (in both tree shapes) padded every
// row of the type table to its width: 60 MB of text for a file of 200 KB. In a padded
// column the name is cut; on a line of its own and in the JSON it is whole.
TEST_F(Dump, ALongNameIsCutInAPaddedColumnOnly) {
    const std::string name(30000, 'A');
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared language table" : "a language table per type");
        // The helper makes 2000 types with a name of 30000 characters among them, with the
        // language tables either shared or separate.
        const ByteVector image = wideTypeNames(2000, 30000, shared);
        writeFile(dir / "wide.exe", image);

        const ProgramResult text = run({"dump", "wide.exe"});
        EXPECT_EQ(text.exitStatus, 0);
        // Ties the output to the size of the input, so padding that multiplies the long name by
        // the number of rows fails whatever the exact text is.
        EXPECT_LT(text.out.size(), 2 * image.size());
        std::istringstream lines(text.out);
        std::size_t widest = 0;
        for (std::string line; std::getline(lines, line);) widest = std::max(widest, line.size());
        EXPECT_LE(widest, 120u);
        // The cut form is 29 characters, three dots and the two quotes, 34 in all, followed by the
        // count in the next column.
        EXPECT_NE(text.out.find("\n  \"" + std::string(29, 'A') + "...\"  1 "), std::string::npos);

        const ProgramResult tree = run({"dump", "--only", "resources", "wide.exe"});
        // The line breaks around the name make sure that it stands whole and alone on its line,
        // with no padding behind it.
        EXPECT_NE(tree.out.find("\n  Type \"" + name + "\"\n"), std::string::npos);
        const Json json =
            Json::parse(run({"dump", "--json", "--only", "resources", "wide.exe"}).out);
        EXPECT_EQ(json["resources"][0]["name"], name);
    }
}

// `-` is standard input, as often as it is given; -j changes nothing in what is written.
TEST_F(Dump, StandardInputAndJobs) {
    const std::string image = write(fullImage(64), "full64.exe");
    // The missing file in the middle checks that an error keeps its place between two results in
    // both runs; it is also why the status below is 1.
    const ProgramResult fromFile = run({"dump", "--json", "-j", "1", image, "nothing", image});
    const ByteVector bytes = readFile(dir / image);
    // The bytes are sent once but asked for twice, and a pipe cannot be read again, so the second
    // `-` has to be served from what the first one read.
    const ProgramResult fromStdin =
        runProgram(KESTO_TOOL_PATH, {"dump", "--json", "-j", "3", "-", "nothing", "-"}, dir.path(),
                   std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(fromStdin.exitStatus, 1);
    std::string expected = fromFile.out;
    // Turns the output for the named file into the one expected for standard input. The 12
    // characters are the name with its quotes, and the loop ends because the replacement does not
    // contain what is searched for.
    for (std::size_t at; (at = expected.find("\"full64.exe\"")) != std::string::npos;) {
        expected.replace(at, 12, "\"-\"");
    }
    EXPECT_EQ(fromStdin.out, expected);
}

TEST_F(Dump, UsageErrorsExitWithTwoAndPrintNothingOnStandardOutput) {
    // In order: no subcommand, an unknown one, no file, an unknown part, an unknown part behind a
    // good one, a bad value and an unknown option. No a.exe exists in the scratch directory, so
    // status 2 also shows that the arguments are checked before a file is opened; a missing file
    // would give 1.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"dump"},
        {"dump", "--only", "headers", "a.exe"},
        {"dump", "--only", "sections,bogus", "a.exe"},
        {"dump", "--relocations=some", "a.exe"},
        {"dump", "--pretty", "a.exe"},
    };
    for (const auto& arguments : cases) {
        const ProgramResult result = run(arguments);
        // The first case has no last argument to show, and back() must not be called on an empty
        // vector.
        const std::string shown = arguments.empty() ? "(none)" : arguments.back();
        EXPECT_EQ(result.exitStatus, 2) << shown;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_NE(result.err, "") << shown;
    }
}

TEST_F(Dump, HelpAndVersionGoToStandardOutputWithExitZero) {
    const ProgramResult help = run({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.err, "");
    // Checks key pieces instead of the whole help, so wording can change without breaking the
    // test; the line break and indent before "dump" find it in the list of subcommands.
    EXPECT_NE(help.out.find("Usage: kesto [OPTIONS] SUBCOMMAND"), std::string::npos);
    EXPECT_NE(help.out.find("\n  dump "), std::string::npos);

    const ProgramResult dumpHelp = run({"dump", "--help"});
    EXPECT_EQ(dumpHelp.exitStatus, 0);
    for (const char* option : {"--json", "--only PARTS", "--relocations", "FILE"}) {
        EXPECT_NE(dumpHelp.out.find(option), std::string::npos) << option;
    }

    const ProgramResult version = run({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // KESTO_VERSION is a string literal joined to its neighbours at compile time, so the test and
    // the tool must be built with the same value.
    EXPECT_EQ(version.out, "kesto " KESTO_VERSION "\n");
}

}  // namespace
