// Connections, routes, access and limits of the control server.
#include "control_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "input_file.h"

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Every connection has a thread of its own, so this also bounds the threads; acceptLoop refuses
// the ninth. With at most 4 of the 8 taken by event streams, 4 are left for ordinary requests.
constexpr size_t kConnections = 8;                       // served at once
constexpr int kMaxStreams = 4;                           // open event streams at once
// The messages of the 413 answers in serve spell out this limit and the next one (1 MiB, 16 KiB),
// and readToken's error spells out kLongestToken, so a change here needs the text changed too.
constexpr size_t kBodyLimit = 1 << 20;                   // bytes of a request body
constexpr uint32_t kHeaderLimit = 16384;                 // bytes of a request's header
// Covers one whole request, from the wait for its first byte to the end of its body, because serve
// sets the deadline once per request and not per read. An idle kept-open connection ends by it as
// well.
constexpr auto kReadTimeout = std::chrono::seconds(3);   // a client that sends nothing is let go
constexpr auto kWriteTimeout = std::chrono::seconds(5);  // a client that reads nothing is let go
constexpr int kRequestsPerConnection = 100;
constexpr size_t kLongestToken = 4096;

// The scene's answers already carry JSON text, errors included, so the body passes through
// unchanged.
ControlAnswer answerOf(const EditResult &result) {
    return {result.status, "application/json", result.body};
}

// Building the body with the JSON library escapes quotes in the message, so a text such as no
// saved scene "x" still gives valid JSON.
ControlAnswer failure(int status, const std::string &message) {
    return {status, "application/json", json{{"error", message}}.dump()};
}

// Equal strings in a time that does not tell how much of a wrong token was right.
bool sameText(const std::string &a, const std::string &b) {
    // A length mismatch sets differ from the start, and nothing clears a set bit later. The loop
    // still runs over all of `a`, the text the client gave, with no early exit. For a = "abc" and
    // b = "ab", differ starts at 1 and 'c' is compared with b[2 % 2] = 'a'; the result is false.
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        // The index wraps so that a longer `a` never reads past `b`; max(1, ...) avoids a modulo
        // by zero when `b` is empty.
        differ |= static_cast<unsigned char>(a[i] ^ b[i % std::max<size_t>(1, b.size())]);
    }
    return differ == 0;
}

// Returns false with `error` filled when the file can't be opened or its content isn't one token.
// `token` is appended to, so it has to come in empty.
bool readToken(const std::string &path, std::string &token, std::string &error) {
    std::string problem;
    std::FILE *file = Input_OpenRegular(path, problem);
    if (file == nullptr) {
        error = "--control-token-file: " + problem;
        return false;
    }
    char chunk[512];
    size_t got = 0;
    // The size test stops the reading soon after the limit is passed, so a huge file isn't loaded
    // whole. The limit itself still reads on: 4096 characters plus a newline make 4097, and the
    // trimming below brings that back to 4096.
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && token.size() <= kLongestToken) {
        token.append(chunk, got);
    }
    std::fclose(file);
    // Editors and echo leave a newline at the end, which would otherwise become part of the token
    // and make every comparison fail.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) {
        token.pop_back();
    }
    if (token.empty() || token.size() > kLongestToken || token.find_first_of(" \t\r\n") != std::string::npos) {
        error = "--control-token-file '" + path + "' wants one token of up to 4096 characters, no spaces";
        return false;
    }
    return true;
}

// Letters, digits, '_', '-' and '.' only, with no leading dot. As '/' is excluded too, a name that
// passes is one path segment and can't be "." or "..".
bool validSceneName(const std::string &name) {
    return !name.empty() && name.size() <= 64 && name[0] != '.' &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") ==
               std::string::npos;
}

