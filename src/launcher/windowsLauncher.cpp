// The Windows launcher of Kivora Finance: what the Start-menu and desktop shortcuts start. It does on
// Windows what the installed shell launcher does on Linux:
//
//  - the working folder is KIVORA_WORKDIR when set, otherwise "Kivora Finance" in the user's application
//    data folder (%APPDATA%); it gets "uploads" and a copy of the shipped pictures in "assets";
//  - unless KIVORA_MONGODB_URI names a database server, or something already answers on 127.0.0.1:27017,
//    the bundled kivora-dbserver.exe is started for this session with its data in "data" of the working
//    folder and its messages in "dbserver.log";
//  - the program runs in the working folder; when it ends, the server ends with it.
//
// The server syncs every write to disk before it answers, so ending it is always safe for the data. It
// runs in a job object that closes with this process: even if the launcher itself is ended, the server
// does not stay behind holding the port and the data folder.
//
// Win32 only, no Qt: it starts before anything else and has nothing to show but a failure.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <shlobj.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr wchar_t kTitle[] = L"Kivora Finance";
constexpr wchar_t kFolderName[] = L"Kivora Finance";
constexpr unsigned short kServerPort = 27017;

std::wstring Environment(const wchar_t* name)
{
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

std::wstring ProgramFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/"));
}

std::wstring WorkingFolder()
{
    if (std::wstring chosen = Environment(L"KIVORA_WORKDIR"); !chosen.empty())
        return chosen;
    PWSTR appData = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &appData)))
        folder = std::wstring(appData) + L"\\" + kFolderName;
    ::CoTaskMemFree(appData);
    return folder;
}

void Fail(const std::wstring& message)
{
    ::MessageBoxW(nullptr, message.c_str(), kTitle, MB_OK | MB_ICONERROR);
}

// True when a server accepts connections on the loopback port within a second.
bool PortAnswers(unsigned short port)
{
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return false;
    bool answers = false;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = ::htons(port);
        address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval wait{1, 0};
        answers = ::select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(s, &writable);
        ::closesocket(s);
    }
    ::WSACleanup();
    return answers;
}

