// The language server: reads the client's messages on one thread, handles
// them in order on a second, and assembles on a third. Requests are
// answered from the analyses last finished (after waiting a bounded time
// for the one that runs); a change that comes in stops a running assembly
// at its next statement.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis.h"
#include "feature.h"
#include "jsonrpc.h"
#include "text.h"

namespace veskls {

std::string UriToPath(const std::string& uri);  // "" for a URI that is no file
std::string PathToUri(const std::string& path);

class Server {
public:
    Server(int in, int out);
    // Serves until the client says exit or the input ends; returns the
    // process's exit status.
    int run();
    // Serves on the calling thread: reads and handles the messages in
    // order until the input ends or the client says exit, then assembles
    // and publishes what changed. Returns the status as run() does. For
    // callers that hand over a whole conversation at once (the fuzz target);
    // the answers are written together at the end.
    int serveInline();

    // What the features (feature.h) read: the analysis a file's findings
    // come from, the lines of one of its texts, a file's URI, the name a
    // request's position stands on (with its analysis; "" for none), a
    // document's text.
    const Analysis* analysisOf(const std::string& path) const { return owner(path); }
    const LineIndex& linesOf(const std::string& text) const { return lines(text); }
    std::string uriFor(const std::string& path) const { return uriOf(path); }
    std::string nameAtPosition(const json& params, const Analysis** analysis = nullptr);
    // The text of an open document as the editor has it now, which may be
    // newer than its analysis's (null: not open).
    Text documentText(const std::string& path) const;
    // The last finished analyses of the mains, in the mains' order.
    std::vector<const Analysis*> mainAnalyses() const;

    // The file a request's textDocument names, the analysis that read it
    // and the lines of its text there (nullopt where no analysis read it).
    struct Source {
        std::string path;
        const Analysis* analysis = nullptr;
        Text text;
        const LineIndex* lines = nullptr;
    };
    std::optional<Source> source(const json& params);

    // A place in a source that a request names.
    struct Spot {
        std::string path;
        const Analysis* analysis = nullptr;
        Text text;
        int line = 0;  // 0-based
        std::string_view lineText;
        std::size_t byte = 0;  // in lineText
    };
    // The place a request's textDocument and position name, where an
    // analysis has its text.
    std::optional<Spot> spot(const json& params);
    // The label or define's name that stands at a place, "" for none.
    std::string nameAt(const Spot& s) const;
    // Where a name stands at a place the analysis recorded (a definition's
    // or a reference's), written in full or as its local part; or as
    // written only; or as a location of the protocol (null for none).
    std::optional<Range> nameRange(const Analysis& a, const Where& at, const std::string& name,
                                   bool definition) const;
    std::optional<Range> writtenRange(const Analysis& a, const Where& at, const std::string& name,
                                      bool definition) const;
    json location(const Analysis& a, const Where& at, const std::string& name,
                  bool definition) const;
    // A path as a hover shows it: relative to the root where it is under it.
    std::string shownPath(const std::string& path) const;

private:
    int serveHeld();   // serveInline's loop
    int serveQueue();  // run's loop, on the messages the reading thread queues
    using Clock = std::chrono::steady_clock;
    // How long a request waits for the analysis of the documents as they
    // are when it comes, before it is answered from the last finished one.
    static constexpr std::chrono::milliseconds kRequestWait{1000};

    struct Document {
        std::string uri;
        Text text;  // what the assemblies read (older than edits, while edited)
        std::optional<EditBuffer> edits;  // once a change came as a range
        bool edited = false;              // edits holds a newer text

        long long version = 0;
        std::uint64_t order = 0;  // when it was opened
    };

    // The next message of the input, false at its end; an unreadable frame
    // or body is answered here and skipped.
    bool nextMessage(json* message);
    void readLoop();
    bool handle(const json& message);  // false: exit
    json dispatch(const std::string& method, const json& params, bool* found);
    void notification(const std::string& method, const json& params);

    json initialize(const json& params);
    void opened(const json& params);
    void changed(const json& params);
    void saved(const json& params);
    void closed(const json& params);
    void touch(const std::string& path, bool now);

