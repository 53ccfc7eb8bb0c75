#include "server/base/paths.h"

#include <cerrno>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace server {

namespace fs = std::filesystem;

fs::path pathFromUtf8(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathToUtf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void replaceFile(const std::string& from, const std::string& to) {
    // std::filesystem::rename replaces an existing target on every system (MoveFileExW with
    // MOVEFILE_REPLACE_EXISTING on Windows), unlike std::rename.
    std::error_code ec;
    fs::rename(pathFromUtf8(from), pathFromUtf8(to), ec);
    if (ec) {
        throw std::runtime_error("No se puede escribir " + to + ": " + ec.message());
    }
}

void removeFileQuietly(const std::string& path) noexcept {
    std::error_code ignored;
    fs::remove(pathFromUtf8(path), ignored);
}

FileStatus fileStatus(const std::string& path) {
    FileStatus out;
    std::error_code ec;
    const fs::path p = pathFromUtf8(path);
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) {
        return out;
    }
    out.exists = true;
    out.regular = fs::is_regular_file(st);
    const fs::perms perms = st.permissions();
    constexpr fs::perms anyWrite =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
#ifdef _WIN32
    // The read-only attribute is what Windows reports as no write permission; reading is judged
    // by trying to open.
    out.readable = _waccess(p.c_str(), 4) == 0;
    out.readOnly = (perms & anyWrite) == fs::perms::none || _waccess(p.c_str(), 2) != 0;
#else
    out.readable = ::access(p.c_str(), R_OK) == 0;
    out.readOnly = (perms & anyWrite) == fs::perms::none || ::access(p.c_str(), W_OK) != 0;
    out.sharedWithOthers =
        (perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none;
#endif
    return out;
}

NewFile writeNewPrivateFile(const std::string& path, std::string_view data) {
    const fs::path p = pathFromUtf8(path);
#ifdef _WIN32
    // CREATE_NEW refuses anything already there, a link included; the file inherits the folder's
    // access list (the user's profile keeps others out).
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_EXISTS ? NewFile::AlreadyThere : NewFile::Failed;
    }
    DWORD done = 0;
    const bool ok = data.size() <= MAXDWORD &&
                    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr) &&
                    done == data.size() && FlushFileBuffers(h);
    CloseHandle(h);
#else
    // O_EXCL refuses a file that already exists (a link planted there cannot redirect the write),
    // O_NOFOLLOW a symbolic link, and the mode is set on the descriptor whatever the umask.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? NewFile::AlreadyThere : NewFile::Failed;
    }
    const bool ok = ::fchmod(fd, 0600) == 0 &&
                    ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
#endif
    if (!ok) {
        removeFileQuietly(path);
        return NewFile::Failed;
    }
    return NewFile::Written;
}

std::string makeTemporaryFolder(const std::string& prefix) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (!ec) {
        std::random_device seed;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const fs::path dir = base / pathFromUtf8(prefix + std::to_string(seed()));
            // create_directory is false when the folder was already there: another name, then.
            if (fs::create_directory(dir, ec) && !ec) {
                fs::permissions(dir, fs::perms::owner_all, ec);
                return pathToUtf8(dir);
            }
        }
    }
    throw std::runtime_error("No se puede crear una carpeta temporal");
}

void removeFolderQuietly(const std::string& path) noexcept {
    std::error_code ignored;
    fs::remove_all(pathFromUtf8(path), ignored);
}

std::string executableDirectory(const char* argv0) {
    fs::path exe;
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n > 0 && n < buffer.size()) {
        buffer.resize(n);
        exe = fs::path(buffer);
    }
#else
    std::error_code ec;
    exe = fs::read_symlink("/proc/self/exe", ec);
#endif
    if (exe.empty() && argv0 != nullptr) {
        exe = pathFromUtf8(argv0);
    }
    const fs::path dir = exe.parent_path();
    return dir.empty() ? std::string(".") : pathToUtf8(dir);
}

std::vector<std::string> utf8Arguments(int argc, const char* const* argv) {
    std::vector<std::string> out;
#ifdef _WIN32
    static_cast<void>(argc);
    static_cast<void>(argv);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i) {
            out.push_back(pathToUtf8(fs::path(wide[i])));
        }
        LocalFree(wide);
    }
#else
    for (int i = 0; i < argc; ++i) {
        out.emplace_back(argv[i]);
    }
#endif
    return out;
}

}  // namespace server
