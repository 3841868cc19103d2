// A program of the tests started in the background (a tool under test, a server, a publisher):
// its output goes to a file, and every wait for it is bounded.
#ifndef TAVO_TESTS_TOOLS_SPAWNED_H
#define TAVO_TESTS_TOOLS_SPAWNED_H

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class Spawned {
  public:
    Spawned() = default;
    ~Spawned();
    Spawned(const Spawned &) = delete;
    Spawned &operator=(const Spawned &) = delete;

    // Starts `argv[0]` (a path) with `argv`, stdout and stderr into `log`. No shell.
    bool Start(const std::vector<std::string> &argv, const std::string &log);
    void Signal(int signal);
    // The exit code once it has exited within `seconds`; otherwise it is killed and -1 returned
    // (also -1 when it died of a signal).
    int Wait(double seconds);
    bool running() const { return pid_ > 0; }

  private:
    int pid_ = -1;
};

// Runs the ffmpeg program with `args` after its quiet flags (overwriting what it writes), its
// output into `log`: its exit code within `seconds`, or -1 (not started, killed, or signalled).
int Test_RunFfmpeg(const std::vector<std::string> &args, const std::string &log, double seconds);

// A TCP port on 127.0.0.1 that nothing listens on right now.
int Test_FreePort();
// True once something accepts connections on 127.0.0.1:`port`, within `seconds`.
bool Test_WaitForPort(int port, double seconds);
// A UDP port on 127.0.0.1 that nothing is bound to right now.
int Test_FreeUdpPort();
// True once something is bound to UDP 127.0.0.1:`port` (a listener), within `seconds`.
bool Test_WaitForUdpBound(int port, double seconds);

// A TCP server on 127.0.0.1 that accepts every connection and never says a word: what a client
// meets when a server hangs. Given a `reply`, it sends that to each client and hangs up: a
// server that answers garbage. Stops (and closes what it accepted) when destroyed.
class SilentServer {
  public:
    explicit SilentServer(const std::string &reply = "");
    ~SilentServer();
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;
    int port() const { return port_; }
    // True once `count` connections have been accepted, within `seconds`.
    bool WaitForClients(int count, double seconds) const;

  private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

#endif  // TAVO_TESTS_TOOLS_SPAWNED_H
