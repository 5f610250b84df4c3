// Editing a file: its reads, with what went wrong in words, and the edit saved through
// the atomic replacement of ReplaceFilePosix.cpp or ReplaceFileWindows.cpp.
#include <kesto/FileEdit.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <system_error>

#include <kesto/PeFile.h>

namespace Kesto {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxLinks = 40;

[[noreturn]] void fail(std::int32_t location, int systemError, std::string text) {
    throw FileError(location, systemError, std::move(text));
}

// The size of a file to be read whole, checked as a PE image's must be.
std::uint64_t checkedFileSize(const std::string& path) {
    std::error_code code;
    const fs::file_status status = fs::status(path, code);
    if (code || !fs::exists(status)) fail(kLocationFileMissing, ENOENT, "no such file");
    if (fs::is_directory(status)) fail(kLocationFileIsDirectory, EISDIR, "is a directory");
    const std::uintmax_t size = fs::file_size(path, code);
    if (code) fail(kLocationFileCannotOpen, code.value(), "cannot be opened");
    // PE offsets and resource sizes are 32-bit: a larger file holds no such image.
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        fail(kLocationFileTooLarge, EFBIG, "larger than 4 GiB");
    }
    return size;
}

}  // namespace

FileError::FileError(std::int32_t location, int systemError, std::string text)
    : CannotOpenFile(Units::FileEdit, location),
      m_systemError(systemError),
      m_text(std::make_shared<const std::string>(std::move(text))) {}

ByteVector readFileBytes(const std::string& path, std::size_t room) {
    const std::uint64_t size = checkedFileSize(path);
    std::ifstream stream(path, std::ios::binary);
    if (!stream) fail(kLocationFileCannotOpen, errno, "cannot be opened");
    ByteVector bytes;
    bytes.reserve(static_cast<std::size_t>(size) + room);
    bytes.resize(static_cast<std::size_t>(size));
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (!stream || stream.peek() != std::char_traits<char>::eof()) {
        fail(kLocationFileReadShort, 0, "cannot be read whole (did it change while being read?)");
    }
    return bytes;
}

fs::path followLinks(const fs::path& path, std::string& error) {
    fs::path current = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        std::error_code code;
        if (!fs::is_symlink(fs::symlink_status(current, code))) return current;
        const fs::path next = fs::read_symlink(current, code);
        if (code) {
            error = "cannot read the link " + current.string() + ": " + code.message();
            return {};
        }
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    error = path.string() + ": too many levels of symbolic links";
    return {};
}

FileEdit::FileEdit(ImageEdit edit, std::string path, std::uint64_t size)
    : ImageEdit(std::move(edit)), m_path(std::move(path)), m_size(size) {}

FileEdit FileEdit::open(const std::string& path) {
    const std::uint64_t size = checkedFileSize(path);
    const std::unique_ptr<PeFile> file = createPeFileOfAnyMachine(path);
    if (!file) throw Exceptions::InvalidFormat(Units::FileEdit, kLocationFileNotPeImage);
    file->readDosHeader();
    file->readPeHeader();
    file->readResourceDirectory();
    return FileEdit(ImageEdit(*file), path, size);
}

ImageWriteResult FileEdit::build() const {
    // The bytes are read once the tree is changed, with room for the new tree, so that
    // the writer lays the new file out in the same vector.
    ByteVector image = readFileBytes(m_path, roomNeeded());
    if (image.size() != m_size) fail(kLocationFileChanged, 0, "changed while being edited");
    return apply(std::move(image));
}

void FileEdit::write(std::span<const std::uint8_t> image, const fs::path& target,
                     SignalCleanup signals) {
    std::error_code code;
    const fs::perms mode = fs::status(m_path, code).permissions();
    const fs::perms newFileMode = code ? fs::perms(0644) : mode;
    const bool overInput = fs::equivalent(target, m_path, code);
    replaceFile(target, image, newFileMode, signals);
    // The file edited is now the new image, which the tree describes: a later build
    // starts from it.
    if (overInput) m_size = image.size();
}

void FileEdit::save() { save(m_path); }

void FileEdit::save(const fs::path& target) { write(build().image, target); }

}  // namespace Kesto
