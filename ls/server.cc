#include "server.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/columns.h"
#include "scanner/directives.h"
#include "scanner/keywords.h"
#include "words.h"

namespace veskls {

namespace fs = std::filesystem;

// ---- URIs

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Hex32(int value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%X", static_cast<unsigned>(value));
    return buf;
}

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A whole number among the parameters (a position's line or character),
// held to the range of an int: a line past the end is taken as one, a
// negative one as one before the start. A fraction, or 1e40, is invalid
// parameters: converting it to an int would be undefined.
int WholeNumber(const json& object, const char* key) {
    const json& v = object.at(key);
    if (!v.is_number_integer())
        throw json::type_error::create(302, std::string("\"") + key + "\" must be a whole number", &v);
    if (v.is_number_unsigned())
        return static_cast<int>(std::min<json::number_unsigned_t>(v.get<json::number_unsigned_t>(), INT_MAX));
    return static_cast<int>(
        std::clamp<json::number_integer_t>(v.get<json::number_integer_t>(), INT_MIN, INT_MAX));
}

}  // namespace

int WholeNumberOf(const json& object, const char* key) { return WholeNumber(object, key); }

std::string UriToPath(const std::string& uri) {
    if (uri.compare(0, 7, "file://") != 0) return "";
    std::string rest = uri.substr(7);
    // An authority other than an empty one or localhost names another host.
    std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return "";
    std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return "";
    rest = rest.substr(slash);
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 &&
            HexValue(rest[i + 2]) >= 0) {
            path += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
            i += 2;
        } else if (rest[i] == '?' || rest[i] == '#') {
            break;
        } else {
            path += rest[i];
        }
    }
    if (path.find('\0') != std::string::npos) return "";
    return fs::path(path).lexically_normal().string();
}

std::string PathToUri(const std::string& path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

// ---- the two threads

Server::Server(int in, int out) : reader_(in), writer_(out) {
    std::error_code ec;
    root_ = fs::current_path(ec).string();
    RegisterSemanticTokens(*this, features_);
    RegisterFormatting(*this, features_);
    RegisterInlayHints(*this, features_);
    RegisterCallHierarchy(*this, features_);
    RegisterCodeActions(*this, features_);
}

namespace {

// A notification that changes what the documents hold (an open, a change,
// a save, a close).
bool IsChange(const json& message) {
    if (!message.is_object() || message.contains("id") || !message.contains("method") ||
        !message["method"].is_string())
        return false;
    const std::string& method = message["method"].get_ref<const std::string&>();
    return method.compare(0, 12, "textDocument") == 0 && method != "textDocument/willSave";
}

}  // namespace

bool Server::nextMessage(json* message) {
    for (;;) {
        std::string body;
        const FrameReader::Result r = reader_.next(&body);
        if (r == FrameReader::Result::End) return false;
        if (r == FrameReader::Result::BadFrame) {
            writer_.send(ErrorResponse(nullptr, kParseError, "Unreadable message: " + body));
            continue;
        }
        *message = ParseMessage(body);
        if (!message->is_discarded()) return true;
        writer_.send(ErrorResponse(nullptr, kParseError, "The message is not JSON"));
    }
}

void Server::readLoop() {
    for (json message; nextMessage(&message);) {
        if (message.is_object() && message.contains("method") && message["method"].is_string()) {
            const std::string& method = message["method"].get_ref<const std::string&>();
            if (method == "$/cancelRequest") {
                // Only a request that waits in the queue can still be
                // cancelled; one handled already, or never sent, cannot.
                if (message.contains("params") && message["params"].is_object() &&
                    message["params"].contains("id")) {
                    std::string id = message["params"]["id"].dump();
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (waiting_.count(id)) cancelled_.insert(std::move(id));
                }
                continue;
            }
            // Counted as it arrives: a running assembly of older texts stops.
            if (IsChange(message)) ++changesArrived_;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (message.is_object() && message.contains("id")) ++waiting_[message["id"].dump()];
            if (message.is_object() && message.value("method", json()) == "exit")
                exitArrived_ = true;
            queue_.push_back(std::move(message));
        }
        wake_.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inputEnded_ = true;
    }
    wake_.notify_one();
}

int Server::run() {
    // The reading thread may wait for input when the client says exit: the
    // pipe's write end, closed, wakes it, and it ends before the server.
    int stop[2];
    if (::pipe(stop) != 0) {
        std::perror("veskls: cannot start");
        return 1;
    }
    reader_.stopOn(stop[0]);
    threaded_ = true;
    std::thread reading([this] { readLoop(); });
    std::thread assembling([this] { workLoop(); });
    const int status = serveQueue();
    // A running assembly stops at its next statement.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    work_.notify_one();
    assembling.join();
    ::close(stop[1]);
    reading.join();
    ::close(stop[0]);
    return status;
}

void Server::workLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return job_.has_value() || quit_; });
        if (quit_) return;
        Snapshot job = std::move(*job_);
        job_.reset();
        lock.unlock();
        const std::uint64_t changes = job.changes;
        Refreshed done = guardedRefresh(
            std::move(job), [this, changes] { return quit_ || changesArrived_.load() != changes; });
        lock.lock();
        result_ = std::move(done);
        wake_.notify_one();
    }
}

bool Server::takeResult(std::optional<Refreshed>* done) {
    if (!result_) return false;
    *done = std::move(result_);
    result_.reset();
    working_ = false;
    return true;
}

int Server::serveQueue() {
    for (;;) {
        json message;
        bool have = false;
        std::optional<Refreshed> done;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // An analysis is started once the pause after the last change
            // has passed and the one before it is taken in.
            auto due = [&] { return dirty_ && !working_ && Clock::now() >= deadline_; };
            while (!result_ && queue_.empty() && !inputEnded_ && !due()) {
                if (dirty_ && !working_)
                    wake_.wait_until(lock, deadline_);
                else
                    wake_.wait(lock);
            }
            if (!takeResult(&done)) {
                if (!queue_.empty()) {
                    message = std::move(queue_.front());
                    queue_.pop_front();
                    have = true;
                    if (IsChange(message)) ++changesHandled_;
                } else if (inputEnded_) {
                    return shuttingDown_ ? 0 : 1;
                }
            }
        }
        if (done) {
            install(std::move(*done));
        } else if (have) {
            const bool go = handle(message);
            if (heldBack_ && !dirty_ && changesArrived_.load() == changesHandled_) publish();
            if (message.is_object() && message.contains("id")) {
                // The request is answered: a cancellation of it is dropped.
                std::lock_guard<std::mutex> lock(mutex_);
                const std::string id = message["id"].dump();
                auto w = waiting_.find(id);
                if (w != waiting_.end() && --w->second == 0) {
                    waiting_.erase(w);
                    cancelled_.erase(id);
                }
            }
            if (!go) return shuttingDown_ ? 0 : 1;
        } else {
            startAnalysis();
        }
    }
}

// ---- messages

