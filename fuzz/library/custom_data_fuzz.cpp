// libFuzzer entry: custom-data missions of arbitrary texts, intervals and send counts on a
// compositor with sync timestamps, interleaved with batches built for successive frames and
// type switches. Every item must carry a text the request allowed; batches and missions are
// released (LeakSanitizer).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/rilo.h"
#include "fuzz/fuzz_input.h"
#include "tavo/tavo_video.h"
#include "video/video_custom_data.h"
#include "video/video_obj.h"

namespace {

int ignoreFrame(void *, YuvFrame *, int, uint64_t) {
    return 1;
}

void checkBatch(CustomDataBatch *batch) {
    if (batch == nullptr) {
        return;
    }
    RiloListIter iter;
    for (auto *item = static_cast<CustomDataItem *>(Rilo_ListLoopHead(&batch->itemList, &iter)); item != nullptr;
         item = static_cast<CustomDataItem *>(Rilo_ListLoopNext(&batch->itemList, &iter))) {
        const size_t length = item->data != nullptr ? strnlen(item->data, TAVO_CUSTOM_DATA_MAX_BYTES + 1) : 0;
        if (length == 0 || length > TAVO_CUSTOM_DATA_MAX_BYTES) {
            abort();
        }
    }
}

// One frame of the worker's cycle, as far as the sync step goes.
void buildFrame(VideoObj *obj, uint64_t *clock) {
    Rilo_MutexLock(&obj->mutex);
    *clock += 40;
    obj->clock.outTs = *clock;
    CustomDataBatch *batch = Tavo_VideoProc_BuildCustomData(obj);
    Rilo_MutexUnLock(&obj->mutex);
    checkBatch(batch);
    Tavo_VideoProc_FreeCustomData(batch);
}

void addMission(VideoObj *obj, FuzzInput &in) {
    // Texts mostly from the input; now and then one at or just past the length limit.
    std::vector<char> text;
    const uint32_t kind = in.Below(16);
    if (kind == 0) {
        text.assign(TAVO_CUSTOM_DATA_MAX_BYTES + in.Below(3) - 1, 'x');
    } else {
        const size_t bytes = in.Chunk(in.Below(300));
        text.assign(in.data, in.data + bytes);
        in.Skip(bytes);
    }
    text.push_back('\0');
    CustomDataParam param = {text.data(), in.Below(60), in.Below(520)};
    if (kind == 1) {
        param.data = nullptr;
    }
    Tavo_VideoProc_AddSendCustomDataMisson(obj, &param);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    VideoProcParam param = {64, 48, TAVO_FORMAT_I420, 25, static_cast<int32_t>(1 + in.Below(2)), 0};
    VideoObj *obj = Tavo_VideoProc_CreateObj(&param);
    if (obj == nullptr) {
        return 0;
    }
    Tavo_VideoProc_SetFrameOutCB(obj, nullptr, ignoreFrame);
    uint64_t clock = 1000;
    for (int step = 0; in.size > 0 && step < 200; ++step) {
        switch (in.Below(8)) {
        case 0:
        case 1:
        case 2:
            addMission(obj, in);
            break;
        case 3:  // the type changes only without a callback
            Tavo_VideoProc_SetFrameOutCB(obj, nullptr, nullptr);
            Tavo_VideoProc_UpdateSyncTsType(obj, static_cast<int>(in.Below(4)) - 0);
            Tavo_VideoProc_SetFrameOutCB(obj, nullptr, ignoreFrame);
            break;
        default:
            buildFrame(obj, &clock);
            break;
        }
    }
    Tavo_VideoProc_DelObj(obj);
    return 0;
}
