/*
 * Starts a Python HTTP server as a child process, reads the port it prints through a pipe, and
 * afterwards talks to it only through files in a private temporary state directory. The server
 * appends each request path to "requests", compares the Authorization header against "credentials"
 * whenever that file exists, and when held waits for "release" to appear. Construction must finish
 * before Url, Requests, RequireCredentials or Release are useful. The destructor sends SIGTERM,
 * reaps the child and removes the state directory.
 */
#include "support/FirmwareHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace TestSupport {
namespace {

// argv: directory, state directory, "1" when held. Prints the port once it listens.
constexpr char SERVER[] = R"(
import base64, functools, http.server, os, sys, time
directory, state, held = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(state, "requests"), "a") as notes:
            notes.write(self.path + "\n")
        credentials = os.path.join(state, "credentials")
        if os.path.exists(credentials):
            with open(credentials, "rb") as text:
                wanted = "Basic " + base64.b64encode(text.read()).decode()
            if self.headers.get("Authorization") != wanted:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="sollwind"')
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                return
        deadline = time.monotonic() + 60
        while held and not os.path.exists(os.path.join(state, "release")) and time.monotonic() < deadline:
            time.sleep(0.01)
        super().do_GET()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=directory))
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// Bounds the whole wait in ReadLine, not each single poll.
constexpr int START_TIMEOUT_MS = 10000;

std::string Python()
{
    // Falls back to a PATH lookup, which execlp does for a name without a slash.
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// The first line the server prints, waiting at most the time-out.
std::string ReadLine(int fd)
{
    std::string line;
    // The deadline is fixed once; each poll gets only the milliseconds still left, so several
    // short reads cannot stretch the wait past the time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_TIMEOUT_MS);
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        // A time-out or poll error ends the loop with whatever partial line was read, which the
        // constructor then reports.
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        // Zero means the child closed its end of the pipe (it exited before printing the port).
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<size_t>(n));
    }
    return line;
}

} // namespace

FirmwareHttpServer::FirmwareHttpServer(const std::string& directory, bool held)
{
    // mkdtemp replaces the trailing XXXXXX in the string's own buffer; m_State is set only after
    // success, so the destructor never removes a directory it did not create.
    std::string state = (fs::temp_directory_path() / "sollwind-http-XXXXXX").string();
    if (::mkdtemp(state.data()) == nullptr) {
        ADD_FAILURE() << "no state directory for the HTTP server";
        return;
    }
    m_State = state;
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the Python process; dup2 gives the new stdout
    // descriptor no close-on-exec flag, so only stdout survives the exec.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for the HTTP server";
        return;
    }
    const std::string python = Python();
    // On fork failure m_Pid is -1, ReadLine is skipped and the port stays 0.
    m_Pid = ::fork();
    if (m_Pid == 0) {
        // A test that dies (a sanitizer's abort) takes its server with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(out[1], STDOUT_FILENO);
        ::execlp(python.c_str(), python.c_str(), "-c", SERVER, directory.c_str(), m_State.c_str(), held ? "1" : "0",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end is closed first, so a child that dies before printing makes read
    // return 0 instead of waiting out the whole time-out.
    const std::string line = m_Pid > 0 ? ReadLine(out[0]) : std::string();
    ::close(out[0]);
    // atoi stops at the newline; an empty or non-numeric line gives 0, which marks the server as
    // not started.
    m_Port = std::atoi(line.c_str());
    if (m_Port <= 0) {
        ADD_FAILURE() << "the HTTP server did not start: '" << line << "'";
        m_Port = 0;
    }
}

FirmwareHttpServer::~FirmwareHttpServer()
{
    // Retrying waitpid on EINTR makes sure the child is reaped before the state directory it
    // writes to is removed.
    if (m_Pid > 0) {
        ::kill(m_Pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!m_State.empty()) {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        fs::remove_all(m_State, ec);
    }
}

std::string FirmwareHttpServer::Url(const std::string& path) const
{
    // The path is appended as it is, so it must begin with '/'.
    return "http://127.0.0.1:" + std::to_string(m_Port) + path;
}

int FirmwareHttpServer::Requests() const
{
    // Counts one per line; a missing notes file yields 0, and refused (401) requests are counted
    // too because the server notes them first.
    std::ifstream notes(m_State + "/requests");
    std::string line;
    int count = 0;
    while (std::getline(notes, line)) {
        ++count;
    }
    return count;
}

void FirmwareHttpServer::RequireCredentials(const std::string& userAndPassword) const
{
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // later request reads it; no newline is added because the server encodes the file's whole
    // content.
    std::ofstream(m_State + "/credentials") << userAndPassword;
}

void FirmwareHttpServer::Release() const
{
    // The server only checks that the file exists; its content does not matter.
    std::ofstream(m_State + "/release") << "go\n";
}

} // namespace TestSupport