bool Server::handle(const json& message) {
    if (!message.is_object()) {
        writer_.send(ErrorResponse(nullptr, kInvalidRequest, "A message must be an object"));
        return true;
    }
    bool isRequest = message.contains("id");
    json id = isRequest ? message["id"] : json(nullptr);
    if (isRequest && !id.is_string() && !id.is_number_integer()) {
        writer_.send(ErrorResponse(nullptr, kInvalidRequest, "A request's id must be a number or a string"));
        return true;
    }
    if (!message.contains("method")) {
        // A response to a request of ours (none are sent) or nothing at all.
        if (!message.contains("result") && !message.contains("error"))
            writer_.send(ErrorResponse(id, kInvalidRequest, "A message without a method"));
        return true;
    }
    if (!message["method"].is_string()) {
        writer_.send(ErrorResponse(id, kInvalidRequest, "A method must be a string"));
        return true;
    }
    const std::string method = message["method"];
    static const json kNoParams = json::object();
    const json& params = message.contains("params") ? message["params"] : kNoParams;

    if (!isRequest) {
        if (method == "exit") return false;
        if (!initialized_ && method != "initialized") return true;
        try {
            notification(method, params);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "veskls: %s: %s\n", method.c_str(), e.what());
        }
        return true;
    }

    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_.erase(id.dump())) {
            writer_.send(ErrorResponse(id, kRequestCancelled, "Cancelled"));
            return true;
        }
    }
    if (method == "initialize") {
        if (initialized_) {
            writer_.send(ErrorResponse(id, kInvalidRequest, "The server is initialized already"));
            return true;
        }
        try {
            json result = initialize(params);
            initialized_ = true;
            writer_.send(Response(id, std::move(result)));
        } catch (const std::exception& e) {
            writer_.send(ErrorResponse(id, kInvalidParams, e.what()));
        }
        return true;
    }
    if (!initialized_) {
        writer_.send(ErrorResponse(id, kServerNotInitialized, "The server is not initialized"));
        return true;
    }
    if (shuttingDown_) {
        writer_.send(ErrorResponse(id, kInvalidRequest, "The server is shutting down"));
        return true;
    }
    // Answered from the analyses of the documents as the request found
    // them, where they are done in time; shutdown at once.
    if (method != "shutdown" && !awaitAnalysis(id.dump())) {
        writer_.send(ErrorResponse(id, kRequestCancelled, "Cancelled"));
        return true;
    }
    try {
        bool found = true;
        json result = dispatch(method, params, &found);
        if (!found)
            writer_.send(ErrorResponse(id, kMethodNotFound, "Unknown method: " + method));
        else
            writer_.send(Response(id, std::move(result)));
    } catch (const json::exception& e) {
        writer_.send(ErrorResponse(id, kInvalidParams, std::string("Invalid parameters: ") + e.what()));
    } catch (const std::runtime_error& e) {
        writer_.send(ErrorResponse(id, kRequestFailed, e.what()));
    } catch (const std::exception& e) {
        writer_.send(ErrorResponse(id, kInternalError, e.what()));
    }
    return true;
}

json Server::dispatch(const std::string& method, const json& params, bool* found) {
    lineCache_.clear();  // the texts of the last request may be gone
    if (method == "shutdown") {
        shuttingDown_ = true;
        return nullptr;
    }
    if (method == "textDocument/hover") return hover(params);
    if (method == "textDocument/definition") return definition(params);
    if (method == "textDocument/references") return references(params);
    if (method == "textDocument/prepareRename") return prepareRename(params);
    if (method == "textDocument/rename") return rename(params);
    if (method == "textDocument/documentSymbol") return documentSymbols(params);
    if (method == "textDocument/foldingRange") return foldingRanges(params);
    if (method == "workspace/symbol") return workspaceSymbols(params);
    if (method == "textDocument/completion") return completion(params);
    if (method == "textDocument/signatureHelp") return signatureHelp(params);
    if (auto f = features_.handlers.find(method); f != features_.handlers.end())
        return f->second(params);
    *found = false;
    return nullptr;
}

void Server::notification(const std::string& method, const json& params) {
    if (method == "textDocument/didOpen") {
        opened(params);
    } else if (method == "textDocument/didChange") {
        changed(params);
    } else if (method == "textDocument/didSave") {
        saved(params);
    } else if (method == "textDocument/didClose") {
        closed(params);
    } else if (method == "initialized") {
        // Sources that change on the disk (an include, edited elsewhere)
        // are assembled again, where the client can watch them for us.
        static const json kRegistration = {
            {"jsonrpc", "2.0"},
            {"id", "veskls-watch"},
            {"method", "client/registerCapability"},
            {"params",
             {{"registrations",
               {{{"id", "veskls-sources"},
                 {"method", "workspace/didChangeWatchedFiles"},
                 {"registerOptions", {{"watchers", {{{"globPattern", "**/*.asm"}}}}}}}}}}}};
        if (watchFiles_) writer_.send(kRegistration);
    } else if (method == "workspace/didChangeWatchedFiles") {
        everythingChanged_ = true;
        dirty_ = true;
        deadline_ = Clock::now();
    }
    // Every other notification ($/setTrace, initialized, ...) needs nothing.
}

json Server::initialize(const json& params) {
    std::string root;
    if (params.contains("rootUri") && params["rootUri"].is_string())
        root = UriToPath(params["rootUri"]);
    if (root.empty() && params.contains("workspaceFolders") && params["workspaceFolders"].is_array() &&
        !params["workspaceFolders"].empty() && params["workspaceFolders"][0].contains("uri"))
        root = UriToPath(params["workspaceFolders"][0]["uri"].get<std::string>());
    if (root.empty() && params.contains("rootPath") && params["rootPath"].is_string())
        root = params["rootPath"].get<std::string>();
    if (!root.empty()) root_ = fs::path(root).lexically_normal().string();
    if (root_.size() > 1 && root_.back() == '/') root_.pop_back();

    const json* dynamic = &params;
    for (const char* key : {"capabilities", "workspace", "didChangeWatchedFiles", "dynamicRegistration"})
        dynamic = dynamic && dynamic->is_object() && dynamic->contains(key) ? &(*dynamic)[key] : nullptr;
    watchFiles_ = dynamic && dynamic->is_boolean() && dynamic->get<bool>();

    if (params.contains("initializationOptions") && params["initializationOptions"].is_object()) {
        const json& o = params["initializationOptions"];
        if (o.contains("mainFiles") && o["mainFiles"].is_array()) {
            for (const json& f : o["mainFiles"]) {
                if (!f.is_string()) continue;
                std::string name = f;
                std::string path = name.compare(0, 7, "file://") == 0 ? UriToPath(name) : name;
                if (path.empty()) continue;
                fs::path p(path);
                if (p.is_relative()) p = fs::path(root_) / p;
                configuredMains_.push_back(p.lexically_normal().string());
            }
        }
        if (o.contains("optionsFile") && o["optionsFile"].is_string()) {
            std::string name = o["optionsFile"];
            fs::path p(name.compare(0, 7, "file://") == 0 ? UriToPath(name) : name);
            if (!p.empty() && p.is_relative()) p = fs::path(root_) / p;
            if (!p.empty()) optionsFile_ = p.lexically_normal().string();
        }
        if (o.contains("arguments") && o["arguments"].is_array())
            for (const json& a : o["arguments"])
                if (a.is_string()) arguments_.push_back(a);
        if (o.contains("debounceMs") && o["debounceMs"].is_number_integer())
            debounceMs_ = std::clamp(WholeNumber(o, "debounceMs"), 0, 10000);
        skippedHints_ = o.contains("skippedDiagnostics") && o["skippedDiagnostics"].is_boolean() &&
                        o["skippedDiagnostics"].get<bool>();
    }
    static const json kNoOptions = json::object();
    for (const auto& configure : features_.configure)
        configure(params.contains("initializationOptions") &&
                          params["initializationOptions"].is_object()
                      ? params["initializationOptions"]
                      : kNoOptions);
    if (!configuredMains_.empty()) {
        dirty_ = true;
        deadline_ = Clock::now();
    }

    // The same for every client: built once.
    static const json kResult = [] {
        json capabilities = {
            {"positionEncoding", "utf-16"},
            {"textDocumentSync",
             {{"openClose", true}, {"change", 1}, {"save", {{"includeText", false}}}}},
            {"hoverProvider", true},
            {"definitionProvider", true},
            {"referencesProvider", true},
            {"renameProvider", {{"prepareProvider", true}}},
            {"documentSymbolProvider", true},
            {"foldingRangeProvider", true},
            {"workspaceSymbolProvider", true},
            {"completionProvider", {{"triggerCharacters", json::array({"#", "."})}}},
            {"signatureHelpProvider", {{"triggerCharacters", json::array({" ", ","})}}},
        };
        return json{{"capabilities", capabilities},
                    {"serverInfo", {{"name", "veskls"}, {"version", VESK_VERSION}}}};
    }();
    json result = kResult;
    result["capabilities"].update(features_.capabilities);
    return result;
}

