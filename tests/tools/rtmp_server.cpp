// The test's RTMP server.
#include "tests/tools/rtmp_server.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

// Runs a local nginx as an RTMP server and lists the streams it recorded. Start writes the
// configuration into dir_, spawns nginx and returns once the port accepts connections. Url depends
// on the port Start has picked, and Recordings on the folder Start has made. Call Stop before
// reading the recordings, so that nginx has closed them.
const char kNginx[] = "/usr/sbin/nginx";
const char kModule[] = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

}  // namespace

RtmpServer::RtmpServer(std::string dir) : dir_(std::move(dir)) {}

bool RtmpServer::Start(std::string &error) {
    if (access(kNginx, X_OK) != 0 || access(kModule, R_OK) != 0) {
        error = "nginx or its RTMP module is not installed (scripts/install-deps.sh installs them)";
        return false;
    }
    // Picked once and then kept, so URLs handed out earlier stay valid after a restart.
    if (port_ < 0) {
        port_ = Test_FreePort();
    }
    std::filesystem::create_directories(dir_ + "/rec");
    const std::string conf = dir_ + "/nginx.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // nginx reads it. With daemon and master_process off, the spawned process is the server itself
    // and receives the signals sent through nginx_.
    std::ofstream(conf) << "load_module " << kModule << ";\n"
                        << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                        << "pid " << dir_ << "/nginx.pid;\nerror_log " << dir_ << "/error.log warn;\n"
                        << "events { worker_connections 64; }\n"
                        << "rtmp { server { listen 127.0.0.1:" << port_ << "; application live { live on; "
                        << "record all; record_unique on; record_path " << dir_ << "/rec; } } }\n";
    if (!nginx_.Start({kNginx, "-p", dir_, "-c", conf, "-e", dir_ + "/error.log"}, dir_ + "/nginx.out")) {
        error = "nginx did not start";
        return false;
    }
    // A successful spawn does not yet mean that nginx accepted its configuration or is listening.
    if (!Test_WaitForPort(port_, 10)) {
        nginx_.Signal(SIGKILL);
        nginx_.Wait(5);
        error = "nginx did not listen on 127.0.0.1:" + std::to_string(port_);
        return false;
    }
    return true;
}

void RtmpServer::Stop() {
    nginx_.Signal(SIGTERM);  // finishes its recordings; killed if it has not ended in 10 s
    nginx_.Wait(10);
}

std::string RtmpServer::Url(const std::string &name) const {
    return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/" + name;
}

std::vector<std::string> RtmpServer::Recordings() const {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir_ + "/rec")) {
        files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());  // record_unique names carry the time
    return files;
}
