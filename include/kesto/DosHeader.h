// The 64-byte MS-DOS header at the start of every PE file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <kesto/buffer/ByteVector.h>
#include <kesto/buffer/ImageBytes.h>

namespace Kesto {

class DosHeader {
  public:
    // Throw sites, unit 6.
    static constexpr std::int32_t kLocationCannotOpen = 91;
    static constexpr std::int32_t kLocationFileTooShort = 96;
    static constexpr std::int32_t kLocationBlockTooShort = 119;
    static constexpr std::int32_t kLocationCannotWrite = 196;

    // Reads the first 64 bytes of the file. Throws CannotOpenFile (91), or InvalidFormat
    // (96) for a file below 64 bytes; a throw leaves every field as it was. Neither the
    // magic nor e_lfanew is checked.
    void read(const std::string& fileName);
    // The same over the bytes of a whole file: InvalidFormat (96) when they are fewer
    // than 64.
    void read(ByteView image);
    // Reads the first 64 bytes of a memory block; InvalidFormat (119) when it is shorter.
    void read(const std::uint8_t* data, std::uint32_t length);
    // Replaces the vector's content with the 64-byte on-disk form.
    void rebuild(ByteVector& bytes) const;
    std::uint32_t size() const noexcept { return kSize; }
    // Writes the on-disk form at file offset `offset`, keeping the file's other bytes;
    // creates the file when it does not exist. CannotOpenFile (196) when neither works.
    void write(const std::string& fileName, std::uint32_t offset) const;

    bool isInvalid() const noexcept;
    void makeValid() noexcept;

    std::uint16_t getMagic() const noexcept { return e_magic; }
    std::uint16_t getCblp() const noexcept { return e_cblp; }
    std::uint16_t getCp() const noexcept { return e_cp; }
    std::uint16_t getCrlc() const noexcept { return e_crlc; }
    std::uint16_t getCparhdr() const noexcept { return e_cparhdr; }
    std::uint16_t getMinalloc() const noexcept { return e_minalloc; }
    std::uint16_t getMaxalloc() const noexcept { return e_maxalloc; }
    std::uint16_t getSs() const noexcept { return e_ss; }
    std::uint16_t getSp() const noexcept { return e_sp; }
    std::uint16_t getCsum() const noexcept { return e_csum; }
    std::uint16_t getIp() const noexcept { return e_ip; }
    std::uint16_t getCs() const noexcept { return e_cs; }
    std::uint16_t getLfarlc() const noexcept { return e_lfarlc; }
    std::uint16_t getOvno() const noexcept { return e_ovno; }
    // Words of e_res (index below 4) and e_res2 (index below 10); a larger index
    // throws std::out_of_range and touches nothing.
    std::uint16_t getRes(std::uint32_t index) const;
    std::uint16_t getOemid() const noexcept { return e_oemid; }
    std::uint16_t getOeminfo() const noexcept { return e_oeminfo; }
    std::uint16_t getRes2(std::uint32_t index) const;
    // File offset of the PE header.
    std::uint32_t getLfanew() const noexcept { return e_lfanew; }

    void setMagic(std::uint16_t value) noexcept { e_magic = value; }
    void setCblp(std::uint16_t value) noexcept { e_cblp = value; }
    void setCp(std::uint16_t value) noexcept { e_cp = value; }
    void setCrlc(std::uint16_t value) noexcept { e_crlc = value; }
    void setCparhdr(std::uint16_t value) noexcept { e_cparhdr = value; }
    void setMinalloc(std::uint16_t value) noexcept { e_minalloc = value; }
    void setMaxalloc(std::uint16_t value) noexcept { e_maxalloc = value; }
    void setSs(std::uint16_t value) noexcept { e_ss = value; }
    void setSp(std::uint16_t value) noexcept { e_sp = value; }
    void setCsum(std::uint16_t value) noexcept { e_csum = value; }
    void setIp(std::uint16_t value) noexcept { e_ip = value; }
    void setCs(std::uint16_t value) noexcept { e_cs = value; }
    void setLfarlc(std::uint16_t value) noexcept { e_lfarlc = value; }
    void setOvno(std::uint16_t value) noexcept { e_ovno = value; }
    void setRes(std::uint32_t index, std::uint16_t value);
    void setOemid(std::uint16_t value) noexcept { e_oemid = value; }
    void setOeminfo(std::uint16_t value) noexcept { e_oeminfo = value; }
    void setRes2(std::uint32_t index, std::uint16_t value);
    void setLfanew(std::uint32_t value) noexcept { e_lfanew = value; }

  private:
    static constexpr std::uint32_t kSize = 64;

    void parse(ByteView bytes);

    std::uint16_t e_magic = 0;
    std::uint16_t e_cblp = 0;
    std::uint16_t e_cp = 0;
    std::uint16_t e_crlc = 0;
    std::uint16_t e_cparhdr = 0;
    std::uint16_t e_minalloc = 0;
    std::uint16_t e_maxalloc = 0;
    std::uint16_t e_ss = 0;
    std::uint16_t e_sp = 0;
    std::uint16_t e_csum = 0;
    std::uint16_t e_ip = 0;
    std::uint16_t e_cs = 0;
    std::uint16_t e_lfarlc = 0;
    std::uint16_t e_ovno = 0;
    std::array<std::uint16_t, 4> e_res{};
    std::uint16_t e_oemid = 0;
    std::uint16_t e_oeminfo = 0;
    std::array<std::uint16_t, 10> e_res2{};
    std::uint32_t e_lfanew = 0;
};

}  // namespace Kesto