// ---- documents

void Server::touch(const std::string& path, bool now) {
    changedPaths_.insert(path);
    unpublished_.insert(path);
    // A change waits for the next one a moment (the last of a burst
    // counts); an open, a save or a close is assembled at once.
    Clock::time_point at = Clock::now();
    if (now)
        deadline_ = at;
    else if (!dirty_ || deadline_ > at)
        deadline_ = std::max(dirty_ ? deadline_ : at, at + std::chrono::milliseconds(debounceMs_));
    dirty_ = true;
}

void Server::opened(const json& params) {
    const json& doc = params.at("textDocument");
    std::string uri = doc.at("uri");
    std::string path = UriToPath(uri);
    if (path.empty()) return;
    Document d;
    d.uri = uri;
    d.text = std::make_shared<const std::string>(doc.at("text").get<std::string>());
    d.version = doc.contains("version") && doc["version"].is_number_integer() ? doc["version"].get<long long>() : 0;
    d.order = ++opened_;
    buffers_[path] = d.text;
    documents_[path] = std::move(d);
    touch(path, true);
}

void Server::changed(const json& params) {
    std::string path = UriToPath(params.at("textDocument").at("uri"));
    auto it = documents_.find(path);
    if (it == documents_.end()) return;
    // Every change is read before the first is made: a broken one drops
    // the notification whole.
    struct Change {
        const std::string* text;
        bool ranged;
        Position from, to;
    };
    std::vector<Change> changes;
    auto at = [](const json& pos) {
        return Position{WholeNumber(pos, "line"), WholeNumber(pos, "character")};
    };
    for (const json& change : params.at("contentChanges")) {
        Change c{
            &change.at("text").get_ref<const std::string&>(), change.contains("range"), {}, {}};
        if (c.ranged) {
            c.from = at(change["range"].at("start"));
            c.to = at(change["range"].at("end"));
        }
        changes.push_back(c);
    }
    // A whole text replaces the document's; a range is edited in place, and
    // the text is made from the edits when an assembly reads it.
    Document& d = it->second;
    for (const Change& c : changes) {
        if (!c.ranged) {
            d.edits.reset();
            d.edited = false;
            d.text = std::make_shared<const std::string>(*c.text);
            buffers_[path] = d.text;
            continue;
        }
        if (!d.edits) d.edits.emplace(*d.text);
        d.edits->replace(c.from, c.to, *c.text);
        d.edited = true;
    }
    if (params["textDocument"].contains("version") && params["textDocument"]["version"].is_number_integer())
        d.version = params["textDocument"]["version"];
    touch(path, false);
}

void Server::saved(const json& params) {
    std::string path = UriToPath(params.at("textDocument").at("uri"));
    auto it = documents_.find(path);
    if (it != documents_.end() && params.contains("text") && params["text"].is_string()) {
        it->second.edits.reset();
        it->second.edited = false;
        it->second.text = std::make_shared<const std::string>(params["text"].get<std::string>());
        buffers_[path] = it->second.text;
    }
    if (!path.empty()) touch(path, true);
}

void Server::closed(const json& params) {
    std::string path = UriToPath(params.at("textDocument").at("uri"));
    documents_.erase(path);
    buffers_.erase(path);
    if (!path.empty()) touch(path, true);
}

// ---- analyses

bool Server::isMainCandidate(const std::string& path) const {
    return EndsWith(path, ".asm");
}

const Analysis* Server::owner(const std::string& path) const {
    auto self = analyses_.find(path);
    if (self != analyses_.end()) return &self->second;
    for (const std::string& m : mains_) {
        auto it = analyses_.find(m);
        if (it != analyses_.end() && it->second.includes(path)) return &it->second;
    }
    return nullptr;
}

Text Server::documentText(const std::string& path) const {
    auto it = documents_.find(path);
    if (it == documents_.end()) return nullptr;
    const Document& d = it->second;
    return d.edited ? std::make_shared<const std::string>(d.edits->text()) : d.text;
}

Server::Snapshot Server::snapshot() {
    Snapshot job;
    for (auto& [path, d] : documents_) {
        if (d.edited) {
            d.text = std::make_shared<const std::string>(d.edits->text());
            buffers_[path] = d.text;
            d.edited = false;
        }
        job.documents.insert(path);
        if (isMainCandidate(path)) job.open.emplace_back(d.order, path);
    }
    std::sort(job.open.begin(), job.open.end());
    job.buffers = buffers_;
    job.changed = std::move(changedPaths_);
    changedPaths_.clear();
    job.all = everythingChanged_;
    everythingChanged_ = false;
    dirty_ = false;
    job.arguments = assemblyArguments(&job.optionsPath);
    job.changes = changesHandled_;
    return job;
}

