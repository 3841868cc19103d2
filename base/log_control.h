// The host's control of the library's log: level, sink and the TAVO_LOG_LEVEL variable.
#ifndef TAVO_BASE_LOG_CONTROL_H
#define TAVO_BASE_LOG_CONTROL_H

namespace tavo {

// The level a TAVO_LOG_LEVEL text names ("none", "error", "warning", "info" in any case, or
// 0 to 4), or -1 when it names none.
int ParseLogLevel(const char *text);

// Applies TAVO_LOG_LEVEL the first time it is called in the process; later calls do nothing.
void ApplyLogLevelFromEnvironmentOnce();

}  // namespace tavo

#endif  // TAVO_BASE_LOG_CONTROL_H
