// The server's threads and its messages: the reading thread queues what
// the client sends, the handling thread answers it in order (dispatching a
// request to the feature that registered its method, feature.h), the
// assembling thread brings the analyses up to date. The documents are kept
// in documents.cc, their diagnostics published in publish.cc, the places a
// request names found in positions.cc.
#include "server.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace veskls {

namespace fs = std::filesystem;

namespace {

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// ---- the two threads

Server::Server(int in, int out) : reader_(in), writer_(out) {
    // With an error code current_path() does not throw; on failure the root stays empty until
    // initialize() names one.
    std::error_code ec;
    root_ = fs::current_path(ec).string();
    // The features register before a message is read, because initialize() hands out the
    // capabilities and calls the configure functions they leave in features_.
    RegisterHover(*this, features_);
    RegisterDefinition(*this, features_);
    RegisterReferences(*this, features_);
    RegisterRename(*this, features_);
    RegisterDocumentSymbols(*this, features_);
    RegisterFolding(*this, features_);
    RegisterWorkspaceSymbols(*this, features_);
    RegisterCompletion(*this, features_);
    RegisterSignatureHelp(*this, features_);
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
    // Both threads use this test, the reading one for changesArrived_ and the handling one for
    // changesHandled_. The counts are compared for equality, so the answer must depend on the
    // message alone.
    if (!message.is_object() || message.contains("id") || !message.contains("method") ||
        !message["method"].is_string())
        return false;
    const std::string& method = message["method"].get_ref<const std::string&>();
    return method.compare(0, 12, "textDocument") == 0 && method != "textDocument/willSave";
}

}  // namespace

// Returns true with a parsed message and false at the end of the input. What cannot be read is
// answered here with a null id, as its own id is unknown, and reading goes on.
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

// Runs on the reading thread. It handles cancellations itself and queues the other messages, so
// the client's input is taken in even while a request is being answered.
void Server::readLoop() {
    for (json message; nextMessage(&message);) {
        if (message.is_object() && message.contains("method") && message["method"].is_string()) {
            const std::string& method = message["method"].get_ref<const std::string&>();
            // A cancellation must not go through the queue: it would be reached after the request
            // it is meant to stop.
            if (method == "$/cancelRequest") {
                // Only a request that waits in the queue can still be
                // cancelled; one handled already, or never sent, cannot.
                if (message.contains("params") && message["params"].is_object() &&
                    message["params"].contains("id")) {
                    // The id is compared as JSON text, which keeps the number 7 and the string "7"
                    // apart.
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
            // Counted under the same lock that queues the request, so a cancellation read after it
            // finds it in waiting_. It is a count because a client may use one id twice.
            if (message.is_object() && message.contains("id")) ++waiting_[message["id"].dump()];
            if (message.is_object() && message.value("method", json()) == "exit")
                exitArrived_ = true;
            queue_.push_back(std::move(message));
        }
        wake_.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set after the last message is queued; serveQueue() empties the queue before it acts on
        // this.
        inputEnded_ = true;
    }
    wake_.notify_one();
}

// Starts the reading and assembling threads and handles messages on the calling thread until exit
// or the end of the input. The result is the exit status of the process.
int Server::run() {
    // The reading thread may wait for input when the client says exit: the
    // pipe's write end, closed, wakes it, and it ends before the server.
    int stop[2];
    if (::pipe(stop) != 0) {
        std::perror("veskls: cannot start");
        return 1;
    }
    // The reader must know the pipe before its thread starts to read.
    reader_.stopOn(stop[0]);
    // From here on startAnalysis() hands its job to the assembling thread instead of running it in
    // place.
    threaded_ = true;
    std::thread reading([this] { readLoop(); });
    std::thread assembling([this] { workLoop(); });
    const int status = serveQueue();
    // A running assembly stops at its next statement.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    // The order matters: quit_ is set before the wake-up, and the pipe's read end stays open until
    // the reading thread, which may be waiting on it, has been joined.
    work_.notify_one();
    assembling.join();
    ::close(stop[1]);
    reading.join();
    ::close(stop[0]);
    return status;
}

// Runs on the assembling thread: waits for a job, assembles it without the lock so that the other
// threads can go on, and leaves the outcome in result_. The analyses are replaced by the handling
// thread, in install().
void Server::workLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return job_.has_value() || quit_; });
        // Quitting comes before a job that still waits.
        if (quit_) return;
        Snapshot job = std::move(*job_);
        job_.reset();
        lock.unlock();
        // Copied first, as the job is moved away in the call that also needs the number. The run
        // stops when changesArrived_ no longer equals it.
        const std::uint64_t changes = job.changes;
        Refreshed done = guardedRefresh(
            std::move(job), [this, changes] { return quit_ || changesArrived_.load() != changes; });
        lock.lock();
        result_ = std::move(done);
        wake_.notify_one();
    }
}