    // What an analysis of the documents starts from: taken on the handling
    // thread, read by the assembling thread while the handling goes on.
    struct Snapshot {
        std::map<std::string, Text> buffers;
        std::set<std::string> documents;                          // open, by path
        std::vector<std::pair<std::uint64_t, std::string>> open;  // main candidates, by opening
        std::set<std::string> changed;                            // since the last analysis
        bool all = false;                                         // everything changed
        std::vector<std::string> arguments;
        std::string optionsPath;
        std::uint64_t changes = 0;  // the changes handled when it was taken
    };
    // What it found: the analyses run (the others stay as they were) and
    // the mains; or that a newer change stopped it.
    struct Refreshed {
        bool cancelled = false;
        std::map<std::string, Analysis> analyses;
        std::vector<std::string> mains;
        std::set<std::string> changed;  // the snapshot's, again where cancelled
        bool all = false;
        std::uint64_t changes = 0;
    };
    // Takes the snapshot of the documents (and marks them clean).
    Snapshot snapshot();
    // Brings every analysis up to date with a snapshot. Reads analyses_ and
    // mains_ and writes nothing of the server's, so that requests are
    // answered meanwhile. `stop`: asked before every statement.
    Refreshed refresh(Snapshot job, const std::function<bool()>& stop) const;
    // The same; a failure (memory ran out) is reported and leaves the
    // analyses as they were.
    Refreshed guardedRefresh(Snapshot job, const std::function<bool()>& stop) const;
    // On the handling thread: takes an analysis's findings in and publishes
    // the diagnostics, unless newer changes wait (their run will).
    void install(Refreshed done);
    // Hands a snapshot to the assembling thread (inline: assembles it now).
    void startAnalysis();
    void workLoop();  // the assembling thread
    // Before a request: waits (at most kRequestWait) for the analysis of
    // the documents as they are; false if the client cancelled the request
    // meanwhile.
    bool awaitAnalysis(const std::string& id);
    bool takeResult(std::optional<Refreshed>* done);  // under mutex_
    void publish();
    bool isMainCandidate(const std::string& path) const;
    const Analysis* owner(const std::string& path) const;

    std::string localNameAt(const Spot& s, const ByteSpan& w) const;
    std::string uriOf(const std::string& path) const;
    // The lines of a text of an analysis, split once per request.
    const LineIndex& lines(const std::string& text) const;

    Features features_;
    bool skippedHints_ = false;  // a branch not taken is also a hint diagnostic

    FrameReader reader_;
    FrameWriter writer_;

    // Shared with the reading thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<json> queue_;
    bool inputEnded_ = false;
    std::map<std::string, int> waiting_;  // the ids of the queued requests, how often each
    std::set<std::string> cancelled_;     // those of them that the client gave up
    std::atomic<std::uint64_t> changesArrived_{0};
    bool exitArrived_ = false;
    // Shared with the assembling thread.
    std::condition_variable work_;
    std::optional<Snapshot> job_;      // the next analysis to run
    std::optional<Refreshed> result_;  // the last one run, not yet taken in
    std::atomic<bool> quit_{false};

    // The handling thread's state.
    bool threaded_ = false;             // run(): the analyses run on the assembling thread
    bool working_ = false;              // one was handed over and is not taken in yet
    std::uint64_t changesHandled_ = 0;  // the changes taken from the queue
    bool initialized_ = false;
    bool shuttingDown_ = false;
    bool watchFiles_ = false;  // the client watches files for the server
    std::string root_;
    std::vector<std::string> configuredMains_;
    std::vector<std::string> arguments_;
    std::string optionsFile_;  // the initialization option optionsFile, as a path
    // The arguments of an assembly: --options-file with the project's file
    // (optionsFile_, else veskasm.flags at the root, where there is one),
    // then arguments_; and the file's path.
    std::vector<std::string> assemblyArguments(std::string* optionsPath) const;
    int debounceMs_ = 15;
    std::map<std::string, Document> documents_;  // by path
    std::map<std::string, Text> buffers_;        // the documents' texts, by path
    std::uint64_t opened_ = 0;
    // The last finished analyses: the assembling thread reads them while it
    // runs, and they change only when its findings are taken in (install).
    std::vector<std::string> mains_;            // in order
    std::map<std::string, Analysis> analyses_;  // by main path
    std::set<std::string> changedPaths_;        // since the last refresh
    bool everythingChanged_ = false;
    bool dirty_ = false;
    Clock::time_point deadline_;
    std::set<std::string> unpublished_;      // changed since the last publication
    bool heldBack_ = false;                  // analyses taken in and not published
    std::map<std::string, json> published_;  // uri -> diagnostics
    mutable std::unordered_map<const std::string*, LineIndex> lineCache_;
};

}  // namespace veskls
