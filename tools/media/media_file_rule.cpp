// The regular-file rule for what libavformat opens on a file input's behalf.
#include "media_file_rule.h"

#include "tool_text.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "input_file.h"
#include "media_common.h"

namespace {

constexpr int kDeepestConcat = 8;  // concat lists inside concat lists

std::string withoutFileScheme(const std::string &url) {
    return url.compare(0, 5, "file:") == 0 ? url.substr(5) : url;
}

// The folder part of `path`, with its slash ("" for a bare name).
std::string folderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The lines of a concat list ("ffconcat version 1.0", then directives) read the way the concat
// demuxer reads them; each "file" entry must pass the rule, and a list among them is read too.
bool checkConcatList(const std::string &path, int depth, std::string &error) {
    std::string problem;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(Input_OpenRegular(path, problem), &std::fclose);
    if (!file) {
        return true;  // not readable as a list: the open that follows says why
    }
    char header[20] = "";
    const size_t got = std::fread(header, 1, sizeof header, file.get());
    if (got < sizeof header || std::memcmp(header, "ffconcat version 1.0", sizeof header) != 0) {
        return true;  // libavformat reads a concat list only with this header
    }
    if (depth >= kDeepestConcat) {
        error = Text_Quote(path) + " is a concat list nested more than " + std::to_string(kDeepestConcat) + " deep";
        return false;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        const char *cursor = line;
        char *keyword = av_get_token(&cursor, " \t\r\n");
        const bool isFile = keyword != nullptr && std::strcmp(keyword, "file") == 0;
        av_free(keyword);
        if (!isFile) {
            continue;
        }
        cursor += std::strspn(cursor, " \t");
        char *entry = av_get_token(&cursor, " \t\r\n");
        const std::string name = entry != nullptr ? entry : "";
        av_free(entry);
        if (name.empty()) {
            continue;
        }
        const std::string target = withoutFileScheme(name);
        if (Media_IsUrl(target)) {
            error = Text_Quote(path) + " names the URL " + Text_Quote(name) + ": a file input reads files only";
            return false;
        }
        const std::string entryPath = target[0] == '/' ? target : folderOf(path) + target;
        if (!Input_IsRegular(entryPath, problem)) {
            const size_t name = problem.find('\'');
            error = Text_Quote(path) + " names " + (name != std::string::npos ? problem.substr(name) : problem);
            return false;
        }
        if (!checkConcatList(entryPath, depth + 1, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool MediaFileRule::Attach(AVFormatContext *context, const std::string &path, AVDictionary **options,
                           std::string &error) {
    if (!checkConcatList(withoutFileScheme(path), 0, error)) {
        return false;
    }
    libavOpen_ = context->io_open;
    context->opaque = this;
    context->io_open = &MediaFileRule::open;
    av_dict_set(options, "protocol_whitelist", "file", 0);
    return true;
}

std::string MediaFileRule::Refusal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusal_;
}

void MediaFileRule::refuse(const std::string &why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refusal_.empty()) {
        refusal_ = why;
    }
}

// The file opened without waiting (O_NONBLOCK: a FIFO's open returns at once) and checked; a
// regular one is then handed to libavformat through /proc/self/fd, so that what it opens is the
// file checked, not whatever the name points to a moment later.
int MediaFileRule::open(AVFormatContext *context, AVIOContext **pb, const char *url, int flags,
                        AVDictionary **options) {
    MediaFileRule *rule = static_cast<MediaFileRule *>(context->opaque);
    if (rule == nullptr) {
        return AVERROR(EPERM);  // a demuxer's inner context that took the callback but not its rule
    }
    const std::string path = withoutFileScheme(url);
    if ((flags & AVIO_FLAG_WRITE) != 0 || Media_IsUrl(path)) {
        rule->refuse(std::string("'") + url + "' is a URL that a file input named: a file input reads files only");
        return AVERROR(EPERM);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return AVERROR(errno);
    }
    std::string problem;
    if (!Input_IsRegularFd(fd, path, problem)) {
        ::close(fd);
        rule->refuse(problem);
        return AVERROR(EPERM);
    }
    const std::string pinned = "/proc/self/fd/" + std::to_string(fd);
    struct stat info {};
    const bool proc = ::stat(pinned.c_str(), &info) == 0;
    const int result = rule->libavOpen_(context, pb, proc ? pinned.c_str() : path.c_str(), flags, options);
    ::close(fd);
    return result;
}
