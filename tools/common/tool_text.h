// What a tool's message may repeat of a name or value from outside (a path, a URL, a key):
// cut to a few hundred bytes, so that a 100 KB URL makes a line, not a page.
#ifndef TAVO_TOOLS_COMMON_TOOL_TEXT_H
#define TAVO_TOOLS_COMMON_TOOL_TEXT_H

#include <string>

// `text` between two `quote`s, whole when short; otherwise its first 200 bytes (cut between
// UTF-8 characters) and "...", then its length: "'abc...' (100000 bytes)".
std::string Text_Quoted(const std::string &text, const char *quote);
// In single quotes, as the tools name files and URLs: 'name'.
inline std::string Text_Quote(const std::string &name) {
    return Text_Quoted(name, "'");
}

#endif  // TAVO_TOOLS_COMMON_TOOL_TEXT_H