// The value of `key` in a query string ("a=1&token=x"), percent-decoded; empty when absent.
std::string queryValue(const std::string &query, const std::string &key) {
    // Walks the pairs between '&' signs. In "a=1&token=x" the first pair is [0, 3), the next start
    // is 4, and find gives npos there, which min turns into the size, 11. After the last pair
    // start becomes size + 1, which ends the loop, also for an empty query.
    for (size_t start = 0; start <= query.size();) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        if (pair.compare(0, key.size() + 1, key + "=") == 0) {
            std::string value;
            for (size_t i = key.size() + 1; i < pair.size(); ++i) {
                // Only a '%' with two hex digits after it is decoded, so stoi can't throw here;
                // any other '%' stays as it is. "%2B" gives '+', while a bare '+' gives a space,
                // so a token with a plus sign has to be sent encoded.
                if (pair[i] == '%' && i + 2 < pair.size() && std::isxdigit(static_cast<unsigned char>(pair[i + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(pair[i + 2]))) {
                    value += static_cast<char>(std::stoi(pair.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    value += pair[i] == '+' ? ' ' : pair[i];
                }
            }
            return value;
        }
        start = end + 1;
    }
    return "";
}

}  // namespace

// A socket read and written as Beast's synchronous streams expect, each call bounded by the
// deadline; a call past it fails with beast::error::timeout.
class DeadlineStream {
  public:
    // Borrows the descriptor: it stays open when the stream goes, and reap closes it after the
    // thread has ended.
    explicit DeadlineStream(int fd) : fd_(fd) {}
    // The deadline is a point in time, not a timeout per call: it holds for all reads or writes
    // until it is set again. It starts as the time of construction, so a call made before the
    // first SetDeadline times out.
    void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

    template <class Buffers> size_t read_some(const Buffers &buffers, beast::error_code &ec) {
        // Only the first buffer of the sequence is used. A short read or write is allowed by the
        // "some" contract, and Beast's and Asio's composed operations call again for the rest.
        const net::mutable_buffer buffer = *net::buffer_sequence_begin(buffers);
        if (!wait(POLLIN, ec)) {
            return 0;
        }
        const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            // recv returns 0 when the peer has closed its side, which sets no errno; the stream
            // interface reports that as eof.
            ec = got == 0 ? beast::error_code(net::error::eof) : beast::error_code(errno, beast::system_category());
            return 0;
        }
        ec = {};
        return static_cast<size_t>(got);
    }
    template <class Buffers> size_t read_some(const Buffers &buffers) {
        beast::error_code ec;
        const size_t got = read_some(buffers, ec);
        if (ec) {
            throw beast::system_error(ec);
        }
        return got;
    }
    template <class Buffers> size_t write_some(const Buffers &buffers, beast::error_code &ec) {
        const net::const_buffer buffer = *net::buffer_sequence_begin(buffers);
        if (!wait(POLLOUT, ec)) {
            return 0;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE would by default end the whole process.
        const ssize_t sent = send(fd_, buffer.data(), buffer.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            ec = beast::error_code(errno, beast::system_category());
            return 0;
        }
        ec = {};
        return static_cast<size_t>(sent);
    }
    template <class Buffers> size_t write_some(const Buffers &buffers) {
        beast::error_code ec;
        const size_t sent = write_some(buffers, ec);
        if (ec) {
            throw beast::system_error(ec);
        }
        return sent;
    }

  private:
    // Returns true when the socket is ready, which includes a hang-up or an error: the recv or
    // send that follows then reports it. False always comes with `ec` set.
    bool wait(short events, beast::error_code &ec) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) {
                ec = beast::error::timeout;
                return false;
            }
            pollfd p{fd_, events, 0};
            // Waits in slices of at most a second and works out the rest anew each time, so a
            // signal (EINTR) or an empty slice doesn't extend the deadline. With 2500 ms left the
            // slices are about 1000, 1000 and 500 ms.
            const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
            if (ready > 0) {
                return true;
            }
            if (ready < 0 && errno != EINTR) {
                ec = beast::error_code(errno, beast::system_category());
                return false;
            }
        }
    }

    int fd_;
    Clock::time_point deadline_ = Clock::now();
};

ControlServer::ControlServer(const DemoOptions &options, LiveScene &scene) : options_(options), scene_(scene) {}

// Stop uses the scene's event hub, so the scene has to outlive the server.
ControlServer::~ControlServer() {
    Stop();
}

// With no token configured every request passes. A Bearer header decides alone: if its token is
// wrong, the query isn't tried. The query form serves clients that can't set headers, such as a
// browser's EventSource.
bool ControlServer::authorised(const std::string &header, const std::string &query) const {
    if (token_.empty()) {
        return true;
    }
    static const std::string kBearer = "Bearer ";
    if (header.compare(0, kBearer.size(), kBearer) == 0) {
        return sameText(header.substr(kBearer.size()), token_);
    }
    const std::string given = queryValue(query, "token");
    return !given.empty() && sameText(given, token_);
}

