// The module tag of the compositor's log lines.
#ifndef TAVO_VIDEO_VIDEO_LOG_TAG_H
#define TAVO_VIDEO_VIDEO_LOG_TAG_H

#define TAVO_VPLS "TAVO_VPLS"

#endif  // TAVO_VIDEO_VIDEO_LOG_TAG_H
