/*
 * Runs a server as a child process and talks to it in JSON messages framed by Content-Length over
 * two pipes. Requests get rising ids; waiting for a response reads frames from a buffer that
 * persists between calls and sets aside every other message, and the diagnostics are looked up
 * among those. Closing the server's input is what asks it to end, and the destructor does so if
 * the child has not been reaped yet, so that a sanitizer's finding still fails the test.
 */
#include "ls/lsp_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace {

// A sanitizer's finding ends the server with this status (the server's own
// are 0 and 1), its report on standard error.
constexpr int kSanitizerStatus = 86;

// The environment of the server: this one, with the sanitizers' status.
std::vector<std::string> ServerEnvironment() {
    std::vector<std::string> env;
    std::map<std::string, std::string> options = {
        {"ASAN_OPTIONS", ""}, {"LSAN_OPTIONS", ""}, {"UBSAN_OPTIONS", ""}};
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        auto it = options.find(v.substr(0, v.find('=')));
        // The user's own options are kept and ours follow: "a=1" becomes "a=1:exitcode=86". An
        // unset variable gives just "exitcode=86", without a colon.
        if (it != options.end())
            it->second = v.substr(v.find('=') + 1) + ":";
        else
            env.push_back(v);
    }
    for (const auto& [name, value] : options)
        env.push_back(name + "=" + value + "exitcode=" + std::to_string(kSanitizerStatus));
    return env;
}

}  // namespace

LspClient::LspClient(const std::string& program, const std::string& dir) {
    // Writing to a server that has ended would otherwise kill the test process; now write fails
    // and sendRaw returns.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> env = ServerEnvironment();
    std::vector<char*> envp;
    // The pointers lead into env's strings, so env must stay unchanged until the fork. Building
    // both beforehand leaves the child only system calls to make.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int toServer[2], fromServer[2];
    if (pipe(toServer) != 0 || pipe(fromServer) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(toServer[0], 0);
        dup2(fromServer[1], 1);
        close(toServer[0]);
        // If the child kept this write end of its own input, it would never see the end of that
        // input when finish closes the parent's.
        close(toServer[1]);
        close(fromServer[0]);
        close(fromServer[1]);
        // The directory changes before execve, so a relative program path is resolved from dir.
        // _exit skips the exit handlers and buffered output copied from the parent.
        if (chdir(dir.c_str()) != 0) _exit(126);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    close(toServer[0]);
    // With this write end still open here, reading from out_ would not report the end after the
    // server has gone.
    close(fromServer[1]);
    in_ = toServer[1];
    out_ = fromServer[0];
}

LspClient::~LspClient() {
    // The server ends as at the end of its input, so that the sanitizers'
    // checks at its end run too.
    if (pid_ > 0 && finish() == kSanitizerStatus)
        ADD_FAILURE() << "the server's sanitizers found a fault; their report is above";
    // Still positive only when finish gave up waiting; the waitpid after the kill leaves no
    // zombie.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
}

void LspClient::sendRaw(const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // A pipe may take only part of the bytes, so the rest is sent in further rounds.
        ssize_t w = write(in_, p, left);
        if (w <= 0) return;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

void LspClient::send(const json& message) {
    std::string body = message.dump();
    sendRaw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

int LspClient::request(const std::string& method, const json& params) {
    int id = nextId_++;
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    return id;
}

void LspClient::notify(const std::string& method, const json& params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

// The time limit covers the whole call, not each read. The buffer is tried first, so a complete
// message already there is returned even with a timeout of 0.
json LspClient::next(int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::size_t header = buf_.find("\r\n\r\n");
        if (header != std::string::npos) {
            std::size_t at = buf_.find("Content-Length: ");
            std::size_t length = std::stoul(buf_.substr(at + 16));
            // For "Content-Length: 2", a blank line and "{}", header is 17 and the frame 17 + 4 +
            // 2 = 23 bytes. A shorter buffer waits for more; bytes beyond the frame stay for the
            // next call.
            if (buf_.size() >= header + 4 + length) {
                json m = json::parse(buf_.substr(header + 4, length));
                buf_.erase(0, header + 4 + length);
                return m;
            }
        }
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0) return nullptr;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return nullptr;
        char chunk[65536];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) return nullptr;
        buf_.append(chunk, static_cast<std::size_t>(n));
    }
}

json LspClient::response(int id, int timeoutMs) {
    for (;;) {
        json m = next(timeoutMs);
        if (m.is_null()) return nullptr;
        // The server's own requests carry ids as well, which may equal ours; only a message
        // without a method is a response. The timeout starts anew for each message read.
        if (m.contains("id") && m["id"] == id && !m.contains("method")) return m;
        seen_.push_back(std::move(m));
    }
}

json LspClient::initialize(const std::string& rootUri, const json& options) {
    json params = {{"processId", nullptr}, {"rootUri", rootUri}, {"capabilities", json::object()}};
    if (!options.is_null()) params["initializationOptions"] = options;
    json r = call("initialize", params);
    notify("initialized", json::object());
    return r;
}

// Sees only what response has set aside, so a call must come after the change in question. Later
// publications replace earlier ones; an empty array means published without findings, null means
// never published.
json LspClient::diagnostics(const std::string& uri) const {
    json last = nullptr;
    for (const json& m : seen_)
        if (m.value("method", "") == "textDocument/publishDiagnostics" &&
            m["params"]["uri"] == uri)
            last = m["params"]["diagnostics"];
    return last;
}

int LspClient::finish() {
    close(in_);
    in_ = -1;
    int status = 0;
    // The server must end by itself; it is killed after ten seconds. What
    // it still writes is read meanwhile, so it never waits for a full pipe.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool outputEnded = false;
    while (std::chrono::steady_clock::now() < end) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Marks the child as reaped, so the destructor neither waits for nor kills a process
            // id that may belong to another process by then.
            pid_ = -1;
            // A server ended by a signal gives 128 plus its number, so signal 11 gives 139.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        pollfd p{out_, POLLIN, 0};
        // At the end of the output poll would return at once every time, so from then on the loop
        // only sleeps between checks of the child.
        if (outputEnded || poll(&p, 1, 10) <= 0) {
            usleep(1000);
            continue;
        }
        char chunk[65536];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n > 0)
            buf_.append(chunk, static_cast<std::size_t>(n));
        else
            outputEnded = true;
    }
    return -1;
}

bool LspClient::alive() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

std::string FileUri(const std::string& path) {
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            static const char* const kHex = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}
