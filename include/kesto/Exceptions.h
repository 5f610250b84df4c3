// The exception family of the library: every failure is one of these, carrying the
// error code of its class, the unit number of the throwing component and the location
// number of the throw site. They carry no message text.
#pragma once

#include <cstdint>
#include <exception>

namespace Kesto {

// Unit numbers: which component threw.
namespace Units {
inline constexpr std::int32_t BoundImportDirectory = 1;
inline constexpr std::int32_t ClrHeaderDirectory = 2;
inline constexpr std::int32_t ExportDirectory = 3;
inline constexpr std::int32_t IatDirectory = 4;
inline constexpr std::int32_t ImportDirectory = 5;
inline constexpr std::int32_t DosHeader = 6;
inline constexpr std::int32_t PeHeader = 7;  // includes address translation
inline constexpr std::int32_t RelocationDirectory = 8;
inline constexpr std::int32_t ResourceDirectory = 10;
inline constexpr std::int32_t DebugDirectory = 11;
inline constexpr std::int32_t TlsDirectory = 12;
inline constexpr std::int32_t DelayImportDirectory = 13;
inline constexpr std::int32_t LoadConfigDirectory = 14;
inline constexpr std::int32_t ExceptionDirectory = 15;
inline constexpr std::int32_t CertificateTable = 16;
inline constexpr std::int32_t RichHeader = 17;
inline constexpr std::int32_t CodeViewInfo = 18;
inline constexpr std::int32_t CoffStringTable = 19;
inline constexpr std::int32_t ImageWriter = 20;  // a changed resource tree written into an image
inline constexpr std::int32_t Checksum = 21;
inline constexpr std::int32_t VersionInfo = 22;
inline constexpr std::int32_t IconFile = 23;
inline constexpr std::int32_t Manifest = 24;
inline constexpr std::int32_t StringTableResource = 25;
inline constexpr std::int32_t FileEdit = 26;  // the edits of a file and its atomic replacement
}  // namespace Units

namespace Exceptions {

// Error codes, fixed by the subclass.
enum ErrorCode : std::int32_t {
    kCannotOpenFile = 1,
    kInvalidFormat = 2,
    kInvalidName = 3,
    kEntryAlreadyExists = 4,
    kInsufficientSpace = 5,
    kInvalidFileAlignment = 6,
    kInvalidSectionAlignment = 7,
    kInvalidOffset = 8,
    kOperationFailed = 9,
    kResourceTypeDoesNotExist = 10,
};

class KestoException : public std::exception {
  public:
    KestoException(std::int32_t errorCode, std::int32_t unitNumber,
                   std::int32_t locationNumber) noexcept
        : m_errorCode(errorCode), m_unitNumber(unitNumber), m_locationNumber(locationNumber) {}

    std::int32_t getErrorCode() const noexcept { return m_errorCode; }
    std::int32_t getUnitNumber() const noexcept { return m_unitNumber; }
    std::int32_t getLocationNumber() const noexcept { return m_locationNumber; }

  private:
    std::int32_t m_errorCode;
    std::int32_t m_unitNumber;
    std::int32_t m_locationNumber;
};

// The ten subclasses differ from the base only in the error code they pass on.
class CannotOpenFile : public KestoException {
  public:
    CannotOpenFile(std::int32_t unitNumber, std::int32_t locationNumber) noexcept
        : KestoException(kCannotOpenFile, unitNumber, locationNumber) {}
};

class InvalidFormat : public KestoException {
  public:
    InvalidFormat(std::int32_t unitNumber, std::int32_t locationNumber) noexcept
        : KestoException(kInvalidFormat, unitNumber, locationNumber) {}
};

class InvalidName : public KestoException {
  public:
    InvalidName(std::int32_t unitNumber, std::int32_t locationNumber) noexcept
        : KestoException(kInvalidName, unitNumber, locationNumber) {}
};

class EntryAlreadyExists : public KestoException {
  public:
    EntryAlreadyExists(std::int32_t unitNumber, std::int32_t locationNumber) noexcept
        : KestoException(kEntryAlreadyExists, unitNumber, locationNumber) {}
};

class InsufficientSpace : public KestoException {
  public:
    InsufficientSpace(std::int32_t unitNumber, std::int32_t locationNumber) noexcept
        : KestoException(kInsufficientSpace, unitNumber, locationNumber) {}
};

class InvalidFileAlignment : public KestoException {
  public:
    InvalidFileAlignment(std::int32_t unitNumber, std::int32_t locationNumber) noexcept
        : KestoException(kInvalidFileAlignment, unitNumber, locationNumber) {}
};

class InvalidSectionAlignment : public KestoException {
  public:
    InvalidSectionAlignment(std::int32_t unitNumber, std::int32_t locationNumber) noexcept
        : KestoException(kInvalidSectionAlignment, unitNumber, locationNumber) {}
};

class InvalidOffset : public KestoException {
  public:
    InvalidOffset(std::int32_t unitNumber, std::int32_t locationNumber) noexcept
        : KestoException(kInvalidOffset, unitNumber, locationNumber) {}
};

class OperationFailed : public KestoException {
  public:
    OperationFailed(std::int32_t unitNumber, std::int32_t locationNumber) noexcept
        : KestoException(kOperationFailed, unitNumber, locationNumber) {}
};

class ResourceTypeDoesNotExist : public KestoException {
  public:
    ResourceTypeDoesNotExist(std::int32_t unitNumber, std::int32_t locationNumber) noexcept
        : KestoException(kResourceTypeDoesNotExist, unitNumber, locationNumber) {}
};

}  // namespace Exceptions
}  // namespace Kesto
