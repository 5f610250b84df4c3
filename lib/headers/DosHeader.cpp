// Reading, rebuilding and writing the MS-DOS header.
#include <kesto/DosHeader.h>

#include <stdexcept>

#include <kesto/Exceptions.h>
#include <kesto/PeFormat.h>
#include <kesto/buffer/InputBuffer.h>
#include <kesto/buffer/OutputBuffer.h>

#include "FileWrite.h"

namespace Kesto {

// Turns the 64 bytes of the MS-DOS header into fields and back. The read overloads check that
// enough bytes are there and leave the rest to parse, whose field order rebuild repeats, so the
// two have to change together. Reading accepts any magic number; isInvalid is the separate test
// for it.
static_assert(kDosHeaderSize == 64);

void DosHeader::read(const std::string& fileName) {
    read(ImageBytes::readFile(fileName, Units::DosHeader, kLocationCannotOpen).view());
}

void DosHeader::read(ByteView image) {
    if (!image.holds(0, kSize)) {
        throw Exceptions::InvalidFormat(Units::DosHeader, kLocationFileTooShort);
    }
    parse(image.sub(0, kSize));
}

// A longer block is accepted, and only its first kSize bytes are used.
void DosHeader::read(const std::uint8_t* data, std::uint32_t length) {
    if (length < kSize) {
        throw Exceptions::InvalidFormat(Units::DosHeader, kLocationBlockTooShort);
    }
    parse(ByteView(std::span<const std::uint8_t>(data, kSize)));
}

// The order and width of the fields are the file layout: 14 words take 28 bytes, e_res 8, the two
// OEM words 4 and e_res2 20, which puts e_lfanew at 60.
void DosHeader::parse(ByteView bytes) {
    InputBuffer buffer(bytes);
    buffer >> e_magic >> e_cblp >> e_cp >> e_crlc >> e_cparhdr >> e_minalloc >> e_maxalloc >>
        e_ss >> e_sp >> e_csum >> e_ip >> e_cs >> e_lfarlc >> e_ovno;
    for (auto& word : e_res) buffer >> word;
    buffer >> e_oemid >> e_oeminfo;
    for (auto& word : e_res2) buffer >> word;
    buffer >> e_lfanew;
}

void DosHeader::rebuild(ByteVector& bytes) const {
    OutputBuffer buffer(bytes);
    buffer << e_magic << e_cblp << e_cp << e_crlc << e_cparhdr << e_minalloc << e_maxalloc << e_ss
           << e_sp << e_csum << e_ip << e_cs << e_lfarlc << e_ovno;
    for (auto word : e_res) buffer << word;
    buffer << e_oemid << e_oeminfo;
    for (auto word : e_res2) buffer << word;
    buffer << e_lfanew;
}

void DosHeader::write(const std::string& fileName, std::uint32_t offset) const {
    ByteVector bytes;
    // Rebuilt in memory first, so the file is touched only once all the bytes exist.
    rebuild(bytes);
    writeBytesAt(fileName, offset, bytes, Units::DosHeader, kLocationCannotWrite);
}

// Looks at the magic number alone; e_lfanew may still point anywhere.
bool DosHeader::isInvalid() const noexcept { return e_magic != kDosMagic; }

void DosHeader::makeValid() noexcept { e_magic = kDosMagic; }

// These four go through at(), so an index past the array throws std::out_of_range.
std::uint16_t DosHeader::getRes(std::uint32_t index) const { return e_res.at(index); }
std::uint16_t DosHeader::getRes2(std::uint32_t index) const { return e_res2.at(index); }
void DosHeader::setRes(std::uint32_t index, std::uint16_t value) { e_res.at(index) = value; }
void DosHeader::setRes2(std::uint32_t index, std::uint16_t value) { e_res2.at(index) = value; }

}  // namespace Kesto
