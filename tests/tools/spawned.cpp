// Background programs of the tests.
#include "tests/tools/spawned.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// Starts child programs for the tests, waits for them up to a deadline, and finds or watches ports
// on 127.0.0.1. Spawned holds one pid: Start sets it, Signal uses it, and Wait reaps the child and
// puts it back to -1, after which the object can be started again. SilentServer is no child
// program but a thread in the test's own process; it shares a stop flag and a count of accepted
// clients with its owner through atomics.
extern char **environ;

// Covers a test that returns early: a child nobody waited for is killed and reaped here, so it
// does not outlive the object.
Spawned::~Spawned() {
    if (pid_ > 0) {
        Signal(SIGKILL);
        Wait(10);
    }
}

bool Spawned::Start(const std::vector<std::string> &argv, const std::string &log) {
    std::vector<char *> args;
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Spawn actions run in the order they were added, so descriptor 1 is already the log when 2 is
    // made a copy of it. Both then share one file offset, and O_APPEND keeps the text of an
    // earlier run with the same log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Overwrites the pid held so far, so a running child has to be waited for before Start is
    // called again.
    pid_ = result == 0 ? pid : -1;
    return result == 0;
}

void Spawned::Signal(int signal) {
    // The guard is vital: kill with pid -1 would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, signal);
    }
}

// waitpid has no timeout, so it is polled every 20 ms with WNOHANG. The deadline is looked at
// after the poll, so a child that has already exited is reported even with `seconds` at 0.
int Spawned::Wait(double seconds) {
    if (pid_ <= 0) {
        return -1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            break;
        }
        if (done < 0) {
            pid_ = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid_, SIGKILL);
            // Blocks, but SIGKILL cannot be caught; without this call the killed child would stay
            // a zombie.
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The port a socket of `type` got bound to on 127.0.0.1 (0: any free one), or -1.
int bindLoopback(int type, int port) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    int bound = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        // Read back from the socket because with port 0 the kernel does the choosing.
        bound = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return bound;
}

}  // namespace

int Test_RunFfmpeg(const std::vector<std::string> &args, const std::string &log, double seconds) {
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    Spawned ffmpeg;
    return ffmpeg.Start(argv, log) ? ffmpeg.Wait(seconds) : -1;
}

int Test_FreePort() {
    return bindLoopback(SOCK_STREAM, 0);
}

int Test_FreeUdpPort() {
    return bindLoopback(SOCK_DGRAM, 0);
}

bool Test_WaitForUdpBound(int port, double seconds) {
    // Read from the kernel's table, not by binding the port: a bind of ours, however short,
    // could be what makes the listener's own bind fail.
    char wanted[8];
    // The kernel's table writes ports as four upper-case hex digits: 5000 becomes ":1388", which
    // is compared with the end of the local address field.
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream table("/proc/net/udp");
        std::string line;
        std::getline(table, line);  // the heading
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool Test_WaitForPort(int port, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // A new socket for each attempt, as the state of one whose connect failed is unspecified.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool up = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        close(fd);
        if (up) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

SilentServer::SilentServer(const std::string &reply) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at 0 for the system to choose. If a step fails, port_ stays 0 and no thread
    // starts, which the destructor allows for.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, reply] {
        std::vector<int> clients;
        while (!stop_.load()) {
            pollfd wait{listener_, POLLIN, 0};
            // The 50 ms timeout bounds how long the destructor waits for the thread to notice
            // stop_.
            if (poll(&wait, 1, 50) == 1) {
                const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    if (!reply.empty()) {
                        // MSG_NOSIGNAL turns a client that has gone into an error return; SIGPIPE
                        // would end the whole test process.
                        if (send(client, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
                            perror("SilentServer: send");
                        }
                        shutdown(client, SHUT_WR);
                    }
                    // Kept open until the server stops: a close here would show the client an end
                    // of stream and not a hang.
                    clients.push_back(client);
                    accepted_.fetch_add(1);
                }
            }
        }
        for (int client : clients) {
            close(client);
        }
    });
}

SilentServer::~SilentServer() {
    // The order counts: the thread polls listener_, so it has to be joined before that descriptor
    // is closed.
    stop_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ >= 0) {
        close(listener_);
    }
}

bool SilentServer::WaitForClients(int count, double seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (accepted_.load() < count) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
