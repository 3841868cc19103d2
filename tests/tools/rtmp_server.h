// nginx with Debian's RTMP module, as a test's own server: configured in a folder of the test,
// on a free port of 127.0.0.1, recording every published stream into that folder.
#ifndef TAVO_TESTS_TOOLS_RTMP_SERVER_H
#define TAVO_TESTS_TOOLS_RTMP_SERVER_H

#include <string>
#include <vector>

#include "tests/tools/spawned.h"

class RtmpServer {
  public:
    // `dir` must exist; the configuration, logs and recordings go there.
    explicit RtmpServer(std::string dir);
    // False (with the reason in `error`) when nginx or its RTMP module is missing or the
    // server does not come up within a few seconds. A second Start after Stop reuses the port.
    bool Start(std::string &error);
    void Stop();
    std::string Url(const std::string &name) const;
    // The recordings, oldest first (one per publication).
    std::vector<std::string> Recordings() const;

  private:
    std::string dir_;
    int port_ = -1;
    Spawned nginx_;
};

#endif  // TAVO_TESTS_TOOLS_RTMP_SERVER_H
