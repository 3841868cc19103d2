// Routes, access and limits of the control server.
#include "control_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "input_file.h"

namespace {

using nlohmann::json;

constexpr size_t kWorkers = 8;
constexpr int kMaxStreams = 4;          // open event streams at once
constexpr size_t kBodyLimit = 1 << 20;  // bytes of a request body
constexpr time_t kReadTimeoutS = 3;     // a client that sends nothing is let go
constexpr time_t kWriteTimeoutS = 5;    // a client that reads nothing is let go
constexpr size_t kLongestToken = 4096;

void reply(httplib::Response &res, const EditResult &result) {
    res.status = result.status;
    res.set_content(result.body, "application/json");
}

void replyError(httplib::Response &res, int status, const std::string &message) {
    reply(res, {status, json{{"error", message}}.dump()});
}

// Equal strings in a time that does not tell how much of a wrong token was right.
bool sameText(const std::string &a, const std::string &b) {
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        differ |= static_cast<unsigned char>(a[i] ^ b[i % std::max<size_t>(1, b.size())]);
    }
    return differ == 0;
}

bool readToken(const std::string &path, std::string &token, std::string &error) {
    std::string problem;
    std::FILE *file = Input_OpenRegular(path, problem);
    if (file == nullptr) {
        error = "--control-token-file: " + problem;
        return false;
    }
    char chunk[512];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && token.size() <= kLongestToken) {
        token.append(chunk, got);
    }
    std::fclose(file);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) {
        token.pop_back();
    }
    if (token.empty() || token.size() > kLongestToken || token.find_first_of(" \t\r\n") != std::string::npos) {
        error = "--control-token-file '" + path + "' wants one token of up to 4096 characters, no spaces";
        return false;
    }
    return true;
}

bool validSceneName(const std::string &name) {
    return !name.empty() && name.size() <= 64 && name[0] != '.' &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") ==
               std::string::npos;
}

}  // namespace

ControlServer::ControlServer(const DemoOptions &options, LiveScene &scene)
    : options_(options), scene_(scene), server_(std::make_unique<httplib::Server>()) {}

ControlServer::~ControlServer() {
    Stop();
}

bool ControlServer::authorised(const std::string &header, const std::string &query) const {
    if (token_.empty()) {
        return true;
    }
    static const std::string kBearer = "Bearer ";
    if (header.compare(0, kBearer.size(), kBearer) == 0) {
        return sameText(header.substr(kBearer.size()), token_);
    }
    return !query.empty() && sameText(query, token_);
}

