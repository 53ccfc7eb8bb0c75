#include "process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/base/paths.h"

namespace testsupport {

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(server::pathFromUtf8(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int s_count = 0;

}  // namespace

std::string serverProgram() {
    const char* dir = std::getenv("TOVENAL_BIN_DIR");
#ifdef _WIN32
    const char* suffix = ".exe";
#else
    const char* suffix = "";
#endif
    return std::string(dir != nullptr ? dir : "bin") + "/tovenal-server" + suffix;
}

#ifdef _WIN32

bool filesHaveModes() {
    return false;
}

unsigned setFileCreationMask(unsigned) {
    return 0;
}

namespace {

// One argument as the C run-time's command-line parser reads it back: quoted when it holds a
// blank or a quote, a quote escaped with a backslash, and backslashes doubled only before a quote.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, L'\\');
    return out + L"\"";
}

HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(server::pathFromUtf8(path).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

struct Process::Handle {
    PROCESS_INFORMATION info{};
};

Process::Process(const TempDir& dir, std::vector<std::string> args, const std::string& input)
    : m_handle(std::make_unique<Handle>()), m_err(dir.file("stderr-" + std::to_string(++s_count))) {
    const std::string in = dir.file("stdin-" + std::to_string(s_count));
    writeFile(in, input);
    const std::wstring program = server::pathFromUtf8(serverProgram()).wstring();
    std::wstring line = quoted(program);
    for (const auto& a : args) {
        line += L" " + quoted(server::pathFromUtf8(a).wstring());
    }
    const HANDLE input_ = inheritable(in, GENERIC_READ, OPEN_EXISTING);
    // Appending only, so that both streams share one file as O_APPEND does.
    const HANDLE output = inheritable(m_err, FILE_APPEND_DATA, OPEN_ALWAYS);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = input_;
    si.hStdOutput = output;
    si.hStdError = output;
    // A console of its own (hidden), so that stop() can send Ctrl+C to it alone: a test run has
    // no console to share when its output goes to a pipe (ctest, Wine). Not a new process group:
    // that would start it with Ctrl+C ignored.
    const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &m_handle->info);
    CloseHandle(input_);
    CloseHandle(output);
    EXPECT_TRUE(ok) << "cannot start " << serverProgram() << " (error " << GetLastError() << ")";
    if (!ok) {
        m_done = true;
    }
}

Process::~Process() {
    if (!m_done) {
        TerminateProcess(m_handle->info.hProcess, 128 + 9);
        wait();
    }
    if (m_handle->info.hProcess != nullptr) {
        CloseHandle(m_handle->info.hProcess);
        CloseHandle(m_handle->info.hThread);
    }
}

int Process::wait() {
    DWORD code = 1;
    if (m_handle->info.hProcess != nullptr) {
        WaitForSingleObject(m_handle->info.hProcess, INFINITE);
        GetExitCodeProcess(m_handle->info.hProcess, &code);
    }
    m_done = true;
    return static_cast<int>(code);
}

int Process::stop() {
    // Ctrl+C reaches every process on a console, from one on it: this program joins the child's
    // console for the moment it takes, ignoring the event itself until the child has ended.
    FreeConsole();
    const bool sent = AttachConsole(m_handle->info.dwProcessId) &&
                      SetConsoleCtrlHandler(nullptr, TRUE) &&
                      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    EXPECT_TRUE(sent) << "cannot send Ctrl+C (error " << GetLastError() << ")";
    FreeConsole();
    if (WaitForSingleObject(m_handle->info.hProcess, 30000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "Ctrl+C did not stop the program within 30 s";
        TerminateProcess(m_handle->info.hProcess, 128 + 9);
    }
    const int status = wait();
    SetConsoleCtrlHandler(nullptr, FALSE);
    return status;
}

bool Process::ended() {
    return m_done || WaitForSingleObject(m_handle->info.hProcess, 0) == WAIT_OBJECT_0;
}

#else

bool filesHaveModes() {
    return true;
}

unsigned setFileCreationMask(unsigned mask) {
    return static_cast<unsigned>(::umask(static_cast<mode_t>(mask)));
}

struct Process::Handle {
    pid_t pid = -1;
};

Process::Process(const TempDir& dir, std::vector<std::string> args, const std::string& input)
    : m_handle(std::make_unique<Handle>()), m_err(dir.file("stderr-" + std::to_string(++s_count))) {
    const std::string in = dir.file("stdin-" + std::to_string(s_count));
    writeFile(in, input);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, m_err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    args.insert(args.begin(), serverProgram());
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int rc = posix_spawn(&m_handle->pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
    if (rc != 0) {
        m_done = true;
    }
}

Process::~Process() {
    if (!m_done) {
        ::kill(m_handle->pid, SIGKILL);
        wait();
    }
}

int Process::wait() {
    int status = 0;
    ::waitpid(m_handle->pid, &status, 0);
    m_done = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Process::stop() {
    ::kill(m_handle->pid, SIGTERM);
    return wait();
}

bool Process::ended() {
    int status = 0;
    if (!m_done && ::waitpid(m_handle->pid, &status, WNOHANG) == m_handle->pid) {
        m_done = true;
    }
    return m_done;
}

#endif

std::string Process::err() const {
    return readAll(m_err);
}

int Process::port() {
    const std::string mark = "escuchando en http://127.0.0.1:";
    for (int i = 0; i < 600; ++i) {
        const std::string e = err();
        if (const auto at = e.find(mark); at != std::string::npos) {
            return std::atoi(e.c_str() + at + mark.size());
        }
        if (ended()) {
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

}  // namespace testsupport