// Takes the finished run, if there is one; the caller must hold mutex_. working_ is cleared here
// and not when the run ends, so no new job starts while a result is still waiting to be installed.
bool Server::takeResult(std::optional<Refreshed>* done) {
    if (!result_) return false;
    *done = std::move(result_);
    result_.reset();
    working_ = false;
    return true;
}

// The loop of the handling thread. Each round does one thing, in this order of preference: install
// a finished run, handle the next message, end with the input, or start an analysis that is due.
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
                // The deadline matters only if a run could start. While one is working due() stays
                // false, and waiting for a deadline already past would spin.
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
                    // Counted when the change is taken from the queue, so a snapshot made
                    // afterwards carries a number that includes it.
                    if (IsChange(message)) ++changesHandled_;
                } else if (inputEnded_) {
                    // Reached with an empty queue, so what the client sent before closing its end
                    // has been handled. The protocol wants status 0 only if shutdown was requested
                    // first.
                    return shuttingDown_ ? 0 : 1;
                }
            }
        }
        if (done) {
            // The lock has been released by now: install() and handle() may take it themselves,
            // and the reading thread must be able to queue meanwhile.
            install(std::move(*done));
        } else if (have) {
            const bool go = handle(message);
            // install() holds findings back when a newer change had arrived. If the changes
            // handled since have left nothing to assemble, no further run would publish them, so
            // it is done here.
            if (heldBack_ && !dirty_ && changesArrived_.load() == changesHandled_) publish();
            if (message.is_object() && message.contains("id")) {
                // The request is answered: a cancellation of it is dropped.
                std::lock_guard<std::mutex> lock(mutex_);
                const std::string id = message["id"].dump();
                auto w = waiting_.find(id);
                // With an id used twice the count goes from 2 to 1 and a cancellation stays for
                // the second request; at 0 both entries go, so a later request may use the id
                // again.
                if (w != waiting_.end() && --w->second == 0) {
                    waiting_.erase(w);
                    cancelled_.erase(id);
                }
            }
            if (!go) return shuttingDown_ ? 0 : 1;
        } else {
            // Neither a result nor a message woke the loop, so an analysis is due.
            startAnalysis();
        }
    }
}

// ---- messages

bool Server::handle(const json& message) {
    // Returns false for the exit notification alone, which ends serveQueue(). Errors are answered
    // or logged and the server goes on.
    if (!message.is_object()) {
        writer_.send(ErrorResponse(nullptr, kInvalidRequest, "A message must be an object"));
        return true;
    }
    bool isRequest = message.contains("id");
    json id = isRequest ? message["id"] : json(nullptr);
    if (isRequest && !id.is_string() && !id.is_number_integer()) {
        // An id of another type cannot be repeated in the answer, so the answer carries null.
        writer_.send(
            ErrorResponse(nullptr, kInvalidRequest, "A request's id must be a number or a string"));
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
        // Before initialize has succeeded, notifications other than "initialized" are dropped; the
        // root and the options are not known yet.
        if (!initialized_ && method != "initialized") return true;
        // A notification has no answer to carry an error, so a failure goes to stderr.
        try {
            notification(method, params);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "veskls: %s: %s\n", method.c_str(), e.what());
        }
        return true;
    }

    {
        std::lock_guard<std::mutex> lock(mutex_);
        // erase() tests and clears the cancellation in one step under the lock, as the reading
        // thread inserts into the same set.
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
            // Set after initialize() returns: if that throws, the client gets the error and the
            // server still counts as not initialized.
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
    // After shutdown, requests are refused but the loop runs on until exit.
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
    // The kind of exception picks the error code: a json exception means parameters of the wrong
    // shape, a runtime_error is how a feature refuses with a text for the user (as Rename does),
    // and the rest count as internal. The general handler has to come last or it would catch the
    // others' cases.
    try {
        bool found = true;
        json result = dispatch(method, params, &found);
        if (!found)
            writer_.send(ErrorResponse(id, kMethodNotFound, "Unknown method: " + method));
        else
            writer_.send(Response(id, std::move(result)));
    } catch (const json::exception& e) {
        writer_.send(
            ErrorResponse(id, kInvalidParams, std::string("Invalid parameters: ") + e.what()));
    } catch (const std::runtime_error& e) {
        writer_.send(ErrorResponse(id, kRequestFailed, e.what()));
    } catch (const std::exception& e) {
        writer_.send(ErrorResponse(id, kInternalError, e.what()));
    }
    return true;
}

