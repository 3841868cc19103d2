/*
 * What a file input may make libavformat open: regular files only, never a URL. A playlist, a
 * concat list, an image sequence or a file with external references opens more files than the
 * one named; each of them gets the rule of the named file (a FIFO or a device would block the
 * reader for good, a URL would reach the network on the file's say-so).
 *
 * Threads: Attach before avformat_open_input; the checks then run on whichever thread calls
 * libavformat with the context; Refusal may be read from any thread.
 */
#ifndef TAVO_TOOLS_MEDIA_MEDIA_FILE_RULE_H
#define TAVO_TOOLS_MEDIA_MEDIA_FILE_RULE_H

#include <mutex>
#include <string>

struct AVFormatContext;
struct AVIOContext;
struct AVDictionary;

class MediaFileRule {
  public:
    // Every file `context` opens passes the regular-file rule (its io_open callback, which takes
    // the context's `opaque`), and only the file protocol is allowed (`options`, for
    // avformat_open_input). `path` is the named file: a concat list's entries, which libavformat
    // opens outside the callback, are checked here first. False with a message naming the file
    // refused.
    bool Attach(AVFormatContext *context, const std::string &path, AVDictionary **options, std::string &error);
    // The first file refused while reading, with the reason; empty when none was.
    std::string Refusal() const;

  private:
    static int open(AVFormatContext *context, AVIOContext **pb, const char *url, int flags, AVDictionary **options);
    void refuse(const std::string &why);

    int (*libavOpen_)(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **) = nullptr;
    mutable std::mutex mutex_;  // guards refusal_
    std::string refusal_;
};

#endif  // TAVO_TOOLS_MEDIA_MEDIA_FILE_RULE_H