// Reads the token, binds, then starts the accept thread. token_ and port_ are set before that
// thread exists, and the connection threads read token_ without a lock, so neither may change
// afterwards.
DemoExit ControlServer::Start(std::string &error) {
    if (!options_.controlTokenFile.empty() && !readToken(options_.controlTokenFile, token_, error)) {
        return kExitUsage;
    }
    std::string host;
    int32_t port = 0;
    Demo_SplitAddress(options_.control, host, port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) {
        // A host name can resolve to several addresses; the first one that binds and listens is
        // taken, and the socket of each failed try is closed.
        for (addrinfo *a = found; a != nullptr && listenFd_ < 0; a = a->ai_next) {
            const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            const int on = 1;
            // Allows binding again right after a restart, while old connections on the port are
            // still in TIME_WAIT.
            if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 64) == 0) {
                listenFd_ = fd;
            } else if (fd >= 0) {
                close(fd);
            }
        }
        freeaddrinfo(found);
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (listenFd_ < 0 || getsockname(listenFd_, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
        error = "--control " + options_.control + ": cannot listen there (in use, or not an address of this machine)";
        return kExitFailed;
    }
    // The port is read back from the socket because port 0 lets the system choose one. It lies in
    // a different structure for IPv6 and IPv4, in network byte order.
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    acceptor_ = std::thread(&ControlServer::acceptLoop, this);
    // Printed even with --quiet: with port 0 nobody else knows where to connect.
    const bool v6 = host.find(':') != std::string::npos;
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1" is
    // printed as [::1].
    std::printf("control: http://%s%s%s:%d/\n", v6 ? "[" : "", host.c_str(), v6 ? "]" : "", port_);
    std::fflush(stdout);
    return kExitOk;
}

// The order matters. Closing the hub ends the event streams' loops and stopping_ ends the others.
// Joining the acceptor first means no connection can be added after the shutdown pass, so
// reap(true) finds them all. A second call finds nothing left to join or close.
void ControlServer::Stop() {
    scene_.events().Close();
    stopping_.store(true);
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &c : connections_) {
            shutdown(c->fd, SHUT_RDWR);  // ends a wait of its thread at once
        }
    }
    reap(true);
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
    }
}

// Joins the connections that ended (all of them with `all`) and closes their sockets.
void ControlServer::reap(bool all) {
    // The ended connections are moved out under the lock but joined after it is released, so
    // mutex_ isn't held while a thread finishes.
    std::vector<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done.load()) {
                ended.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &c : ended) {
        c->thread.join();
        // Closed only after the join: the system may give the number to a new socket at once, and
        // a thread still running would then read or write someone else's connection.
        close(c->fd);
    }
}

void ControlServer::acceptLoop() {
    while (!stopping_.load()) {
        // The 200 ms limit lets the loop notice stopping_ and reap ended connections even when
        // nobody connects. A finished connection's socket stays open until that reap.
        pollfd p{listenFd_, POLLIN, 0};
        const int ready = poll(&p, 1, 200);
        reap(false);
        if (ready <= 0) {
            continue;
        }
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Ended connections were reaped just before, so they seldom count against the limit. The
        // refusal is sent with MSG_DONTWAIT because this thread holds mutex_ and must not wait for
        // a slow client.
        if (connections_.size() >= kConnections) {
            static const char kBusy[] =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        Connection *c = connection.get();
        c->fd = fd;
        // The thread keeps the raw pointer, which stays valid because the Connection is on the
        // heap and reap joins the thread before destroying it. done is set last, as the sign that
        // a join will be short.
        c->thread = std::thread([this, c] {
            serve(c->fd);
            c->done.store(true);
        });
        connections_.push_back(std::move(connection));
    }
}

// One connection: requests read by Beast's parser within the read timeout, each answered.
void ControlServer::serve(int fd) {
    DeadlineStream stream(fd);
    // Lives across requests: a read may take in bytes of the next request, and they have to be
    // there for the next parser. The parser itself is new each time, since it handles one message.
    beast::flat_buffer buffer;
    for (int served = 0; served < kRequestsPerConnection && !stopping_.load(); ++served) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);
        stream.SetDeadline(Clock::now() + kReadTimeout);
        beast::error_code ec;
        http::read(stream, buffer, parser, ec);
        ControlAnswer answer;
        bool close = false;
        if (ec == http::error::body_limit || ec == http::error::header_limit) {
            answer = failure(413, ec == http::error::body_limit ? "the body is larger than 1 MiB"
                                                                : "the header is larger than 16 KiB");
            // After a limit error the rest of the request is still unread, and it would be taken
            // for the start of the next one, so the connection can't be kept.
            close = true;
        } else if (ec && parser.got_some() && ec != beast::error::timeout && ec != net::error::eof) {
            answer = failure(400, "not an HTTP request: " + ec.message());
            close = true;
        } else if (ec) {
            return;  // the client left or sent nothing in time
        } else {
            const auto &req = parser.get();
            const std::string target(req.target());
            const size_t mark = target.find('?');
            const std::string path = target.substr(0, mark);
            const std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);
            const std::string method(req.method_string());
            // Checked before routing, so without the token even an unknown path answers 401, and
            // so does the page at "/". Only /healthz is open, which lets a monitor probe it
            // without the token.
            if (path != "/healthz" && !authorised(std::string(req[http::field::authorization]), query)) {
                answer = failure(401, "this server wants its token: Authorization: Bearer TOKEN");
            } else if (path == "/api/events" && method == "GET") {
                // The stream takes over this connection and its thread until it ends; its response
                // has no length, so no further request can follow.
                streamEvents(stream, req.version());
                return;
            } else {
                answer = route(method, path, req.body());
            }
            close = !req.keep_alive();
        }
        http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
        res.set(http::field::content_type, answer.type);
        res.set(http::field::cache_control, "no-store");
        // HTTP requires a 401 to name the scheme it accepts.
        if (answer.status == 401) {
            res.set(http::field::www_authenticate, "Bearer");
        }
        res.keep_alive(!close);
        res.body() = std::move(answer.body);
        // Sets Content-Length from the body, which a client needs to find the end of the answer on
        // a kept connection. It has to come after the body is in place.
        res.prepare_payload();
        stream.SetDeadline(Clock::now() + kWriteTimeout);
        http::write(stream, res, ec);
        if (ec || close) {
            return;
        }
    }
}

