// The library's one way to log: every line carries the name of the function that logs it and
// its source line, so no call site spells either by hand.
#ifndef TAVO_BASE_TAVO_LOG_H
#define TAVO_BASE_TAVO_LOG_H

#include "base/rilo.h"

#define TAVO_LOG(tag, level, ...) Rilo_LogPrintf(__func__, __LINE__, (tag), (level), __VA_ARGS__)
// A line that belongs to another function than the one that writes it: a helper shared by
// several callers that writes the line of the exported function it serves.
#define TAVO_LOG_AS(function, tag, level, ...) Rilo_LogPrintf((function), __LINE__, (tag), (level), __VA_ARGS__)

#endif  // TAVO_BASE_TAVO_LOG_H
