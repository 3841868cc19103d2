// tavo-demo's control server: the HTTP API, the event stream, the metrics and the control page
// in front of the running scene (control_scene.h). HTTP messages are parsed and written by
// Boost.Beast (header-only, from libboost-dev) over plain sockets with deadlines.
//
// Threads: Start binds and starts the accepting thread; each connection is served on a thread
// of its own, at most kConnections at once (one more is answered 503 at once and closed). A
// connection that sends nothing is let go after the read timeout; one that stops reading is
// let go once a write has waited the write timeout; at most kMaxStreams event streams run at
// once. So a client costs one bounded slot, and none ever holds the compositor: a handler waits
// for the compositor only in an edit, for the one frame that applies it.
// Locks: `mutex_` guards connections_ (the accepting thread adds and reaps, Stop ends them).
#ifndef TAVO_TOOLS_DEMO_CONTROL_SERVER_H
#define TAVO_TOOLS_DEMO_CONTROL_SERVER_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_scene.h"
#include "demo_options.h"

// What a route answers.
struct ControlAnswer {
    int status = 200;
    std::string type = "application/json";
    std::string body;
};

class ControlServer {
  public:
    ControlServer(const DemoOptions &options, LiveScene &scene);
    ~ControlServer();
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    // Reads the token file and listens on --control's address; prints the address.
    // kExitUsage (a bad token file) or kExitFailed (the address cannot be had), with a message.
    DemoExit Start(std::string &error);
    // Ends the event streams, then every connection; returns once no handler runs.
    void Stop();
    int port() const { return port_; }

  private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void reap(bool all);
    void serve(int fd);
    void streamEvents(class DeadlineStream &stream, unsigned version);
    ControlAnswer route(const std::string &method, const std::string &path, const std::string &body);
    bool authorised(const std::string &header, const std::string &query) const;

    const DemoOptions &options_;
    LiveScene &scene_;
    std::string token_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> streams_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> connections_;
};

// The control page, one HTML file with its script.
extern const char kControlPage[];

#endif  // TAVO_TOOLS_DEMO_CONTROL_SERVER_H
