// Editing a file: its reads, with what went wrong in words, and the edit saved through
// the atomic replacement of ReplaceFilePosix.cpp or ReplaceFileWindows.cpp.
#include <kesto/FileEdit.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include <kesto/Checksum.h>
#include <kesto/ImageWriter.h>
#include <kesto/PeFile.h>
#include <kesto/buffer/ImageBytes.h>

#include "FileCopy.h"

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

[[noreturn]] void changed() { fail(kLocationFileChanged, 0, "changed while being edited"); }

constexpr std::uint64_t kFirstRead = 64 * 1024;
constexpr std::size_t kSumChunk = std::size_t{1} << 20;

// A file held open for reading, closed when it goes.
class InputFile {
  public:
    explicit InputFile(const std::string& path) : m_fd(fileio::openForReading(path)) {
        if (m_fd < 0) fail(kLocationFileCannotOpen, errno, "cannot be opened");
        if (!fileio::identify(m_fd, m_size, m_stamp)) {
            const int error = errno;
            fileio::closeFile(m_fd);
            fail(kLocationFileCannotOpen, error, "cannot be opened");
        }
    }
    ~InputFile() { close(); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    void close() {
        if (m_fd >= 0) {
            fileio::closeFile(m_fd);
            m_fd = -1;
        }
    }

    int fd() const { return m_fd; }
    std::uint64_t size() const { return m_size; }
    const FileStamp& stamp() const { return m_stamp; }

    // Throws kLocationFileChanged unless the file is still the one of `size` and `stamp`.
    void requireUnchanged(std::uint64_t size, const FileStamp& stamp) const {
        std::uint64_t nowSize = 0;
        FileStamp now;
        if (!fileio::identify(m_fd, nowSize, now) || nowSize != size || !(now == stamp)) {
            changed();
        }
    }

    void read(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
        if (!fileio::readAt(m_fd, offset, bytes)) {
            if (errno != 0) fail(kLocationFileCannotOpen, errno, "cannot be read");
            fail(kLocationFileReadShort, 0,
                 "cannot be read whole (did it change while being read?)");
        }
    }

    // The first bytes the writer needs (imageHeadSize), in a vector with room for `room`
    // more.
    ByteVector readHead(std::size_t room) const {
        ByteVector head;
        std::uint64_t want = std::min(m_size, kFirstRead);
        for (;;) {
            const std::size_t have = head.size();
            if (want > have) {
                head.resize(static_cast<std::size_t>(want));
                read(have, std::span(head.data() + have, head.size() - have));
            }
            want = imageHeadSize(head, m_size);
            if (want <= head.size()) break;
        }
        head.resize(static_cast<std::size_t>(want));
        head.reserve(head.size() + room);
        return head;
    }

  private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    FileStamp m_stamp;
};

// The checksum of the file a plan describes, its ranges read from the input.
std::uint32_t checksumOf(const ImageWritePlan& plan, const InputFile& input) {
    PeChecksum sum(*plan.checksumField);
    // PeChecksum takes pieces of whole 32-bit words: the bytes are gathered in chunks.
    std::vector<std::uint8_t> chunk(kSumChunk);
    std::size_t filled = 0;
    const auto flushIfFull = [&] {
        if (filled == chunk.size()) {
            sum.add(chunk);
            filled = 0;
        }
    };
    for (std::span<const std::uint8_t> rest(plan.head); !rest.empty();) {
        const std::size_t n = std::min(chunk.size() - filled, rest.size());
        std::memcpy(chunk.data() + filled, rest.data(), n);
        filled += n;
        rest = rest.subspan(n);
        flushIfFull();
    }
    for (const InputRange& range : plan.tail) {
        for (std::uint64_t at = range.offset, end = range.offset + range.size; at < end;) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size() - filled, end - at));
            input.read(at, std::span(chunk.data() + filled, n));
            filled += n;
            at += n;
            flushIfFull();
        }
    }
    sum.add(std::span(chunk.data(), filled));
    return sum.value();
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

FileEdit::FileEdit(ImageEdit edit, std::string path, std::uint64_t size, FileStamp stamp)
    : ImageEdit(std::move(edit)), m_path(std::move(path)), m_size(size), m_stamp(stamp) {}

FileEdit FileEdit::open(const std::string& path) {
    checkedFileSize(path);
    const InputFile input(path);
    // The headers, the section table and the sections' raw data: what the readers need,
    // without the overlay.
    return FileEdit(ImageEdit::ofImage(ImageBytes(input.readHead(0)), path), path, input.size(),
                    input.stamp());
}

ImageWriteResult FileEdit::build() const {
    // The bytes are read once the tree is changed, with room for the new tree, so that
    // the writer lays the new file out in the same vector.
    ByteVector image = readFileBytes(m_path, roomNeeded());
    if (image.size() != m_size) changed();
    return apply(std::move(image));
}

ImageWritePlan FileEdit::plan() const {
    const InputFile input(m_path);
    input.requireUnchanged(m_size, m_stamp);
    return ImageEdit::plan(input.readHead(roomNeeded()), m_size);
}

void FileEdit::followSaved(std::uint64_t size) {
    m_size = size;
    // The saved file is a new one: its stamp is the one the next save must find.
    try {
        const InputFile saved(m_path);
        m_stamp = saved.stamp();
    } catch (const FileError&) {
        m_stamp = {};
    }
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
    if (overInput) followSaved(image.size());
}

void FileEdit::write(const ImageWritePlan& plan, const fs::path& target, SignalCleanup signals) {
    std::error_code code;
    const fs::perms mode = fs::status(m_path, code).permissions();
    const fs::perms newFileMode = code ? fs::perms(0644) : mode;
    const bool overInput = fs::equivalent(target, m_path, code);
    // The ranges are read from this descriptor, the file checked to be the one the plan
    // was made from before and after: a file changed meanwhile never gives a mix.
    InputFile input(m_path);
    input.requireUnchanged(m_size, m_stamp);
    ByteVector checksummed;
    if (plan.checksumField) {
        checksummed = plan.head;
        storeU32(checksummed, *plan.checksumField, checksumOf(plan, input));
    }
    const ByteVector& head = plan.checksumField ? checksummed : plan.head;
    fileio::replaceFileWith(
        target,
        [&](int fd) {
            if (!fileio::writeAll(fd, head)) return false;
            for (const InputRange& range : plan.tail) {
                if (!fileio::copyRange(input.fd(), range.offset, range.size, fd)) {
                    if (errno == 0) changed();
                    return false;
                }
            }
            input.requireUnchanged(m_size, m_stamp);
            // Closed before the rename: Windows cannot replace a file that is held open.
            input.close();
            return true;
        },
        newFileMode, signals);
    if (overInput) followSaved(plan.size);
}

void FileEdit::save() { save(m_path); }

void FileEdit::save(const fs::path& target) { write(plan(), target); }

}  // namespace Kesto
