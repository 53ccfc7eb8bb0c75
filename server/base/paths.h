#pragma once
// Paths are UTF-8 text everywhere in the server (command line, configuration file, SQLite, the
// log). Only here do they become what the operating system takes: the same bytes on POSIX, wide
// characters on Windows, where a narrow path would be read in the ANSI code page and a name such
// as "Año" would not be found.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace server {

std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const std::filesystem::path& path);

// Puts `from` in the place of `to`, replacing a file that is already there (a plain rename does
// not on Windows). Raises std::runtime_error naming `to` and the reason.
void replaceFile(const std::string& from, const std::string& to);

// Removes a file if it exists; errors are ignored (used to clean up after a failure).
void removeFileQuietly(const std::string& path) noexcept;

// What the server checks of a file before it opens it, from the system's own view of the file.
struct FileStatus {
    bool exists = false;
    bool regular = false;   // a plain file (not a folder)
    bool readable = false;  // this process may read it
    // Nobody may write it (every write permission taken away), or this process may not.
    bool readOnly = false;
    // Other users than the owner may read or write it. Windows keeps that in the file's access
    // control list, which this does not judge: false there.
    bool sharedWithOthers = false;
};
FileStatus fileStatus(const std::string& path);

enum class NewFile { Written, AlreadyThere, Failed };
// Creates `path` only if nothing is there (a link planted there is not followed), readable and
// writable by its owner alone whatever the umask, writes `data` and flushes it to the disk.
NewFile writeNewPrivateFile(const std::string& path, std::string_view data);

// A file kept open for reading: its first `mapped` bytes (none for 0) mapped read-only and shared
// with every process that maps the file (what they write through their mapping shows here at once),
// and reads at an offset. Used for SQLite's WAL index, which SQLite maps the same way. open() gives
// nothing when the file is shorter than `mapped` or cannot be opened or mapped, and on Windows,
// where the callers take their slower way instead.
class SharedFile {
public:
    static std::unique_ptr<SharedFile> open(const std::string& path, std::size_t mapped);
    ~SharedFile();
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    // The mapped bytes (nullptr when none); read them through this pointer each time (other
    // processes change them).
    const volatile unsigned char* mapped() const { return m_map; }
    // Reads exactly `size` bytes at `offset`; false on an error or a short read.
    bool readAt(std::uint64_t offset, void* to, std::size_t size) const;

private:
    SharedFile(int fd, const volatile unsigned char* map, std::size_t size)
        : m_fd(fd), m_map(map), m_size(size) {}
    int m_fd;
    const volatile unsigned char* m_map;
    std::size_t m_size;
};

// A new empty folder of this process's own in the system's temporary folder (its name starts with
// `prefix`). Raises std::runtime_error when none can be made.
std::string makeTemporaryFolder(const std::string& prefix);
// Removes a folder and what it holds; errors are ignored.
void removeFolderQuietly(const std::string& path) noexcept;

// The folder of the running executable, as UTF-8 (the program's own path from the system; argv0's
// folder only where the system does not tell).
std::string executableDirectory(const char* argv0);

// The command line as UTF-8. On POSIX that is argv itself; on Windows argv is in the ANSI code page
// (a "--db C:\\Año\\tovenal.db" would lose its ñ), so the wide command line is converted instead.
std::vector<std::string> utf8Arguments(int argc, const char* const* argv);

}  // namespace server
