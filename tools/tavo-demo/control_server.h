// tavo-demo's control server: the HTTP API, the event stream, the metrics and the control page
// on cpp-httplib, in front of the running scene (control_scene.h).
//
// Threads: Start binds and starts the listening thread; cpp-httplib serves each connection on
// one of kWorkers pool threads. A connection that sends nothing holds its worker for the read
// timeout at most; an event stream holds one for as long as it reads (a write that stalls for
// the write timeout ends it), and at most kMaxStreams of them run, so others are always served.
// No handler ever waits for the compositor except an edit for the one frame that applies it.
#ifndef TAVO_TOOLS_DEMO_CONTROL_SERVER_H
#define TAVO_TOOLS_DEMO_CONTROL_SERVER_H

#include <memory>
#include <string>
#include <thread>

#include "control_scene.h"
#include "demo_options.h"

namespace httplib {
class Server;
}

class ControlServer {
  public:
    ControlServer(const DemoOptions &options, LiveScene &scene);
    ~ControlServer();
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    // Reads the token file and listens on --control's address; prints the address unless quiet.
    // kExitUsage (a bad token file) or kExitFailed (the address cannot be had), with a message.
    DemoExit Start(std::string &error);
    // Ends the event streams, then every connection; returns once no handler runs.
    void Stop();
    int port() const { return port_; }

  private:
    void route();
    bool authorised(const std::string &header, const std::string &query) const;

    const DemoOptions &options_;
    LiveScene &scene_;
    std::unique_ptr<httplib::Server> server_;
    std::string token_;
    int port_ = 0;
    std::thread thread_;
};

// The control page, one HTML file with its script.
extern const char kControlPage[];

#endif  // TAVO_TOOLS_DEMO_CONTROL_SERVER_H