Server::Refreshed Server::refresh(Snapshot job, const std::function<bool()>& stop) const {
    Refreshed done;
    done.changed = std::move(job.changed);
    done.all = job.all;
    done.changes = job.changes;
    const std::set<std::string>& changed = done.changed;
    // The analyses as this refresh leaves them: those it ran, else the last.
    auto analysis = [&](const std::string& m) -> const Analysis* {
        auto fresh = done.analyses.find(m);
        if (fresh != done.analyses.end()) return &fresh->second;
        auto it = analyses_.find(m);
        return it == analyses_.end() ? nullptr : &it->second;
    };
    auto needsRun = [&](const std::string& m) {
        const Analysis* a = analysis(m);
        if (!a || done.all) return true;
        if (a->status != 0) return true;  // a missing include may have come
        if (changed.count(job.optionsPath) || a->optionsFile != job.optionsPath) return true;
        for (const std::string& p : changed)
            if (a->includes(p) || p == m) return true;
        return false;
    };
    auto run = [&](const std::string& m) {
        if (done.cancelled || done.analyses.count(m) || !needsRun(m)) return;
        Analysis a = Analyse(root_, m, job.buffers, job.arguments, stop);
        a.optionsFile = job.optionsPath;
        if (a.cancelled)
            done.cancelled = true;
        else
            done.analyses[m] = std::move(a);
    };
    auto includedByAnother = [&](const std::string& d, const std::vector<std::string>& mains) {
        for (const std::string& m : mains) {
            if (m == d) continue;
            const Analysis* a = analysis(m);
            if (a && a->includes(d)) return true;
        }
        return false;
    };

    std::vector<std::string> mains;
    if (!configuredMains_.empty()) {
        mains = configuredMains_;
        for (const std::string& m : mains) run(m);
    } else {
        // The mains of before first: what they include now decides which
        // of the other documents are mains.
        for (const std::string& m : mains_)
            if (job.documents.count(m)) {
                run(m);
                mains.push_back(m);
            }
        for (const auto& [order, path] : job.open) {
            if (std::find(mains.begin(), mains.end(), path) != mains.end()) continue;
            if (includedByAnother(path, mains)) continue;
            run(path);
            mains.push_back(path);
        }
        // A document that another one includes is no main.
        std::vector<std::string> kept;
        for (const std::string& m : mains)
            if (!includedByAnother(m, mains)) kept.push_back(m);
        mains = std::move(kept);
    }
    // Every open document belongs to an assembly: one that no main
    // includes (also one of a cycle of includes) is assembled on its own.
    for (const auto& [order, path] : job.open) {
        bool covered = false;
        for (const std::string& m : mains) {
            const Analysis* a = analysis(m);
            if (m == path || (a && a->includes(path))) covered = true;
        }
        if (!covered) {
            run(path);
            mains.push_back(path);
        }
    }
    if (done.cancelled) {
        done.analyses.clear();
        return done;
    }
    done.mains = std::move(mains);
    return done;
}

Server::Refreshed Server::guardedRefresh(Snapshot job, const std::function<bool()>& stop) const {
    const std::uint64_t changes = job.changes;
    try {
        return refresh(std::move(job), stop);
    } catch (const std::exception& e) {
        // Nothing of it counts; the analyses stay as they were.
        std::fprintf(stderr, "veskls: assembling: %s\n", e.what());
        Refreshed kept;
        kept.mains = mains_;
        kept.changes = changes;
        return kept;
    }
}

void Server::install(Refreshed done) {
    if (done.cancelled) {
        // A newer change came in: everything is assembled again after it.
        changedPaths_.insert(done.changed.begin(), done.changed.end());
        everythingChanged_ = everythingChanged_ || done.all;
        dirty_ = true;
        return;
    }
    lineCache_.clear();
    // The analyses replaced go with `done`, once the diagnostics are out.
    for (auto& [m, a] : done.analyses) std::swap(analyses_[m], a);
    mains_ = std::move(done.mains);
    for (auto it = analyses_.begin(); it != analyses_.end();) {
        if (std::find(mains_.begin(), mains_.end(), it->first) == mains_.end())
            it = analyses_.erase(it);
        else
            ++it;
    }
    // Where a newer change waits, its own run will publish; one that
    // changes nothing lets these findings out once it is handled.
    heldBack_ = true;
    if (!dirty_ && changesArrived_.load() == done.changes) publish();
}

void Server::startAnalysis() {
    Snapshot job = snapshot();
    if (!threaded_) {
        install(guardedRefresh(std::move(job), nullptr));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = std::move(job);
        working_ = true;
    }
    work_.notify_one();
}

bool Server::awaitAnalysis(const std::string& id) {
    const Clock::time_point until = Clock::now() + kRequestWait;
    while (dirty_ || working_) {
        // A change that came after the request stops the run: it is
        // answered from what is finished.
        if (changesArrived_.load() != changesHandled_) return true;
        if (!working_) startAnalysis();  // now, without the pause
        if (!threaded_) continue;
        std::optional<Refreshed> done;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_until(lock, until, [&] {
                return result_ || cancelled_.count(id) || exitArrived_ || inputEnded_ ||
                       changesArrived_.load() != changesHandled_;
            });
            if (cancelled_.count(id)) return false;
            if (!takeResult(&done)) return true;
        }
        install(std::move(*done));
    }
    return true;
}

std::vector<std::string> Server::assemblyArguments(std::string* optionsPath) const {
    std::string path = optionsFile_;
    if (path.empty()) {
        std::error_code ec;
        const fs::path flags = fs::path(root_) / "veskasm.flags";
        if (fs::is_regular_file(flags, ec) || buffers_.count(flags.string())) path = flags.string();
    }
    *optionsPath = path;
    std::vector<std::string> args;
    if (!path.empty()) args = {"--options-file", path};
    args.insert(args.end(), arguments_.begin(), arguments_.end());
    return args;
}

std::string Server::uriOf(const std::string& path) const {
    auto it = documents_.find(path);
    return it != documents_.end() ? it->second.uri : PathToUri(path);
}

std::string Server::shownPath(const std::string& path) const {
    fs::path rel = fs::path(path).lexically_relative(root_);
    if (!rel.empty() && *rel.begin() != "..") return rel.string();
    return path;
}

void Server::publish() {
    heldBack_ = false;
    std::map<std::string, json> byPath;  // path -> diagnostics
    for (const std::string& m : mains_) {
        auto it = analyses_.find(m);
        if (it == analyses_.end()) continue;
        const Analysis& a = it->second;
        for (const std::string& p : a.files) byPath.emplace(p, json::array());
        byPath.emplace(m, json::array());
        std::map<std::string, LineIndex> indexes;
        for (const Diagnostic& d : a.diagnostics) {
            if (owner(d.where.path) != &a) continue;
            Range range;
            auto text = a.texts.find(d.where.path);
            if (text != a.texts.end() && d.where.line > 0) {
                auto idx = indexes.try_emplace(d.where.path, *text->second).first;
                int line = std::min(d.where.line - 1, idx->second.lines() - 1);
                std::string_view lt = idx->second.line(line);
                if (d.skipped) {
                    // The whole lines of the branch.
                    const int last = std::min(d.endLine - 1, idx->second.lines() - 1);
                    range = idx->second.range(line, 0, 0);
                    range.end = idx->second.range(last, 0, idx->second.line(last).size()).end;
                } else {
                    ByteSpan span =
                        TokenAtCaret(lt, d.writtenColumn ? d.writtenColumn : d.where.column);
                    range = idx->second.range(line, span.first, span.last);
                }
            }
            if (d.skipped && !skippedHints_) continue;  // semantic tokens grey it
            if (d.skipped) {
                byPath[d.where.path].push_back(
                    {{"range",
                      {{"start", {{"line", range.start.line}, {"character", range.start.character}}},
                       {"end", {{"line", range.end.line}, {"character", range.end.character}}}}},
                     {"severity", 4},
                     {"tags", json::array({1})},
                     {"source", "veskasm"},
                     {"message", d.message}});
                continue;
            }
            json diag = {
                {"range",
                 {{"start", {{"line", range.start.line}, {"character", range.start.character}}},
                  {"end", {{"line", range.end.line}, {"character", range.end.character}}}}},
                {"severity", d.error ? 1 : 2},
                {"source", "veskasm"},
                {"message", d.message},
                {"data",
                 {{"file", d.reportedFile}, {"line", d.where.line}, {"column", d.where.column}}},
            };
            byPath[d.where.path].push_back(std::move(diag));
        }
    }
    for (const auto& [path, d] : documents_) byPath.emplace(path, json::array());

    std::map<std::string, json> now;
    for (auto& [path, diags] : byPath) {
        std::string uri = uriOf(path);
        bool force = unpublished_.count(path) != 0;
        auto old = published_.find(uri);
        if (force || old == published_.end() || old->second != diags) {
            json params = json::object();
            params["uri"] = uri;
            params["diagnostics"] = diags;
            auto doc = documents_.find(path);
            if (doc != documents_.end()) params["version"] = doc->second.version;
            writer_.send(Notification("textDocument/publishDiagnostics", std::move(params)));
        }
        now[uri] = std::move(diags);
    }
    // Files that left every assembly lose their diagnostics.
    for (const auto& [uri, diags] : published_) {
        if (now.count(uri) || diags.empty()) continue;
        json params = json::object();
        params["uri"] = uri;
        params["diagnostics"] = json::array();
        writer_.send(Notification("textDocument/publishDiagnostics", std::move(params)));
    }
    published_ = std::move(now);
    unpublished_.clear();
}