// The shipped pictures, copied into the working folder whenever the installed ones are newer.
void CopyPictures(const std::wstring& from, const std::wstring& to)
{
    ::CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((from + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const std::wstring source = from + L"\\" + found.cFileName;
        const std::wstring target = to + L"\\" + found.cFileName;
        WIN32_FILE_ATTRIBUTE_DATA existing;
        if (::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &existing) &&
            ::CompareFileTime(&existing.ftLastWriteTime, &found.ftLastWriteTime) >= 0)
            continue;
        ::CopyFileW(source.c_str(), target.c_str(), FALSE);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

std::wstring Quoted(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    for (wchar_t c : argument) {
        if (c == L'"')
            quoted += L'\\';
        quoted += c;
    }
    // A trailing backslash would escape the closing quote.
    if (!argument.empty() && argument.back() == L'\\')
        quoted += L'\\';
    return quoted + L"\"";
}

// The launcher's own arguments, as one string, for the program.
std::wstring Arguments()
{
    const wchar_t* line = ::GetCommandLineW();
    // Skip the launcher's own name, quoted or not.
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"')
            ++line;
        if (*line)
            ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

struct Server
{
    HANDLE job = nullptr;
    HANDLE process = nullptr;
    std::wstring uri;
};

// Starts the bundled server and waits for the connection string it prints on its first line.
Server StartServer(const std::wstring& program, const std::wstring& workFolder)
{
    Server server;
    const std::wstring dataFolder = workFolder + L"\\data";
    ::CreateDirectoryW(dataFolder.c_str(), nullptr);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readOut = nullptr, writeOut = nullptr;
    if (!::CreatePipe(&readOut, &writeOut, &inherit, 0))
        return server;
    ::SetHandleInformation(readOut, HANDLE_FLAG_INHERIT, 0);
    HANDLE log = ::CreateFileW((workFolder + L"\\dbserver.log").c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = writeOut;
    startup.hStdError = log != INVALID_HANDLE_VALUE ? log : writeOut;
    std::wstring command = Quoted(program) + L" -listen 127.0.0.1:" + std::to_wstring(kServerPort) + L" -data " +
                           Quoted(dataFolder);
    PROCESS_INFORMATION started{};
    server.job = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(server.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    const BOOL ok = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                     CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, workFolder.c_str(), &startup, &started);
    ::CloseHandle(writeOut);
    if (log != INVALID_HANDLE_VALUE)
        ::CloseHandle(log);
    if (nul != INVALID_HANDLE_VALUE)
        ::CloseHandle(nul);
    if (!ok) {
        ::CloseHandle(readOut);
        return server;
    }
    ::AssignProcessToJobObject(server.job, started.hProcess);
    ::ResumeThread(started.hThread);
    ::CloseHandle(started.hThread);
    server.process = started.hProcess;

    // The first line, read until its end or until the server gives up (a slow start on a large data
    // folder may take a minute).
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < deadline) {
        DWORD waiting = 0;
        if (!::PeekNamedPipe(readOut, nullptr, 0, nullptr, &waiting, nullptr))
            break; // the server ended
        if (waiting == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        char c = 0;
        DWORD got = 0;
        if (!::ReadFile(readOut, &c, 1, &got, nullptr) || got == 0)
            break;
        if (c == '\n')
            break;
        if (c != '\r')
            line += c;
    }
    if (line.rfind("mongodb://", 0) == 0)
        server.uri.assign(line.begin(), line.end());
    // Whatever it prints later is read and dropped, so it never blocks on a full pipe.
    std::thread([readOut] {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(readOut, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        }
        ::CloseHandle(readOut);
    }).detach();
    return server;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const std::wstring installed = ProgramFolder();
    const std::wstring workFolder = WorkingFolder();
    if (workFolder.empty()) {
        Fail(L"The application data folder cannot be found.");
        return 1;
    }
    ::SHCreateDirectoryExW(nullptr, workFolder.c_str(), nullptr);
    // The program makes "uploads\details" for logos but not "uploads" itself.
    ::CreateDirectoryW((workFolder + L"\\uploads").c_str(), nullptr);
    CopyPictures(installed + L"\\assets", workFolder + L"\\assets");

    Server server;
    const std::wstring serverProgram = installed + L"\\kivora-dbserver.exe";
    if (Environment(L"KIVORA_MONGODB_URI").empty() && !PortAnswers(kServerPort) &&
        ::GetFileAttributesW(serverProgram.c_str()) != INVALID_FILE_ATTRIBUTES) {
        server = StartServer(serverProgram, workFolder);
        // Without a connection string the program opens anyway and shows the connection error.
        if (!server.uri.empty())
            ::SetEnvironmentVariableW(L"KIVORA_MONGODB_URI", server.uri.c_str());
    }

    const std::wstring program = installed + L"\\kivora-finance.exe";
    std::wstring command = Quoted(program);
    if (const std::wstring arguments = Arguments(); !arguments.empty())
        command += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    DWORD status = 1;
    if (::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, workFolder.c_str(),
                         &startup, &started)) {
        ::CloseHandle(started.hThread);
        ::WaitForSingleObject(started.hProcess, INFINITE);
        ::GetExitCodeProcess(started.hProcess, &status);
        ::CloseHandle(started.hProcess);
    } else {
        Fail(L"Kivora Finance could not be started:\n" + program);
    }

    if (server.process) {
        ::TerminateJobObject(server.job, 0);
        ::WaitForSingleObject(server.process, 10000);
        ::CloseHandle(server.process);
    }
    if (server.job)
        ::CloseHandle(server.job);
    return static_cast<int>(status);
}