json Server::dispatch(const std::string& method, const json& params, bool* found) {
    lineCache_.clear();  // the texts of the last request may be gone
    // Only sets the flag; leaving the loop is up to exit, whose status depends on it.
    if (method == "shutdown") {
        shuttingDown_ = true;
        return nullptr;
    }
    if (auto f = features_.handlers_.find(method); f != features_.handlers_.end())
        return f->second(params);
    *found = false;
    return nullptr;
}

// Adds a capability to the initialize answer along with the handlers of its requests. A capability
// or a method provided twice throws instead of one feature silently replacing another.
void Features::provide(const std::string& capability, json value,
                       std::vector<std::pair<std::string, Handler>> requests) {
    if (capabilities_.contains(capability))
        throw std::logic_error("veskls: capability " + capability + " provided twice");
    capabilities_[capability] = std::move(value);
    for (auto& [method, handler] : requests)
        if (!handlers_.emplace(method, std::move(handler)).second)
            throw std::logic_error("veskls: request " + method + " provided twice");
}

// The functions kept here are called by initialize() with the client's options.
void Features::configure(std::function<void(const json& options)> told) {
    configure_.push_back(std::move(told));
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
        // This is a request, and its reply comes back as a message with an id but no method;
        // handle() drops it if it has a result or an error.
        if (watchFiles_) writer_.send(kRegistration);
    } else if (method == "workspace/didChangeWatchedFiles") {
        // The list of changed files is not looked at: everything is assembled again, and at once,
        // since the deadline is now.
        everythingChanged_ = true;
        dirty_ = true;
        deadline_ = Clock::now();
    }
    // Every other notification ($/setTrace, initialized, ...) needs nothing.
}

// Settles the root first, since relative file names in the options are resolved against it. The
// root is the first that is given of rootUri, the first workspace folder and rootPath, else the
// working directory.
json Server::initialize(const json& params) {
    std::string root;
    if (params.contains("rootUri") && params["rootUri"].is_string())
        root = UriToPath(params["rootUri"]);
    if (root.empty() && params.contains("workspaceFolders") &&
        params["workspaceFolders"].is_array() && !params["workspaceFolders"].empty() &&
        params["workspaceFolders"][0].contains("uri"))
        root = UriToPath(params["workspaceFolders"][0]["uri"].get<std::string>());
    if (root.empty() && params.contains("rootPath") && params["rootPath"].is_string())
        root = params["rootPath"].get<std::string>();
    if (!root.empty()) root_ = fs::path(root).lexically_normal().string();
    // A trailing slash would spoil joined and compared paths; the size test keeps "/" itself.
    if (root_.size() > 1 && root_.back() == '/') root_.pop_back();

    // Walks down the nested keys. The pointer becomes null at the first one missing and stays
    // null, which means the client cannot watch files for us.
    const json* dynamic = &params;
    for (const char* key :
         {"capabilities", "workspace", "didChangeWatchedFiles", "dynamicRegistration"})
        dynamic =
            dynamic && dynamic->is_object() && dynamic->contains(key) ? &(*dynamic)[key] : nullptr;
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
                // With the root "/w", "src/../a.asm" becomes "/w/a.asm". The path is normalised as
                // text, without looking at the disk, so the file need not exist yet.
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
        // Held within 0 and 10000: -5 gives 0 and 20000 gives 10000.
        if (o.contains("debounceMs") && o["debounceMs"].is_number_integer())
            debounceMs_ = std::clamp(WholeNumberOf(o, "debounceMs"), 0, 10000);
        skippedHints_ = o.contains("skippedDiagnostics") && o["skippedDiagnostics"].is_boolean() &&
                        o["skippedDiagnostics"].get<bool>();
    }
    static const json kNoOptions = json::object();
    // The features are told even if the client sent no options; they then get an empty object.
    for (const auto& configure : features_.configure_)
        configure(params.contains("initializationOptions") &&
                          params["initializationOptions"].is_object()
                      ? params["initializationOptions"]
                      : kNoOptions);
    // Configured mains can be assembled before a document is opened.
    if (!configuredMains_.empty()) {
        dirty_ = true;
        deadline_ = Clock::now();
    }

    // The same for every client: built once. The features add their own
    // capabilities (feature.h).
    static const json kResult = [] {
        // In the protocol change 1 asks for the full text with each change, and positions count
        // UTF-16 units, which the ranges sent must follow.
        json capabilities = {
            {"positionEncoding", "utf-16"},
            {"textDocumentSync",
             {{"openClose", true}, {"change", 1}, {"save", {{"includeText", false}}}}},
        };
        return json{{"capabilities", capabilities},
                    {"serverInfo", {{"name", "veskls"}, {"version", VESK_VERSION}}}};
    }();
    // A copy, as the static one must stay free of the features' entries merged in below.
    json result = kResult;
    result["capabilities"].update(features_.capabilities_);
    return result;
}