// ---- positions and names

namespace {

json ToJson(const Range& r) {
    return {{"start", {{"line", r.start.line}, {"character", r.start.character}}},
            {"end", {{"line", r.end.line}, {"character", r.end.character}}}};
}

}  // namespace

const LineIndex& Server::lines(const std::string& text) const {
    auto it = lineCache_.find(&text);
    if (it == lineCache_.end()) it = lineCache_.emplace(&text, LineIndex(text)).first;
    return it->second;
}

std::optional<Server::Spot> Server::spot(const json& params) {
    Spot s;
    s.path = UriToPath(params.at("textDocument").at("uri"));
    s.analysis = owner(s.path);
    if (!s.analysis) return std::nullopt;
    auto text = s.analysis->texts.find(s.path);
    if (text == s.analysis->texts.end()) return std::nullopt;
    s.text = text->second;
    s.line = WholeNumber(params.at("position"), "line");
    int character = WholeNumber(params["position"], "character");
    const LineIndex& index = lines(*s.text);
    if (s.line < 0 || s.line >= index.lines()) return std::nullopt;
    s.lineText = index.line(s.line);
    s.byte = ByteOffset(s.lineText, character);
    return s;
}

std::string Server::nameAtPosition(const json& params, const Analysis** analysis) {
    std::optional<Spot> s = spot(params);
    if (!s) return "";
    if (analysis) *analysis = s->analysis;
    return nameAt(*s);
}

std::string Server::nameAt(const Spot& s) const {
    ByteSpan w = WordAt(s.lineText, s.byte);
    if (w.last <= w.first) return "";
    std::string word(s.lineText.substr(w.first, w.last - w.first));
    if (word[0] == '.') return localNameAt(s, w);
    if (!s.analysis->symbol(word)) return "";
    if (DescribeKeyword(word).empty()) return word;
    // A name spelt like a keyword: only where the assembler read it as one.
    int line = s.line + 1;
    auto refs = s.analysis->references.find(word);
    if (refs != s.analysis->references.end())
        for (const Reference& r : refs->second)
            if (r.line == line && s.analysis->paths[static_cast<std::size_t>(r.file)] == s.path) return word;
    const Symbol* sym = s.analysis->symbol(word);
    if (sym->at.path == s.path && sym->at.line == line) return word;
    return "";
}

// A local label's name under the cursor (".loop", or the "loop" of
// "first.loop"): the full name of the label defined or read right there.
std::string Server::localNameAt(const Spot& s, const ByteSpan& w) const {
    const std::string_view local = s.lineText.substr(w.first, w.last - w.first);
    if (local.size() < 2) return "";
    const int line = s.line + 1;
    // Where the assembler's place for the name stands: after its last
    // character, in columns that count a tab five.
    const int column = vesk::ColumnsOf(s.lineText.substr(0, w.last));
    const Analysis& a = *s.analysis;
    auto endsWith = [&](const std::string& full) {
        return full.size() > local.size() && full.compare(full.size() - local.size(), local.size(), local) == 0;
    };
    for (const Symbol& sym : a.symbols)
        if (endsWith(sym.name) && sym.at.path == s.path && sym.at.line == line) return sym.name;
    for (const auto& [name, refs] : a.references) {
        if (!endsWith(name)) continue;
        for (const Reference& r : refs)
            if (r.line == line && r.column == column && a.paths[static_cast<std::size_t>(r.file)] == s.path)
                return a.symbol(name) ? name : "";
    }
    return "";
}

// A local label's full name ("first.loop") is written as it stands, or as
// its local part (".loop") within its scope.
std::string_view LocalPart(std::string_view full) {
    const std::size_t dot = full.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : full.substr(dot);
}

std::optional<Range> Server::nameRange(const Analysis& a, const Where& at, const std::string& name,
                                       bool definition) const {
    if (std::optional<Range> r = writtenRange(a, at, name, definition)) return r;
    const std::string_view local = LocalPart(name);
    if (local.empty()) return std::nullopt;
    return writtenRange(a, at, std::string(local), definition);
}

std::optional<Range> Server::writtenRange(const Analysis& a, const Where& at, const std::string& name,
                                          bool definition) const {
    auto text = a.texts.find(at.path);
    if (text == a.texts.end() || at.line <= 0) return std::nullopt;
    const LineIndex& index = lines(*text->second);
    int line = at.line - 1;
    if (line >= index.lines()) return std::nullopt;
    std::string_view lt = index.line(line);
    std::size_t found = std::string_view::npos;
    if (definition) {
        // A label at the line's start, a define after its directive.
        if (lt.substr(0, name.size()) == name && lt.size() > name.size() && lt[name.size()] == ':')
            found = 0;
        else if (Lower(std::string(lt.substr(0, 7))) == "#define") {
            std::size_t after = FindName(lt.substr(7), name, 0);
            if (after != std::string_view::npos) found = after + 7;
        }
    }
    if (found == std::string_view::npos) found = FindName(lt, name, at.column);
    if (found == std::string_view::npos) return std::nullopt;
    return index.range(line, found, found + name.size());
}

json Server::location(const Analysis& a, const Where& at, const std::string& name,
                      bool definition) const {
    std::optional<Range> r = nameRange(a, at, name, definition);
    if (!r) return nullptr;
    return {{"uri", uriOf(at.path)}, {"range", ToJson(*r)}};
}

// ---- requests

namespace {

// Where a name is defined, as a hover says it: "in FILE line N", or "on the
// command line" for a -D (which has no line).
std::string DefinedAt(const Symbol& sym, const std::string& shown) {
    if (sym.at.line == 0) return "on the command line";
    return "in " + shown + " line " + std::to_string(sym.at.line);
}

}  // namespace

std::string Server::expansionsHover(const Analysis& a, const std::string& name) const {
    const Symbol& first = *a.symbol(name);
    const std::string_view local = LocalPart(name);
    const std::string body = name.substr(0, name.find('['));
    // The names of the same definition: one per expansion of the body.
    std::vector<const Symbol*> all;
    for (const Symbol& sym : a.symbols)
        if (sym.at.line == first.at.line && sym.at.path == first.at.path &&
            sym.name.size() > local.size() &&
            sym.name.compare(sym.name.size() - local.size(), local.size(), local) == 0 &&
            sym.name.find('[') != std::string::npos)
            all.push_back(&sym);
    std::string md = "**" + std::string(local) + "**: local label of each expansion of " +
                     (body == "REPEAT" ? std::string("#REPEAT") : body) + ", " +
                     std::to_string(all.size()) + (all.size() == 1 ? " expansion" : " expansions") +
                     "\n\n";
    constexpr std::size_t kShown = 16;
    for (std::size_t i = 0; i < all.size() && i < kShown; ++i)
        md += "- `" + all[i]->name + "`: value " + std::to_string(all[i]->value) + " (" +
              Hex32(all[i]->value) + ")\n";
    if (all.size() > kShown) md += "- and " + std::to_string(all.size() - kShown) + " more\n";
    return md;
}

