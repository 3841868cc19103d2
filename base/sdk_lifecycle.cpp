// SDK start and stop, version and build time.
//
// The host calls start and stop once each, from one thread; the version and build-time
// texts are constants that any thread may read at any time. No state of its own: being
// started lives in the OS-abstraction and media-engine libraries.

#include <string.h>

#include "base/dovo.h"
#include "base/log_control.h"
#include "base/rilo.h"
#include "base/tavo_log.h"
#include "tavo/tavo_base.h"

namespace {

constexpr char kSdkVersion[] = "V2.7.0-win";
constexpr char kTag[] = "PID_BASE";
constexpr int kBaseModule = 0;

// Messages to the base module: all are accepted, none asks for anything.
int baseModuleCallback(void *msg) {
    (void)msg;
    return 0;
}

const char *OrNull(const char *text) {
    return text != nullptr ? text : "(null)";
}

// "Mmm d yyyy hh:mm:ss" from the compiler's date and time, without the blank that
// __DATE__ puts before a one-digit day.
struct BuildTime {
    char text[sizeof(__DATE__) + sizeof(__TIME__)];
    BuildTime() {
        const char *date = __DATE__;  // "Mmm dd yyyy" or "Mmm  d yyyy"
        size_t n = 0;
        for (size_t i = 0; date[i] != '\0'; ++i) {
            if (!(date[i] == ' ' && n > 0 && text[n - 1] == ' ')) {
                text[n++] = date[i];
            }
        }
        text[n++] = ' ';
        memcpy(text + n, __TIME__, sizeof(__TIME__));
    }
};

}  // namespace

extern "C" {

int Quen_SysInit(const char *workPath, const char *cachePath) {
    tavo::ApplyLogLevelFromEnvironmentOnce();
    int rc = Rilo_SysInit(workPath, cachePath);
    if (rc != 0) {
        TAVO_LOG(kTag, RILO_LOG_ERROR, "call fun:(%s) err<%d>", "Rilo_SysInit", rc);
        return 1;
    }
    TAVO_LOG(kTag, RILO_LOG_INFO, "%s sdk init WorkPath:%s CachePath:%s", kSdkVersion, OrNull(workPath),
             OrNull(cachePath));
    rc = Rilo_PidRegister(kBaseModule, kTag, 0, baseModuleCallback);
    if (rc != 0) {
        // The OS-abstraction library stays up; a later Quen_SysDestroy stops it.
        TAVO_LOG(kTag, RILO_LOG_ERROR, "call fun:(%s) err<%d>", "Rilo_PidRegister", rc);
        return 1;
    }
    Dovo_LoadSysFuncs();
    Dovo_Load();
    return 0;
}

int Quen_SysDestroy(void) {
    Dovo_Unload();
    Dovo_UnloadSysFuncs();
    Rilo_PidUnregister(kBaseModule);
    // Written before the OS-abstraction library, which owns the log, shuts down.
    TAVO_LOG(kTag, RILO_LOG_INFO, "sdk destroy succeeded");
    Rilo_SysDestroy();
    return 0;
}

const char *Quen_GetSDKVersion(void) {
    return kSdkVersion;
}

const char *Quen_GetSDKBuildTime(void) {
    static const BuildTime buildTime;  // made once, thread-safe, never freed
    return buildTime.text;
}

}  // extern "C"