// ---- analyses

bool Server::isMainCandidate(const std::string& path) const { return EndsWith(path, ".asm"); }

// The analysis that speaks for a file: its own if it has one, else that of the first main, in the
// order of mains_, that includes it, else null. publish() compares the result by address, so it
// must point into analyses_.
const Analysis* Server::owner(const std::string& path) const {
    auto self = analyses_.find(path);
    if (self != analyses_.end()) return &self->second;
    for (const std::string& m : mains_) {
        auto it = analyses_.find(m);
        if (it != analyses_.end() && it->second.includes(path)) return &it->second;
    }
    return nullptr;
}

// Collects what a run needs, so that the assembling thread does not read the documents while the
// handling thread changes them.
Server::Snapshot Server::snapshot() {
    Snapshot job;
    for (auto& [path, d] : documents_) {
        // Edits are turned into a text here and not as they come, so several between two runs cost
        // one build. It is a new string each time, since an earlier holder may still use the old
        // one.
        if (d.edited) {
            d.text = std::make_shared<const std::string>(d.edits->text());
            buffers_[path] = d.text;
            d.edited = false;
        }
        job.documents.insert(path);
        if (isMainCandidate(path)) job.open.emplace_back(d.order, path);
    }
    // Sorted by order and then path, so refresh() goes through the documents in a settled order.
    std::sort(job.open.begin(), job.open.end());
    job.buffers = buffers_;
    job.changed = std::move(changedPaths_);
    // The job now carries the changes; install() puts them back if the run is cancelled. clear()
    // makes the moved-from set surely empty.
    changedPaths_.clear();
    job.all = everythingChanged_;
    everythingChanged_ = false;
    dirty_ = false;
    job.arguments = assemblyArguments(&job.optionsPath);
    // The number the run is measured by: with 5 changes handled and a sixth arrived, it stops and
    // a later run covers them together.
    job.changes = changesHandled_;
    return job;
}

// Works out which files are mains and assembles those whose sources or options changed. It writes
// to `done` alone; analyses_ and mains_ are read without the lock, relying on install() to replace
// them only after the result is taken.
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
        // Without an analysis, or when everything changed, there is nothing to reuse.
        if (!a || done.all) return true;
        if (a->status != 0) return true;  // a missing include may have come
        // The options bear on the whole assembly, so a change in the options file, or a switch to
        // another one, calls for a new run.
        if (changed.count(job.optionsPath) || a->optionsFile != job.optionsPath) return true;
        for (const std::string& p : changed)
            if (a->includes(p) || p == m) return true;
        return false;
    };
    auto run = [&](const std::string& m) {
        // A main is assembled at most once in a refresh, and none is started after a cancellation.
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
            // A file that includes itself would otherwise count as included by another and drop
            // out of the mains.
            if (m == d) continue;
            const Analysis* a = analysis(m);
            if (a && a->includes(d)) return true;
        }
        return false;
    };

    std::vector<std::string> mains;
    if (!configuredMains_.empty()) {
        // Configured mains are assembled whether or not they are open; the open documents do not
        // decide here.
        mains = configuredMains_;
        for (const std::string& m : mains) run(m);
    } else {
        // The mains of before first: what they include now decides which
        // of the other documents are mains.
        for (const std::string& m : mains_)
            if (job.documents.count(m)) {
                // A main that is no longer open was passed over by the test above and so drops
                // out.
                run(m);
                mains.push_back(m);
            }
        for (const auto& [order, path] : job.open) {
            if (std::find(mains.begin(), mains.end(), path) != mains.end()) continue;
            // If a.asm, already a main, includes b.asm, then b.asm is covered and needs no run. In
            // the opposite order b.asm is run first and the filter below removes it again.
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
        // If a.asm and b.asm include each other, the filter above drops both. Here a.asm, first in
        // order, is taken back as a main, and b.asm then counts as covered by it.
        bool covered = false;
        for (const std::string& m : mains) {
            const Analysis* a = analysis(m);
            if (m == path || (a && a->includes(path))) covered = true;
        }
        if (!covered) {
            // Costs nothing if this document was analysed above, since run() skips it.
            run(path);
            mains.push_back(path);
        }
    }
    if (done.cancelled) {
        // The analyses finished so far are dropped, as they belong to an incomplete picture.
        // `changed` and `all` stay in `done` for install() to restore.
        done.analyses.clear();
        return done;
    }
    done.mains = std::move(mains);
    return done;
}