json Server::hover(const json& params) {
    std::optional<Spot> s = spot(params);
    if (!s) return nullptr;
    const Analysis& a = *s->analysis;
    if (s->lineText.substr(0, s->byte).find(';') != std::string_view::npos) return nullptr;

    std::string name = nameAt(*s);
    if (!name.empty()) {
        const Symbol& sym = *a.symbol(name);
        std::string md = "**" + name + "**: " + (sym.isDefine ? "define" : "label") + ", value " +
                         std::to_string(sym.value) + " (" + Hex32(sym.value) + ")";
        // A name no source can write: what it stands for in each expansion.
        if (name.find('[') != std::string::npos) md = expansionsHover(a, name);
        if (sym.isMacro) {
            md = "**" + name + "**: macro" + (sym.params.empty() ? "" : " (" + sym.params + ")");
            // On a call: the words its expansion wrote.
            const auto file = std::find(a.paths.begin(), a.paths.end(), s->path);
            const auto words =
                file == a.paths.end()
                    ? a.expansions.end()
                    : a.expansions.find({static_cast<int>(file - a.paths.begin()), s->line + 1});
            if (words != a.expansions.end()) {
                md += "\n\nexpands to:\n\n";
                for (std::size_t i : words->second) {
                    const Statement& st = a.statements[i];
                    md += "**address " + std::to_string(st.address) + "** (" + Hex32(st.address) + ")\n\n";
                    for (std::size_t k = 0; k < st.count; ++k) md += DescribeWord(st.words[k], st.form, k) + "\n";
                    md += "\n";
                }
            }
        }
        if (sym.isDefine && sym.listed && sym.listedValue != sym.value)
            md += "; the listing shows " + std::to_string(sym.listedValue) +
                  " (the value of its expression in the second pass)";
        md += "\n\ndefined " + DefinedAt(sym, shownPath(sym.at.path));
        json result = {{"contents", {{"kind", "markdown"}, {"value", md}}}};
        ByteSpan w = WordAt(s->lineText, s->byte);
        const LineIndex& index = lines(*s->text);
        result["range"] = ToJson(index.range(s->line, w.first, w.last));
        return result;
    }
    // A register, operator or directive: one line. A mnemonic: its line,
    // then the statement it starts, like a hover elsewhere on the statement.
    ByteSpan w = WordAt(s->lineText, s->byte);
    std::string keyword;
    bool mnemonic = false;
    if (w.last > w.first) {
        std::string word(s->lineText.substr(w.first, w.last - w.first));
        keyword = DescribeKeyword(word);
        for (const Keyword& k : Keywords())
            if (keyword == k.line) mnemonic = std::string_view(k.kind) == "mnemonic";
    }
    const LineIndex& index = lines(*s->text);
    // In a program that assembled, an indented line that is not only a
    // comment and starts no statement goes on with the statement before it.
    std::size_t code = s->lineText.find_first_not_of(" \t");
    bool continuation =
        a.status == 0 && code > 0 && code != std::string_view::npos && s->lineText[code] != ';';
    std::vector<const Statement*> stmts = a.statementsOn(s->path, s->line + 1, continuation);
    // A line the assembly left out has no words of its own.
    if (a.leftOutLine(s->path, s->line + 1)) stmts.clear();
    if (!keyword.empty() && (!mnemonic || stmts.empty()))
        return {{"contents", {{"kind", "markdown"}, {"value", keyword}}},
                {"range", ToJson(index.range(s->line, w.first, w.last))}};
    if (stmts.empty()) return nullptr;
    // The statement under the cursor, or the line's last.
    int column = ColumnOfByte(s->lineText, s->byte);
    const Statement* chosen = stmts.front();
    for (const Statement* st : stmts) {
        chosen = st;
        if (column <= chosen->lastColumn) break;
    }
    std::string md;
    if (!keyword.empty()) md = keyword + "\n\n---\n\n";
    // A line of a macro or repeat body: the statement of every expansion,
    // each under the call that led to it.
    std::vector<const Statement*> expanded;
    for (const Statement* st : stmts)
        if (st->callFile >= 0) expanded.push_back(st);
    if (!a.leftOut.empty()) {
        // Words of a program without the lines in error: the addresses and
        // offsets may change when those lines are mended.
        const auto& [path, line] = a.leftOut.front();
        md += "*not exact: assembled without line " + std::to_string(line) + " of " + shownPath(path) +
              (a.leftOut.size() > 1 ? " and other lines, which have errors*\n\n" : ", which has an error*\n\n");
    }
    auto describe = [&](const Statement& st) {
        md += "**address " + std::to_string(st.address) + "** (" + Hex32(st.address) + ")";
        if (st.count > 1) md += ", " + std::to_string(st.count) + " words";
        md += "\n\n";
        for (std::size_t i = 0; i < st.count; ++i)
            md += DescribeWord(st.words[i], st.form, i) + "\n";
    };
    if (expanded.size() > 1) {
        constexpr std::size_t kShown = 16;
        md += std::to_string(expanded.size()) + " expansions:\n\n";
        for (std::size_t i = 0; i < expanded.size() && i < kShown; ++i) {
            const Statement& st = *expanded[i];
            md += "*expanded from " + shownPath(a.paths[static_cast<std::size_t>(st.callFile)]) +
                  " line " + std::to_string(st.callLine) + "*: ";
            describe(st);
            md += "\n";
        }
        if (expanded.size() > kShown)
            md += "and " + std::to_string(expanded.size() - kShown) + " more\n";
        return {{"contents", {{"kind", "markdown"}, {"value", md}}}};
    }
    describe(*chosen);
    return {{"contents", {{"kind", "markdown"}, {"value", md}}}};
}

json Server::definition(const json& params) {
    std::optional<Spot> s = spot(params);
    if (!s) return nullptr;
    std::string name = nameAt(*s);
    if (name.empty()) return nullptr;
    const Symbol& sym = *s->analysis->symbol(name);
    return location(*s->analysis, sym.at, name, true);
}

json Server::references(const json& params) {
    std::optional<Spot> s = spot(params);
    if (!s) return nullptr;
    std::string name = nameAt(*s);
    if (name.empty()) return nullptr;
    const Analysis& a = *s->analysis;
    bool declaration = true;
    if (params.contains("context") && params["context"].contains("includeDeclaration"))
        declaration = params["context"]["includeDeclaration"].get<bool>();
    json result = json::array();
    std::set<std::tuple<std::string, int, int>> seen;
    if (declaration) {
        const Symbol& sym = *a.symbol(name);
        json l = location(a, sym.at, name, true);
        if (!l.is_null()) result.push_back(l);
    }
    auto refs = a.references.find(name);
    if (refs != a.references.end())
        for (const Reference& r : refs->second) {
            Where at = a.where(r);
            if (!seen.emplace(at.path, at.line, at.column).second) continue;
            json l = location(a, at, name, false);
            if (!l.is_null()) result.push_back(l);
        }
    return result;
}