DemoExit ControlServer::Start(std::string &error) {
    if (!options_.controlTokenFile.empty() && !readToken(options_.controlTokenFile, token_, error)) {
        return kExitUsage;
    }
    std::string host;
    int32_t port = 0;
    Demo_SplitAddress(options_.control, host, port);
    httplib::Server &s = *server_;
    s.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    s.set_payload_max_length(kBodyLimit);
    s.set_read_timeout(kReadTimeoutS, 0);
    s.set_write_timeout(kWriteTimeoutS, 0);
    s.set_keep_alive_timeout(kReadTimeoutS);
    s.set_keep_alive_max_count(100);
    route();
    port_ = port == 0 ? s.bind_to_any_port(host) : (s.bind_to_port(host, port) ? port : -1);
    if (port_ <= 0) {
        error = "--control " + options_.control + ": cannot listen there (in use, or not an address of this machine)";
        return kExitFailed;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Printed even with --quiet: with port 0 nobody else knows where to connect.
    const bool v6 = host.find(':') != std::string::npos;
    std::printf("control: http://%s%s%s:%d/\n", v6 ? "[" : "", host.c_str(), v6 ? "]" : "", port_);
    std::fflush(stdout);
    return kExitOk;
}

void ControlServer::Stop() {
    scene_.events().Close();
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

void ControlServer::route() {
    httplib::Server &s = *server_;
    using httplib::Request;
    using httplib::Response;

    s.set_pre_routing_handler([this](const Request &req, Response &res) {
        if (req.path == "/healthz" || authorised(req.get_header_value("Authorization"), req.get_param_value("token"))) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.set_header("WWW-Authenticate", "Bearer");
        replyError(res, 401, "this server wants its token: Authorization: Bearer TOKEN");
        return httplib::Server::HandlerResponse::Handled;
    });
    s.set_error_handler([](const Request &, Response &res) {
        if (res.body.empty()) {
            replyError(res, res.status,
                       res.status == 404   ? "no such path"
                       : res.status == 413 ? "the body is larger than 1 MiB"
                                           : "the request was refused");
        }
    });
    s.set_exception_handler([](const Request &, Response &res, std::exception_ptr) {
        replyError(res, 500, "the request failed inside the server");
    });

    s.Get("/", [](const Request &, Response &res) { res.set_content(kControlPage, "text/html; charset=utf-8"); });
    s.Get("/healthz", [this](const Request &, Response &res) { reply(res, scene_.Health()); });
    s.Get("/metrics",
          [this](const Request &, Response &res) { res.set_content(scene_.Metrics(), "text/plain; version=0.0.4"); });
    s.Get("/api/status", [this](const Request &, Response &res) { reply(res, scene_.Status()); });
    s.Get("/api/scene", [this](const Request &, Response &res) { reply(res, scene_.GetScene()); });
    s.Put("/api/scene", [this](const Request &req, Response &res) {
        const std::string beside = options_.mediaRoot.empty() ? "" : options_.mediaRoot + "/";
        reply(res, scene_.PutScene(req.body, beside));
    });
    s.Post("/api/sources", [this](const Request &req, Response &res) { reply(res, scene_.AddSource(req.body)); });
    s.Patch(R"(/api/sources/([^/]+))",
            [this](const Request &req, Response &res) { reply(res, scene_.ChangeSource(req.matches[1], req.body)); });
    s.Delete(R"(/api/sources/([^/]+))",
             [this](const Request &req, Response &res) { reply(res, scene_.RemoveSource(req.matches[1])); });
    s.Post("/api/outputs", [this](const Request &req, Response &res) { reply(res, scene_.AddOutput(req.body)); });
    s.Delete(R"(/api/outputs/([^/]+))",
             [this](const Request &req, Response &res) { reply(res, scene_.RemoveOutput(req.matches[1])); });

    s.Get("/api/preview.jpg", [this](const Request &, Response &res) {
        std::vector<unsigned char> jpeg;
        std::string error;
        if (!scene_.preview().Jpeg(jpeg, error)) {
            replyError(res, 503, error);
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::string(jpeg.begin(), jpeg.end()), "image/jpeg");
    });

    // Saved scenes: NAME.json files of --scenes DIR, listed and switched to; never written.
    s.Get("/api/scenes", [this](const Request &, Response &res) {
        json names = json::array();
        std::error_code failed;
        if (!options_.scenesDir.empty()) {
            for (const auto &entry : std::filesystem::directory_iterator(options_.scenesDir, failed)) {
                const std::string name = entry.path().filename().string();
                if (entry.is_regular_file() && entry.path().extension() == ".json" && validSceneName(name)) {
                    names.push_back(entry.path().stem().string());
                }
            }
        }
        std::sort(names.begin(), names.end());
        reply(res, {200, json{{"scenes", names}}.dump()});
    });
    s.Post(R"(/api/scenes/([^/]+))", [this](const Request &req, Response &res) {
        const std::string name = req.matches[1];
        const std::string path = options_.scenesDir + "/" + name + ".json";
        std::error_code failed;
        if (options_.scenesDir.empty() || !validSceneName(name) || !std::filesystem::is_regular_file(path, failed)) {
            replyError(res, 404, "no saved scene '" + name + "'");
            return;
        }
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        reply(res, scene_.PutScene(text.str(), path));
    });

    // Server-Sent Events: each event as "event: TYPE" and "data: JSON"; a comment line every
    // second keeps the connection (and tells a client that left).
    static std::atomic<int> streams{0};
    s.Get("/api/events", [this](const Request &, Response &res) {
        if (streams.fetch_add(1) >= kMaxStreams) {
            streams.fetch_sub(1);
            replyError(res, 503, "too many event streams are open");
            return;
        }
        auto cursor = std::make_shared<uint64_t>(scene_.events().Last());
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, cursor](size_t, httplib::DataSink &sink) {
                uint64_t lost = 0;
                const auto events = scene_.events().Since(*cursor, std::chrono::seconds(1), lost);
                if (scene_.events().Closed()) {
                    sink.done();
                    return true;
                }
                std::string text = lost > 0 ? ": " + std::to_string(lost) + " events lost\n\n" : "";
                for (const ControlEvent &event : events) {
                    text += "id: " + std::to_string(event.seq) + "\nevent: " + event.type + "\ndata: " + event.data +
                            "\n\n";
                    *cursor = event.seq;
                }
                if (text.empty()) {
                    text = ": keep-alive\n\n";
                }
                return sink.write(text.data(), text.size());
            },
            [](bool) { streams.fetch_sub(1); });
    });
}