// Server-Sent Events: each event as "id", "event: TYPE" and "data: JSON"; a comment line every
// second keeps the connection (and finds a client that left). The body runs until the server
// stops or the client goes.
void ControlServer::streamEvents(DeadlineStream &stream, unsigned version) {
    beast::error_code ec;
    // Adding first and testing the old value means two threads can't both take the last place.
    // With 4 streams open the fifth gets 4 back, undoes its own count and answers 503.
    if (streams_.fetch_add(1) >= kMaxStreams) {
        streams_.fetch_sub(1);
        http::response<http::string_body> res{http::status::service_unavailable, version};
        res.set(http::field::content_type, "application/json");
        res.keep_alive(false);
        res.body() = json{{"error", "too many event streams are open"}}.dump();
        res.prepare_payload();
        stream.SetDeadline(Clock::now() + kWriteTimeout);
        http::write(stream, res, ec);
        return;
    }
    http::response<http::empty_body> res{http::status::ok, version};
    res.set(http::field::content_type, "text/event-stream");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(false);
    // Only the header goes out through Beast. It has neither a length nor chunked encoding, so the
    // client reads the body until the connection closes, and the loop can write plain text after
    // it.
    http::response_serializer<http::empty_body> header{res};
    stream.SetDeadline(Clock::now() + kWriteTimeout);
    http::write_header(stream, header, ec);
    // The stream starts from the hub's position at this moment and then moves on with each event
    // written.
    uint64_t cursor = scene_.events().Last();
    while (!ec && !stopping_.load()) {
        uint64_t lost = 0;
        const std::vector<ControlEvent> events = scene_.events().Since(cursor, std::chrono::seconds(1), lost);
        if (scene_.events().Closed()) {
            break;
        }
        std::string text = lost > 0 ? ": " + std::to_string(lost) + " events lost\n\n" : "";
        for (const ControlEvent &event : events) {
            // The blank line ends an event. event.data has to be a single line, because a newline
            // inside it would end the data field early.
            text += "id: " + std::to_string(event.seq) + "\nevent: " + event.type + "\ndata: " + event.data + "\n\n";
            cursor = event.seq;
        }
        // Reached when the wait of a second brought nothing. A line that starts with a colon is a
        // comment that event-stream clients ignore, as is the notice of lost events above.
        if (text.empty()) {
            text = ": keep-alive\n\n";
        }
        stream.SetDeadline(Clock::now() + kWriteTimeout);
        net::write(stream, net::buffer(text), ec);
    }
    // Gives the place back; every way out after the count was taken has to pass here, or the limit
    // would shrink for good.
    streams_.fetch_sub(1);
}