json Server::prepareRename(const json& params) {
    std::optional<Spot> s = spot(params);
    if (!s) return nullptr;
    std::string name = nameAt(*s);
    if (name.empty()) return nullptr;
    ByteSpan w = WordAt(s->lineText, s->byte);
    const LineIndex& index = lines(*s->text);
    return {{"range", ToJson(index.range(s->line, w.first, w.last))}, {"placeholder", name}};
}

json Server::rename(const json& params) {
    std::optional<Spot> s = spot(params);
    if (!s) throw std::runtime_error("No label or define here");
    std::string name = nameAt(*s);
    if (name.empty()) throw std::runtime_error("No label or define here");
    std::string newName = params.at("newName");
    const Analysis& a = *s->analysis;
    if (newName == name) return {{"changes", json::object()}};
    // A local label keeps its scope: ".again" (or "scope.again") renames
    // ".loop" of that scope only, written either way.
    const std::string_view local = LocalPart(name);
    std::string newLocal;
    if (!local.empty()) {
        const std::string_view given = LocalPart(newName).empty() && newName[0] != '.' ? "" : LocalPart(newName);
        newLocal = given.empty() ? (newName[0] == '.' ? newName : "." + newName) : std::string(given);
        if (!IsValidName(newLocal.substr(1)))
            throw std::runtime_error("\"" + newName + "\" is not a valid local label name");
        newName = name.substr(0, name.size() - local.size()) + newLocal;
    } else if (!IsValidName(newName)) {
        throw std::runtime_error("\"" + newName + "\" is not a valid label or define name");
    }
    if (const Symbol* taken = a.symbol(newName))
        throw std::runtime_error("\"" + newName + "\" is taken: defined " +
                                 DefinedAt(*taken, shownPath(taken->at.path)));
    std::map<std::string, json> edits;  // uri -> edits
    std::set<std::tuple<std::string, int, int>> seen;
    auto add = [&](const Where& at, bool definition) {
        std::optional<Range> r = writtenRange(a, at, name, definition);
        std::string text = newName;
        if (!r && !local.empty()) {
            r = writtenRange(a, at, std::string(local), definition);
            text = newLocal;
        }
        if (!r) return;
        if (!seen.emplace(at.path, r->start.line, r->start.character).second) return;
        edits[uriOf(at.path)].push_back({{"range", ToJson(*r)}, {"newText", text}});
    };
    add(a.symbol(name)->at, true);
    auto refs = a.references.find(name);
    if (refs != a.references.end())
        for (const Reference& r : refs->second) add(a.where(r), false);
    json changes = json::object();
    for (auto& [uri, list] : edits) changes[uri] = std::move(list);
    return {{"changes", changes}};
}

// The blocks of conditionals (each branch), macro bodies and repeat
// bodies: from the directive line to the line before the one that ends it.
json Server::foldingRanges(const json& params) {
    std::string path = UriToPath(params.at("textDocument").at("uri"));
    const Analysis* a = owner(path);
    json result = json::array();
    if (!a) return result;
    auto text = a->texts.find(path);
    if (text == a->texts.end()) return result;
    const LineIndex& index = lines(*text->second);
    DirectiveNest nest{kDirIf, kDirMacro, kDirRepeat};
    for (int l = 0; l < index.lines(); ++l) {
        const std::string_view lt = index.line(l);
        std::size_t len = 0;
        const int k = DirectiveWordAt(lt.data(), lt.data() + lt.size(), &len);
        const DirectiveNest::Result r = nest.step(k, static_cast<std::size_t>(l), 0);
        if (r.step != DirectiveNest::Step::Closed && r.step != DirectiveNest::Step::Continued)
            continue;
        // Each branch and body from its directive line to the line before its end.
        const int first = static_cast<int>(r.closed.branch);
        if (l - 1 > first) result.push_back({{"startLine", first}, {"endLine", l - 1}});
    }
    return result;
}

json Server::documentSymbols(const json& params) {
    std::string path = UriToPath(params.at("textDocument").at("uri"));
    const Analysis* a = owner(path);
    json result = json::array();
    if (!a) return result;
    auto text = a->texts.find(path);
    if (text == a->texts.end()) return result;
    const LineIndex& index = lines(*text->second);
    auto lineRange = [&](int line) {
        int l = std::clamp(line - 1, 0, index.lines() - 1);
        return index.range(l, 0, index.line(l).size());
    };
    std::vector<std::pair<int, json>> found;
    for (const Symbol& sym : a->symbols) {
        if (sym.at.path != path) continue;
        std::optional<Range> r = nameRange(*a, sym.at, sym.name, true);
        Range full = lineRange(sym.at.line);
        found.emplace_back(sym.at.line,
                           json{{"name", sym.name},
                                {"detail", std::string(sym.isDefine ? "define" : "label") + " = " +
                                               std::to_string(sym.value)},
                                {"kind", sym.isDefine ? 14 : 12},
                                {"range", ToJson(full)},
                                {"selectionRange", ToJson(r ? *r : full)}});
    }
    for (const Table& t : a->tables) {
        if (t.at.path != path) continue;
        std::string name = "#HUFFTABLE";
        // Named after the label of its address, where one stands before it.
        const Symbol* label = nullptr;
        for (const Symbol& sym : a->symbols)
            if (!sym.isDefine && sym.value == t.base && sym.at.path == path && sym.at.line <= t.at.line &&
                (!label || sym.at.line > label->at.line))
                label = &sym;
        if (label) name += " " + label->name;
        Range full = lineRange(t.at.line);
        found.emplace_back(t.at.line, json{{"name", name},
                                           {"detail", "table at " + std::to_string(t.base)},
                                           {"kind", 23},
                                           {"range", ToJson(full)},
                                           {"selectionRange", ToJson(full)}});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& [line, j] : found) result.push_back(std::move(j));
    return result;
}

json Server::workspaceSymbols(const json& params) {
    std::string query = Lower(params.value("query", std::string()));
    json result = json::array();
    std::set<std::pair<std::string, std::string>> seen;
    for (const std::string& m : mains_) {
        auto it = analyses_.find(m);
        if (it == analyses_.end()) continue;
        const Analysis& a = it->second;
        for (const Symbol& sym : a.symbols) {
            if (!query.empty() && Lower(sym.name).find(query) == std::string::npos) continue;
            if (!seen.emplace(sym.at.path, sym.name).second) continue;
            json l = location(a, sym.at, sym.name, true);
            if (l.is_null()) continue;
            result.push_back({{"name", sym.name},
                              {"kind", sym.isDefine ? 14 : 12},
                              {"location", l},
                              {"containerName", shownPath(sym.at.path)}});
        }
    }
    return result;
}

