// Custom data goes with its frame: whoever releases the frame releases the batch, once. The
// sanitizer build proves there is no leak and no second release.

#include <gtest/gtest.h>

#include "base/tavo_list.h"
#include "video/video_custom_data.h"
#include "video/video_obj.h"
#include "video_test_support.h"

namespace {

CustomDataBatch *MakeBatch(int items, bool withMutex) {
    CustomDataBatch *batch = static_cast<CustomDataBatch *>(Rilo_MallocClr(sizeof(CustomDataBatch)));
    TAVO_LIST_INIT(&batch->itemList);
    if (withMutex) {
        Rilo_MutexCreate(&batch->mutex);
    }
    for (int i = 0; i < items; ++i) {
        CustomDataItem *item = static_cast<CustomDataItem *>(Rilo_MallocClr(sizeof(CustomDataItem)));
        item->data = Rilo_StrCpyAlloc("caption");
        item->ts = 1000u + i;
        Rilo_list_NodeInit(&item->node, item);
        Rilo_List_NodeAddTail(&batch->itemList, &item->node);
    }
    return batch;
}

TEST(VideoCustomData, BatchesOfAnyShapeAreReleased) {
    Tavo_VideoProc_FreeCustomData(nullptr);
    struct Case {
        int items;
        bool withMutex;
    };
    for (const Case &c : {Case{0, true}, Case{1, true}, Case{5, true}, Case{3, false}}) {
        SCOPED_TRACE(c.items);
        Tavo_VideoProc_FreeCustomData(MakeBatch(c.items, c.withMutex));
    }
}

TEST(VideoCustomData, TravelsWithFramesToEveryRelease) {
    VideoProcParam p = videotest::Param(64, 48, 25);
    VideoObj *obj = Tavo_VideoProc_CreateObj(&p);
    ASSERT_NE(obj, nullptr);

    // An output frame the host kept.
    Rilo_MutexLock(&obj->mutex);
    YuvFrame *out = Tavo_VideoProc_AllocOutFrame(obj);
    Rilo_MutexUnLock(&obj->mutex);
    ASSERT_NE(out, nullptr);
    out->pstCustomData = MakeBatch(2, true);
    Tavo_VideoProc_FreeOutFrame(out);

    // Pushed frames: released by the slimming and by the child's deletion.
    obj->runState.store(VIDEO_RUN_RUNNING);
    ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj);
    for (int i = 0; i < 6; ++i) {
        YuvFrame *frame = videotest::MakeHeapFrame(8, 8, {1, 2, 3});
        frame->pstCustomData = MakeBatch(1 + i % 3, true);
        ASSERT_EQ(Tavo_VideoChildProcFrame(child, frame, i), 0);
    }
    Tavo_VideoProc_DelObj(obj);
}

}  // namespace
