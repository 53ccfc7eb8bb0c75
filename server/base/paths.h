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
