// Clipping what messages echo.
#include "tool_text.h"

namespace {

constexpr size_t kLongestEcho = 200;  // bytes

}  // namespace

std::string Text_Quoted(const std::string &text, const char *quote) {
    if (text.size() <= kLongestEcho) {
        return quote + text + quote;
    }
    size_t n = kLongestEcho;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;  // not inside a character
    }
    return quote + text.substr(0, n) + "..." + quote + " (" + std::to_string(text.size()) + " bytes)";
}
