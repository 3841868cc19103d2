// Release of custom-data batches.
//
// A batch belongs to whoever owns its frame; its mutex guards itemList while the worker fills
// it. Release takes that mutex last in the lock order (after the main, child and mission
// mutexes), so it may run under any of them.

#include "video/video_custom_data.h"

#include <cstdlib>

#include "base/rilo.h"

void Tavo_VideoProc_FreeCustomData(CustomDataBatch *batch) {
    if (batch == nullptr) {
        return;
    }
    // A batch assembled by hand may come without a mutex; there is nothing to lock then.
    const bool locked = batch->mutex != 0;
    if (locked) {
        Rilo_MutexLock(&batch->mutex);
    }
    while (void *owner = Rilo_list_NodeRmvHead(&batch->itemList)) {
        CustomDataItem *item = static_cast<CustomDataItem *>(owner);
        free(item->data);
        free(item);
    }
    if (locked) {
        Rilo_MutexUnLock(&batch->mutex);
        Rilo_MutexDelete(&batch->mutex);
    }
    free(batch);
}
