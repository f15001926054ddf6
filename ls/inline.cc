// The server on one thread: every message read and handled in turn, for
// callers that hand it a whole conversation at once (the fuzz target), and
// the answers written together at the end.
#include "server.h"

namespace veskls {

int Server::serveInline() {
    // The answers go out together when the conversation has been handled.
    writer_.hold();
    const int status = serveHeld();
    writer_.flush();
    return status;
}

int Server::serveHeld() {
    for (json message; nextMessage(&message);) {
        // A cancellation names a request read before it, which is handled
        // already: nothing is left to cancel.
        if (message.is_object() && message.contains("method") &&
            message["method"] == "$/cancelRequest")
            continue;
        if (!handle(message)) return shuttingDown_ ? 0 : 1;
    }
    // The input ended: what waits for the pause after the last change is
    // assembled and published now.
    if (dirty_) startAnalysis();
    return shuttingDown_ ? 0 : 1;
}

}  // namespace veskls
