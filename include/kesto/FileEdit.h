// Editing a PE file: the file read, the edits of ImageEdit made, and the new image put
// in the file's place atomically (a fresh file beside it, flushed to the disk, renamed
// over it), so that no reader ever sees it half-written. Part of Kesto::edit.
//
//     auto edit = Kesto::FileEdit::open("app.exe");
//     edit.setVersionString("CompanyName", "Example Ltd");
//     edit.setIcon(Kesto::readIconFile(Kesto::readFileBytes("app.ico")));
//     edit.save();  // or save("out.exe")
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include <kesto/Exceptions.h>
#include <kesto/ImageEdit.h>
#include <kesto/ImageWriter.h>
#include <kesto/buffer/ByteVector.h>

namespace Kesto {

// Throw sites of the file reads and writes, unit Units::FileEdit, all FileError.
inline constexpr std::int32_t kLocationFileMissing = 2610;
inline constexpr std::int32_t kLocationFileIsDirectory = 2611;
inline constexpr std::int32_t kLocationFileCannotOpen = 2612;
inline constexpr std::int32_t kLocationFileTooLarge = 2613;   // past 4 GiB: no PE image
inline constexpr std::int32_t kLocationFileReadShort = 2614;  // it changed while being read
inline constexpr std::int32_t kLocationFileChanged = 2615;    // it changed while being edited
inline constexpr std::int32_t kLocationFileReplaceFailed = 2616;
// InvalidFormat (not a FileError): FileEdit::open of a file that is no PE32 or PE32+ image.
inline constexpr std::int32_t kLocationFileNotPeImage = 2617;

// A file that cannot be read or replaced: CannotOpenFile of Units::FileEdit at the
// locations above, with the system's error number (0 when there is none) and a line for
// the user that says what failed ("no such file", "cannot write ./.app.exe.kesto-Xy12Ab:
// No space left on device"), the path being the caller's to add.
class FileError : public Exceptions::CannotOpenFile {
  public:
    FileError(std::int32_t location, int systemError, std::string text);
    int systemError() const noexcept { return m_systemError; }
    const std::string& text() const noexcept { return *m_text; }

  private:
    int m_systemError;
    std::shared_ptr<const std::string> m_text;  // shared, so that copies do not throw
};

// The whole of a file, in a vector with room for `room` more bytes. Throws FileError
// (missing, a directory, cannot be opened, past 4 GiB, shorter or longer than its size
// when read).
ByteVector readFileBytes(const std::string& path, std::size_t room = 0);

// The file a path names once every symbolic link on its last component is followed
// (at most 40 links, as the kernel allows); the path itself when it is no link. A link
// that leads to a missing file gives the path where that file would be. Empty, with
// `error` set, for a loop of links or a link that cannot be read.
std::filesystem::path followLinks(const std::filesystem::path& path, std::string& error);

// What a replacement does when SIGINT, SIGTERM or SIGHUP arrive while it writes.
enum class SignalCleanup {
    // Nothing: the process's signal handling is left alone (a killed process may leave
    // the hidden temporary file). For libraries, threads and interpreters.
    None,
    // For the span of the write, handlers that remove the temporary file and end the
    // process by the same signal, and SIGXFSZ ignored so that a file size limit fails
    // the write instead of ending the process; the old handlers come back afterwards.
    // Process-wide: for a program that writes one file at a time, such as a tool.
    RemoveTemporary,
};

// Writes `bytes` as the new content of `target`, whose links are followed first: the
// link stays and the file it leads to changes. The bytes go to a temporary file created
// exclusively in the target's folder (never through an existing name or link), are
// flushed to the disk, and the temporary file is renamed over the target. An existing
// target keeps its permissions (and, where the process may, its owner); a new one gets
// `newFileMode` less the process's umask. Throws FileError (kLocationFileReplaceFailed)
// when a step fails; the target is then as it was and no temporary file is left. One
// file per platform implements it (ReplaceFilePosix.cpp, ReplaceFileWindows.cpp).
void replaceFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                 std::filesystem::perms newFileMode, SignalCleanup signals = SignalCleanup::None);

// What tells a file's versions apart besides its size: which file it is and when it
// last changed. A save refuses a file whose stamp is not the one read at open.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;
};

// The edits of one file: its headers and resource tree read at open (the bytes up to
// the end of the sections' raw data, not the overlay behind), the same bytes read again
// when the new file is planned, and the rest copied from the file to the new one as it
// is written, so that memory stays near the size of the sections whatever the overlay.
class FileEdit : public ImageEdit {
  public:
    // Reads the file's headers and resource tree, of an image of any machine. Throws
    // FileError, InvalidFormat (kLocationFileNotPeImage) for a file that is no PE32 or
    // PE32+ image, the header and resource reads' exceptions, and ImageEdit's.
    static FileEdit open(const std::string& path);

    const std::string& path() const noexcept { return m_path; }
    // The file's size when it was opened.
    std::uint64_t originalSize() const noexcept { return m_size; }

    // The new file's bytes, the whole file read into memory; nothing is written. Throws
    // FileError (also kLocationFileChanged when the file's size changed since open) and
    // apply's exceptions.
    ImageWriteResult build() const;
    // The new file as new bytes and ranges of this file, which write copies; nothing is
    // written. Throws as build does, and kLocationFileChanged when the file is another
    // or changed since open.
    ImageWritePlan plan() const;
    // Replaces the file, or writes `target` (a new file with the input's permissions),
    // with the new bytes. Throws as build and replaceFile do. After a save over the file
    // itself, the edit goes on from the saved file, which holds its tree.
    void save();
    void save(const std::filesystem::path& target);
    // Writes bytes that build made to `target` as save does.
    void write(std::span<const std::uint8_t> image, const std::filesystem::path& target,
               SignalCleanup signals = SignalCleanup::None);
    // Writes the file that plan made to `target` as save does: its ranges are copied
    // from this file, which must not have changed since open (FileError
    // kLocationFileChanged, checked before and after the copy; the target is then as
    // it was).
    void write(const ImageWritePlan& plan, const std::filesystem::path& target,
               SignalCleanup signals = SignalCleanup::None);

  private:
    FileEdit(ImageEdit edit, std::string path, std::uint64_t size, FileStamp stamp);
    // After a save over the file: the edit goes on from the new one.
    void followSaved(std::uint64_t size);

    std::string m_path;
    std::uint64_t m_size = 0;
    FileStamp m_stamp;
};

}  // namespace Kesto