// Keeps an exception from leaving the assembling thread, which would terminate the process.
Server::Refreshed Server::guardedRefresh(Snapshot job, const std::function<bool()>& stop) const {
    const std::uint64_t changes = job.changes;
    try {
        return refresh(std::move(job), stop);
    } catch (const std::exception& e) {
        // Nothing of it counts; the analyses stay as they were.
        std::fprintf(stderr, "veskls: assembling: %s\n", e.what());
        Refreshed kept;
        // With the mains as they were and no new analyses, install() leaves the present state in
        // place.
        kept.mains = mains_;
        kept.changes = changes;
        return kept;
    }
}

// Takes a finished run in, on the handling thread: swaps in the new analyses, drops those no
// longer needed and publishes unless a newer change has arrived.
void Server::install(Refreshed done) {
    if (done.cancelled) {
        // A newer change came in: everything is assembled again after it.
        changedPaths_.insert(done.changed.begin(), done.changed.end());
        // Joined with the present value, as the flag may have been set again since the snapshot.
        everythingChanged_ = everythingChanged_ || done.all;
        dirty_ = true;
        return;
    }
    // The cached line indexes refer to texts of the analyses about to be replaced.
    lineCache_.clear();
    // The analyses replaced go with `done`, once the diagnostics are out.
    for (auto& [m, a] : done.analyses) std::swap(analyses_[m], a);
    mains_ = std::move(done.mains);
    // An analysis left behind for a file that is no main any more would still be the first choice
    // of owner() and hide the findings of the main that includes it.
    for (auto it = analyses_.begin(); it != analyses_.end();) {
        if (std::find(mains_.begin(), mains_.end(), it->first) == mains_.end())
            it = analyses_.erase(it);
        else
            ++it;
    }
    // Where a newer change waits, its own run will publish; one that
    // changes nothing lets these findings out once it is handled.
    heldBack_ = true;
    // Equal counts mean that no change has arrived since the snapshot, so the findings fit the
    // client's texts.
    if (!dirty_ && changesArrived_.load() == done.changes) publish();
}

void Server::startAnalysis() {
    Snapshot job = snapshot();
    if (!threaded_) {
        // Without threads the run is done when this returns, and no stop function is passed.
        install(guardedRefresh(std::move(job), nullptr));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = std::move(job);
        // Set together with the job under the lock; takeResult() clears it.
        working_ = true;
    }
    work_.notify_one();
}

// Brings the analyses up to date before a request is answered, within a limit. Returns false if
// the request was cancelled; true can also mean that the wait was given up and the answer comes
// from the last analyses.
bool Server::awaitAnalysis(const std::string& id) {
    // Fixed before the loop, so several runs in a row share one limit.
    const Clock::time_point until = Clock::now() + kRequestWait;
    while (dirty_ || working_) {
        // A change that came after the request stops the run: it is
        // answered from what is finished.
        if (changesArrived_.load() != changesHandled_) return true;
        if (!working_) startAnalysis();  // now, without the pause
        // The run is over already here, and the loop condition decides whether another is needed.
        if (!threaded_) continue;
        std::optional<Refreshed> done;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_until(lock, until, [&] {
                return result_ || cancelled_.count(id) || exitArrived_ || inputEnded_ ||
                       changesArrived_.load() != changesHandled_;
            });
            // A cancellation goes before a result that came at the same time; the result stays for
            // serveQueue() to take.
            if (cancelled_.count(id)) return false;
            // Woken by the time limit, a newer change, exit or the end of the input: the request
            // does not wait longer.
            if (!takeResult(&done)) return true;
        }
        install(std::move(*done));
    }
    return true;
}

// Builds the assembler's arguments and reports the options file used, empty if there is none;
// refresh() compares that path to notice a switch.
std::vector<std::string> Server::assemblyArguments(std::string* optionsPath) const {
    std::string path = optionsFile_;
    if (path.empty()) {
        std::error_code ec;
        const fs::path flags = fs::path(root_) / "veskasm.flags";
        // The file counts if it is on the disk or held in buffers_, so one open in the editor but
        // not saved yet is found too.
        if (fs::is_regular_file(flags, ec) || buffers_.count(flags.string())) path = flags.string();
    }
    *optionsPath = path;
    std::vector<std::string> args;
    if (!path.empty()) args = {"--options-file", path};
    // The client's own arguments follow the options file.
    args.insert(args.end(), arguments_.begin(), arguments_.end());
    return args;
}

}  // namespace veskls
