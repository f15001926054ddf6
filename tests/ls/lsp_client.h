// A scripted client of veskls over pipes, for the tests.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

class LspClient {
public:
    // Starts the server in dir.
    explicit LspClient(const std::string& program, const std::string& dir = ".");
    ~LspClient();
    LspClient(const LspClient&) = delete;
    LspClient& operator=(const LspClient&) = delete;

    void sendRaw(const std::string& bytes);
    void send(const json& message);
    int request(const std::string& method, const json& params);  // returns the id
    void notify(const std::string& method, const json& params);

    // The next message, or null after the timeout (or at the end).
    json next(int timeoutMs = 10000);
    // Messages until the response to id; everything else read on the way
    // lands in seen().
    json response(int id, int timeoutMs = 10000);
    json call(const std::string& method, const json& params) {
        return response(request(method, params));
    }
    // initialize (with the root and the options) and initialized.
    json initialize(const std::string& rootUri, const json& options = nullptr);

    std::vector<json>& seen() { return seen_; }
    // The last diagnostics published for a URI (null if none was).
    json diagnostics(const std::string& uri) const;

    // Closes the server's input and waits for it; its exit status (86 for
    // a sanitizer's finding), -1 if it has not ended after ten seconds.
    int finish();
    bool alive();

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_;
    int nextId_ = 1;
    std::vector<json> seen_;
};

std::string FileUri(const std::string& path);