// Runs on the connection's thread, so several calls can be in progress at once; LiveScene does its
// own locking. Paths are matched as sent, without percent-decoding. A known path with the wrong
// method gives 405, an unknown one 404.
ControlAnswer ControlServer::route(const std::string &method, const std::string &path, const std::string &body) {
    // "/api/sources/ID" and the like: the segment after `prefix`, or empty.
    const auto idAfter = [&](const std::string &prefix) {
        // "/api/sources/cam1" gives "cam1"; "/api/sources/" and "/api/sources/a/b" give an empty
        // string, so they match no branch and end in the 404 at the bottom.
        return path.compare(0, prefix.size(), prefix) == 0 && path.size() > prefix.size() &&
                       path.find('/', prefix.size()) == std::string::npos
                   ? path.substr(prefix.size())
                   : std::string();
    };
    const auto wants = [&](const char *allowed) {
        return failure(405, "this path takes " + std::string(allowed) + ", not " + method);
    };
    if (path == "/") {
        return method == "GET" ? ControlAnswer{200, "text/html; charset=utf-8", kControlPage} : wants("GET");
    }
    if (path == "/healthz") {
        return method == "GET" ? answerOf(scene_.Health()) : wants("GET");
    }
    if (path == "/metrics") {
        return method == "GET" ? ControlAnswer{200, "text/plain; version=0.0.4", scene_.Metrics()} : wants("GET");
    }
    if (path == "/api/status") {
        return method == "GET" ? answerOf(scene_.Status()) : wants("GET");
    }
    if (path == "/api/scene") {
        // A scene sent in a request has no file of its own, so the media root with a slash stands
        // in for the file path that a saved scene passes below.
        const std::string beside = options_.mediaRoot.empty() ? "" : options_.mediaRoot + "/";
        return method == "GET"   ? answerOf(scene_.GetScene())
               : method == "PUT" ? answerOf(scene_.PutScene(body, beside))
                                 : wants("GET or PUT");
    }
    if (path == "/api/sources") {
        return method == "POST" ? answerOf(scene_.AddSource(body)) : wants("POST");
    }
    if (const std::string id = idAfter("/api/sources/"); !id.empty()) {
        return method == "PATCH"    ? answerOf(scene_.ChangeSource(id, body))
               : method == "DELETE" ? answerOf(scene_.RemoveSource(id))
                                    : wants("PATCH or DELETE");
    }
    if (path == "/api/outputs") {
        return method == "POST" ? answerOf(scene_.AddOutput(body)) : wants("POST");
    }
    if (const std::string id = idAfter("/api/outputs/"); !id.empty()) {
        return method == "DELETE" ? answerOf(scene_.RemoveOutput(id)) : wants("DELETE");
    }
    if (path == "/api/preview.jpg") {
        if (method != "GET") {
            return wants("GET");
        }
        std::vector<unsigned char> jpeg;
        std::string error;
        if (!scene_.preview().Jpeg(jpeg, error)) {
            return failure(503, error);
        }
        return {200, "image/jpeg", std::string(jpeg.begin(), jpeg.end())};
    }
    // Saved scenes: NAME.json files of --scenes DIR, listed and switched to; never written.
    if (path == "/api/scenes") {
        if (method != "GET") {
            return wants("GET");
        }
        std::vector<std::string> names;
        std::error_code failed;
        if (!options_.scenesDir.empty()) {
            // The error_code form makes a directory that can't be opened give an empty list
            // instead of an exception.
            for (const auto &entry : std::filesystem::directory_iterator(options_.scenesDir, failed)) {
                const std::string name = entry.path().filename().string();
                if (entry.is_regular_file() && entry.path().extension() == ".json" && validSceneName(name)) {
                    names.push_back(entry.path().stem().string());
                }
            }
        }
        // Directory order is unspecified; sorting gives clients the same list each time.
        std::sort(names.begin(), names.end());
        return {200, "application/json", json{{"scenes", names}}.dump()};
    }
    if (const std::string name = idAfter("/api/scenes/"); !name.empty()) {
        if (method != "POST") {
            return wants("POST");
        }
        const std::string file = options_.scenesDir + "/" + name + ".json";
        std::error_code failed;
        // The empty directory is tested first, since the path would otherwise start at the file
        // system's root. The name check comes before the disk is touched, so the path can only
        // name an entry directly in that directory: "show" gives DIR/show.json.
        if (options_.scenesDir.empty() || !validSceneName(name) || !std::filesystem::is_regular_file(file, failed)) {
            return failure(404, "no saved scene \"" + name + "\"");
        }
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        // Takes the same way as a PUT of the scene, so a saved scene gets the same checks and the
        // same switch between two frames.
        return answerOf(scene_.PutScene(text.str(), file));
    }
    return failure(404, "no such path");
}
