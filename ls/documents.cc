// The documents the client opened: their texts as the editor has them, and
// the URIs they are named by.
#include <algorithm>
#include <climits>
#include <filesystem>

#include "server.h"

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

}  // namespace

// A whole number among the parameters (a position's line or character),
// held to the range of an int: a line past the end is taken as one, a
// negative one as one before the start. A fraction, or 1e40, is invalid
// parameters: converting it to an int would be undefined.
int WholeNumberOf(const json& object, const char* key) {
    const json& v = object.at(key);
    if (!v.is_number_integer())
        throw json::type_error::create(302, std::string("\"") + key + "\" must be a whole number",
                                       &v);
    if (v.is_number_unsigned())
        return static_cast<int>(
            std::min<json::number_unsigned_t>(v.get<json::number_unsigned_t>(), INT_MAX));
    return static_cast<int>(
        std::clamp<json::number_integer_t>(v.get<json::number_integer_t>(), INT_MIN, INT_MAX));
}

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
    d.version = doc.contains("version") && doc["version"].is_number_integer()
                    ? doc["version"].get<long long>()
                    : 0;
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
        return Position{WholeNumberOf(pos, "line"), WholeNumberOf(pos, "character")};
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
    if (params["textDocument"].contains("version") &&
        params["textDocument"]["version"].is_number_integer())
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

Text Server::documentText(const std::string& path) const {
    auto it = documents_.find(path);
    if (it == documents_.end()) return nullptr;
    const Document& d = it->second;
    return d.edited ? std::make_shared<const std::string>(d.edits->text()) : d.text;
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

}  // namespace veskls