namespace {

// What the text before the cursor asks for, to order the completions.
enum class Wanted { Anything, Target, Value, Register };

Wanted WantedAt(std::string_view before) {
    // The word being typed does not count.
    while (!before.empty() && IsLabelChar(static_cast<unsigned char>(before.back()))) before.remove_suffix(1);
    const std::size_t code = before.find_first_not_of(" \t");
    if (code == std::string_view::npos) return before.empty() ? Wanted::Anything : Wanted::Register;
    if (before.find(';') != std::string_view::npos) return Wanted::Anything;
    std::string_view rest = before.substr(code);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    if (rest.empty()) return Wanted::Anything;
    // The word before the cursor, and what stands before it.
    std::size_t start = rest.size();
    while (start > 0 && IsLabelChar(static_cast<unsigned char>(rest[start - 1]))) --start;
    const std::string last = Lower(std::string(rest.substr(start)));
    if (last == "jump" || last == "jumplz" || last == "jumpnz" || last == "call" || last == "lcall")
        return Wanted::Target;
    const std::string first = Lower(std::string(rest.substr(0, rest.find_first_of(" \t=("))));
    if (first == "#define" || first == "#set" || first == ".word" || first == "jumpnode" || first == "endnode" ||
        first == "shiftfifo")
        return Wanted::Value;
    const char op = rest.back();
    if (op == ':') return Wanted::Register;  // a statement after a label
    if (std::string_view("+-*/^(,").find(op) != std::string_view::npos) {
        // An operand after an operator: a register where a register stands
        // before it, a value in an expression.
        std::string_view left = rest.substr(0, rest.size() - 1);
        while (!left.empty() && (left.back() == ' ' || left.back() == '\t')) left.remove_suffix(1);
        std::size_t w = left.size();
        while (w > 0 && IsLabelChar(static_cast<unsigned char>(left[w - 1]))) --w;
        const std::string_view word = left.substr(w);
        if (op == '(') return Lower(std::string(word)) == "mem" ? Wanted::Register : Wanted::Value;
        return IsAnyRegisterWord(word) ? Wanted::Register : Wanted::Value;
    }
    if (op == '=' || IsAnyRegisterWord(last)) return Wanted::Register;
    return Wanted::Anything;
}

}  // namespace

json Server::completion(const json& params) {
    json items = json::array();
    std::optional<Spot> s = spot(params);
    const Wanted wanted = s ? WantedAt(s->lineText.substr(0, s->byte)) : Wanted::Anything;
    // The order: what the place asks for first (its group in sortText).
    auto add = [&](json item, int group) {
        if (wanted != Wanted::Anything) item["sortText"] = std::to_string(group) + item["label"].get<std::string>();
        items.push_back(std::move(item));
    };
    for (const Keyword& k : Keywords()) {
        std::string kind = k.kind;
        const bool reg = kind == "register";
        int itemKind = reg ? 6 : 14;
        add({{"label", k.text}, {"kind", itemKind}, {"detail", k.line}}, wanted == Wanted::Register && reg ? 0 : 3);
    }
    if (s) {
        // The local labels of the scope the cursor stands in: the last
        // global label above it in the file.
        std::string scope;
        const LineIndex& index = lines(*s->text);
        // Inside a macro's body: the local labels of its expansions, by the
        // names the body writes.
        const Symbol* body = nullptr;
        for (const Symbol& sym : s->analysis->symbols)
            if (sym.isMacro && sym.at.path == s->path && sym.at.line <= s->line &&
                s->line < sym.endLine)
                body = &sym;
        if (body) {
            const std::string prefix = body->name + "[";
            std::set<std::string> locals;
            for (const Symbol& sym : s->analysis->symbols) {
                const std::size_t close = sym.name.find("].", prefix.size());
                if (sym.name.compare(0, prefix.size(), prefix) == 0 && close != std::string::npos &&
                    sym.name.find('[', prefix.size()) == std::string::npos &&
                    locals.insert(sym.name.substr(close + 1)).second)
                    add({{"label", sym.name.substr(close + 1)},
                         {"kind", 3},
                         {"detail", "local label of each expansion of " + body->name}},
                        wanted == Wanted::Target ? 0 : 2);
            }
            scope = " ";  // no scope of a global label
        }
        for (int l = s->line; l >= 0 && scope.empty(); --l) {
            const std::string_view lt = index.line(l);
            std::size_t e = 0;
            while (e < lt.size() && IsLabelChar(static_cast<unsigned char>(lt[e]))) ++e;
            if (e > 0 && e < lt.size() && lt[e] == ':') scope = std::string(lt.substr(0, e)) + ".";
        }
        for (const Symbol& sym : s->analysis->symbols)
            if (!body && !scope.empty() && sym.name.size() > scope.size() &&
                sym.name.compare(0, scope.size(), scope) == 0 && sym.at.path == s->path)
                add({{"label", sym.name.substr(scope.size() - 1)},
                     {"kind", 3},
                     {"detail", "local label " + sym.name + " = " + std::to_string(sym.value)}},
                    wanted == Wanted::Target ? 0 : 2);
        for (const Symbol& sym : s->analysis->symbols) {
            if (sym.isMacro) {
                // Where a statement begins, with its parameters.
                add({{"label", sym.name},
                     {"kind", 15},
                     {"detail", "macro" + (sym.params.empty() ? std::string() : " " + sym.params)}},
                    wanted == Wanted::Register || wanted == Wanted::Anything ? 1 : 4);
                continue;
            }
            // An expansion's names ("GETBITS[1].wait") cannot be written.
            if (sym.name.find('[') != std::string::npos) continue;
            int group = 2;
            if (wanted == Wanted::Target) group = sym.isDefine ? 1 : 0;
            if (wanted == Wanted::Value) group = 0;
            add({{"label", sym.name},
                 {"kind", sym.isDefine ? 21 : 3},
                 {"detail", std::string(sym.isDefine ? "define" : "label") + " = " + std::to_string(sym.value) +
                                " (" + Hex32(sym.value) + ")"}},
                group);
        }
    }
    return {{"isIncomplete", false}, {"items", items}};
}

// On the arguments of a macro call (an indented line whose first word
// names a macro): the macro's signature, and the argument the cursor is in,
// counted by the commas before it outside parentheses.
json Server::signatureHelp(const json& params) {
    std::optional<Spot> s = spot(params);
    if (!s) return nullptr;
    const std::string_view before = s->lineText.substr(0, s->byte);
    if (before.find(';') != std::string_view::npos) return nullptr;
    const std::size_t code = before.find_first_not_of(" \t");
    if (code == 0 || code == std::string_view::npos) return nullptr;
    std::size_t end = code;
    while (end < before.size() && IsLabelChar(static_cast<unsigned char>(before[end]))) ++end;
    // The cursor stands past the name, among the arguments.
    if (end == code || end == before.size() || (before[end] != ' ' && before[end] != '\t'))
        return nullptr;
    const Symbol* sym = s->analysis->symbol(std::string(before.substr(code, end - code)));
    if (!sym || !sym->isMacro) return nullptr;
    int active = 0;
    int depth = 0;
    for (char c : before.substr(end)) {
        if (c == '(') ++depth;
        if (c == ')' && depth > 0) --depth;
        if (c == ',' && depth == 0) ++active;
    }
    // The label "NAME p1, p2", each parameter by its offsets in it.
    std::string label = sym->name;
    json parameters = json::array();
    std::string_view rest = sym->params;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(", ");
        const std::string_view param = rest.substr(0, comma);
        label += parameters.empty() ? " " : ", ";
        const int first = Utf16Length(label, label.size());
        label += param;
        parameters.push_back({{"label", json::array({first, Utf16Length(label, label.size())})}});
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    return {{"signatures", json::array({{{"label", label}, {"parameters", parameters}}})},
            {"activeSignature", 0},
            {"activeParameter", active}};
}

}  // namespace veskls
