// The compositor object: creation rules, parameter updates, start and stop, invalid objects.

#include <cinttypes>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "d3d_testing.h"
#include "video/video_obj.h"
#include "video_test_support.h"

namespace {

using videotest::Param;

// Ends an object's life with Tavo_VideoProc_DelObj when the owning pointer leaves scope, also when
// an ASSERT returns early. unique_ptr skips the deleter for null, so a refused creation needs no
// cleanup.
struct ObjDeleter {
    void operator()(VideoObj *obj) const { Tavo_VideoProc_DelObj(obj); }
};
using ObjPtr = std::unique_ptr<VideoObj, ObjDeleter>;

// The record is taken by value because creation gets a non-const pointer and may write the mode it
// settled on back into it; here that write lands in the copy. A test that checks the write must
// call Tavo_VideoProc_CreateObj itself. A refusal comes back as an empty pointer.
ObjPtr Create(VideoProcParam p) {
    return ObjPtr(Tavo_VideoProc_CreateObj(&p));
}

// Returning 0 means the host keeps the frame and must release it later. Nothing here releases one,
// so this callback is registered only on objects whose worker is not running.
int KeepFrame(void *, YuvFrame *, int, uint64_t) {
    return 0;
}

// What the frame-out callback saw: how many frames, of which width, from which threads.
struct Deliveries {
    // Guards the fields below: the worker writes them in Record while the test thread reads them.
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    int32_t lastWidth = 0;
    std::set<std::thread::id> threads;

    // Returning 1 gives the frame back to the library, so whatever a test needs, such as the
    // width, is copied out before the return.
    static int Record(void *user, YuvFrame *frame, int, uint64_t) {
        Deliveries *d = static_cast<Deliveries *>(user);
        std::lock_guard<std::mutex> lock(d->m);
        d->count += 1;
        d->lastWidth = frame->width;
        d->threads.insert(std::this_thread::get_id());
        d->cv.notify_all();
        return 1;
    }
    // Waits (bounded, so that a fault fails rather than hangs) until `more` further frames came.
    bool WaitForMore(int more) {
        std::unique_lock<std::mutex> lock(m);
        // The target counts from this call, not from zero: with 5 frames already recorded and
        // `more` 2, the wait ends at 7. Frames that came before an update or a second start
        // therefore cannot satisfy it.
        const int target = count + more;
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return count >= target; });
    }
};

// 1 when a child of the object accepts a frame: the object is running.
int PushAccepted(VideoObj *obj) {
    ChildVideoObj *child = Tavo_VideoChildProc_CreateObj(obj);
    YuvFrame *frame = videotest::MakeHeapFrame(16, 16, videotest::kBlack);
    const int result = Tavo_VideoChildProcFrame(child, frame, 0);
    // Acceptance passes the frame to the library, so it is freed here only after a refusal;
    // freeing an accepted frame would release it twice.
    if (result != 0) {
        videotest::FreeHeapFrame(frame);
    }
    Tavo_VideoChildProc_DelObj(child);
    return result == 0;
}

TEST(VideoObj, CreationRefusesUnusableParameters) {
    videotest::LogCapture log;
    EXPECT_EQ(Tavo_VideoProc_CreateObj(nullptr), nullptr);
    // A null record is refused without the error line that each bad record below produces.
    EXPECT_EQ(log.Count("invalid param"), 0u);
    struct Case {
        const char *name;
        VideoProcParam param;
    };
    // Each row spoils one field and leaves the others usable, so a refusal points to that field.
    // The rows for 1001 and TAVO_VIDEO_MAX_SIDE + 1 lie just one past the limit.
    const Case cases[] = {
        {"fps 0", Param(64, 48, 0)},
        {"fps negative", Param(64, 48, -25)},
        {"fps above 1000", Param(64, 48, 1001)},
        {"width 0", Param(0, 48, 25)},
        {"height negative", Param(64, -2, 25)},
        {"width above the limit", Param(TAVO_VIDEO_MAX_SIDE + 1, 48, 25)},
        {"height above the limit", Param(64, TAVO_VIDEO_MAX_SIDE + 1, 25)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without clearing, the lines of earlier rows would add up and the count of 1 would hold
        // for the first row only.
        RiloTest_LogClear();
        VideoProcParam p = c.param;
        EXPECT_EQ(Tavo_VideoProc_CreateObj(&p), nullptr);
        EXPECT_EQ(log.Count("invalid param"), 1u);
    }
}

TEST(VideoObj, CreationSetsUpTheObject) {
    struct Case {
        int32_t fps;
        int32_t interval;
    };
    // The interval is in whole milliseconds, 1000 / fps with the fraction dropped: 1000 / 30 gives
    // 33 and 1000 / 15 gives 66, not 67. At 1000 fps it is 1, the smallest interval that is not
    // zero.
    for (const Case &c : {Case{25, 40}, Case{30, 33}, Case{15, 66}, Case{1, 1000}, Case{1000, 1}}) {
        SCOPED_TRACE(c.fps);
        VideoProcParam p = Param(1280, 720, c.fps);
        p.format = 5;
        ObjPtr obj = Create(p);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->param.format, TAVO_FORMAT_I420);
        EXPECT_EQ(obj->param.width, 1280);
        EXPECT_EQ(obj->clock.frameInterval, c.interval);
        EXPECT_EQ(obj->runState.load(), VIDEO_RUN_CREATED);
        EXPECT_EQ(obj->clock.outTs, 0u);
        EXPECT_NE(obj->pool, 0u);
        EXPECT_NE(obj->pstPacing, nullptr);
        const YuvFrame *work = obj->pstWorkFrame;
        ASSERT_NE(work, nullptr);
        EXPECT_EQ(work->width, 1280);
        EXPECT_EQ(work->height, 720);
        EXPECT_EQ(work->strideY, 1280);
        EXPECT_EQ(work->strideU, 640);
        EXPECT_EQ(work->strideV, 640);
        // Reads the last byte of the plane, so a plane allocated too small shows up here under the
        // address sanitizer. Chroma is halved both ways, so the V plane ends at 640 * 360 - 1 =
        // 230399.
        EXPECT_EQ(work->planeY[1280 * 720 - 1], 0);
        EXPECT_EQ(work->planeV[640 * 360 - 1], 0);
    }
}

TEST(VideoObj, MissionListFollowsTheSyncType) {
    for (int32_t type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        VideoProcParam p = Param(64, 48, 25);
        p.syncTsType = type;
        ObjPtr obj = Create(p);
        ASSERT_NE(obj, nullptr);
        // Type 0 creates no mission mutex and leaves its handle 0; types 1 and 2 both create one.
        EXPECT_EQ(obj->missions.mutex.handle != 0, type != 0);
        EXPECT_EQ(obj->param.syncTsType, type);
    }
}

TEST(VideoObj, WithoutDirect3DTheObjectWorksInSoftware) {
    VideoProcParam p = Param(64, 48, 25);
    p.d3dMode = 1;
    D3DTest_FailDeviceCreation(1);  // a machine without EGL
    ObjPtr obj(Tavo_VideoProc_CreateObj(&p));
    // Switched back before the first ASSERT, so that an early return cannot leave device creation
    // failing for later tests.
    D3DTest_FailDeviceCreation(0);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(p.d3dMode, 0);  // the caller sees the mode it got
    EXPECT_EQ(obj->param.d3dMode, 0);
    EXPECT_EQ(Tavo_VideoProc_D3DEnabled(obj.get()), 0);
    Deliveries d;
    Tavo_VideoProc_SetFrameOutCB(obj.get(), &d, Deliveries::Record);
    EXPECT_EQ(Tavo_VideoProc_Start(obj.get()), 0);
    EXPECT_TRUE(d.WaitForMore(2));  // composed in software
    // `d` was declared after `obj` and is destroyed first. The worker has to be stopped while `d`
    // still exists, or a late frame would be recorded into a dead object.
    Tavo_VideoProc_Stop(obj.get());
}

TEST(VideoObj, CreationFailuresLeaveNothingBehind) {
    videotest::FailGuard fail;
    const size_t poolsBefore = RiloTest_PoolsAlive();
    // Moves a single failure along the allocations of creation: skip 0 fails the first one, skip 7
    // the eighth. Each pass also deletes whatever object it got, so the pool count must return to
    // its start.
    for (int skip = 0; skip < 8; ++skip) {
        SCOPED_TRACE(skip);
        RiloTest_FailAfter(RILO_FAIL_MALLOC, skip, 1);
        VideoProcParam p = Param(64, 48, 25);
        // A sync type other than 0 adds the mission mutex to the things creation sets up.
        p.syncTsType = 1;
        ObjPtr obj = Create(p);  // may succeed once skip passes every allocation
        RiloTest_FailReset();
    }
    EXPECT_EQ(RiloTest_PoolsAlive(), poolsBefore);
}

TEST(VideoObj, UpdateParamSameSize) {
    VideoProcParam p = Param(64, 48, 25);
    p.syncTsType = 1;
    ObjPtr obj = Create(p);
    ASSERT_NE(obj, nullptr);
    const uintptr_t pool = obj->pool;

    VideoProcParam same = p;
    same.syncTsType = 2;
    same.d3dMode = 1;
    // UpdateParam answers 1 for applied and 0 for refused, the reverse of Start, where 0 is
    // success.
    EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj.get(), &same), 1);
    EXPECT_EQ(obj->clock.frameInterval, 40);
    EXPECT_EQ(obj->param.syncTsType, 1);

    VideoProcParam faster = same;
    faster.fps = 30;
    EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj.get(), &faster), 1);
    EXPECT_EQ(obj->clock.frameInterval, 33);
    EXPECT_EQ(obj->param.fps, 30);
    EXPECT_EQ(obj->param.syncTsType, 1);  // nothing but the rate is applied
    EXPECT_EQ(obj->param.d3dMode, 0);
    // The same handle as before: a change of rate alone does not rebuild the frame pool.
    EXPECT_EQ(obj->pool, pool);
}

// A record of the current size is read for its rate alone: fields creation would refuse
// (syncTsType 7, d3dMode 5) neither refuse it nor apply, and nothing is logged; only a rate
// outside 1..1000 is refused, with the error line. A same-size record with syncTsType 7 was
// refused with 0 and an error line.
TEST(VideoObj, UpdateParamAtTheSameSizeReadsTheRateAlone) {
    const struct {
        const char *name;
        int32_t fps;
        int result;
        int32_t interval;  // after the call
        size_t errors;
    } cases[] = {
        {"the same rate", 25, 1, 40, 0},
        {"a new rate", 30, 1, 33, 0},
        {"rate 0", 0, 0, 40, 1},
        {"rate 1001", 1001, 0, 40, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each row, because an accepted rate would stay and change the interval
        // expected of the refused rows, which is still the 40 of 25 fps.
        ObjPtr obj = Create(Param(64, 48, 25));
        ASSERT_NE(obj, nullptr);
        videotest::LogCapture log;
        VideoProcParam p = Param(64, 48, c.fps);
        p.syncTsType = 7;
        p.d3dMode = 5;
        p.format = 9;
        EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj.get(), &p), c.result);
        EXPECT_EQ(obj->clock.frameInterval, c.interval);
        EXPECT_EQ(obj->param.syncTsType, 0);
        EXPECT_EQ(obj->param.d3dMode, 0);
        EXPECT_EQ(obj->param.format, TAVO_FORMAT_I420);
        EXPECT_EQ(log.Count("invalid param"), c.errors);
        EXPECT_EQ(RiloTest_LogCount(), c.errors) << "another line was logged";
    }
}

TEST(VideoObj, UpdateParamRefusals) {
    ObjPtr obj = Create(Param(64, 48, 25));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj.get(), nullptr), 0);
    // The first two records keep the current size and fail on the rate; the others fail on a side.
    // The checks after the loop show that no part of a refused record was applied.
    const VideoProcParam bad[] = {Param(64, 48, 0), Param(64, 48, -1), Param(0, 48, 25), Param(64, -48, 25),
                                  Param(TAVO_VIDEO_MAX_SIDE + 2, 48, 25)};
    for (const VideoProcParam &p : bad) {
        EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj.get(), &p), 0);
    }
    EXPECT_EQ(obj->param.width, 64);
    EXPECT_EQ(obj->param.fps, 25);
    EXPECT_EQ(obj->clock.frameInterval, 40);

    // While a frame-out callback is registered, even an identical record is refused.
    Tavo_VideoProc_SetFrameOutCB(obj.get(), nullptr, KeepFrame);
    VideoProcParam same = Param(64, 48, 25);
    EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj.get(), &same), 0);
    VideoProcParam bigger = Param(128, 96, 30);
    EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj.get(), &bigger), 0);
    EXPECT_EQ(obj->param.width, 64);
    Tavo_VideoProc_SetFrameOutCB(obj.get(), nullptr, nullptr);
    // The record refused two calls earlier now passes, so the registered callback was the only
    // obstacle.
    EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj.get(), &bigger), 1);
}

TEST(VideoObj, SizeChangeRebuildsAndKeepsRunning) {
    VideoProcParam p = Param(64, 48, 25);
    p.syncTsType = 2;
    ObjPtr obj = Create(p);
    ASSERT_NE(obj, nullptr);
    // Started without a frame-out callback, since UpdateParam refuses while one is registered. The
    // receiver is therefore attached only after the size change.
    ASSERT_EQ(Tavo_VideoProc_Start(obj.get()), 0);

    VideoProcParam next = Param(320, 240, 50);
    next.syncTsType = 0;  // kept: the mission list cannot follow a size change
    next.d3dMode = 1;
    EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj.get(), &next), 1);
    EXPECT_EQ(obj->param.width, 320);
    EXPECT_EQ(obj->param.height, 240);
    EXPECT_EQ(obj->param.fps, 50);
    EXPECT_EQ(obj->clock.frameInterval, 20);
    EXPECT_EQ(obj->param.syncTsType, 2);
    EXPECT_NE(obj->missions.mutex.handle, 0u);
    EXPECT_EQ(obj->param.d3dMode, 0);
    EXPECT_EQ(obj->pstWorkFrame->width, 320);
    EXPECT_EQ(obj->pstWorkFrame->strideU, 160);
    EXPECT_EQ(obj->pstWorkFrame->planeY[320 * 240 - 1], 0);
    EXPECT_EQ(obj->runState.load(), VIDEO_RUN_RUNNING);
    Deliveries d;
    Tavo_VideoProc_SetFrameOutCB(obj.get(), &d, Deliveries::Record);
    ASSERT_TRUE(d.WaitForMore(2));  // the worker runs again
    {
        std::lock_guard<std::mutex> lock(d.m);
        EXPECT_EQ(d.lastWidth, 320);
    }
    // The worker is running, so the object's mutex is held around the allocation. The release
    // below happens after it is unlocked.
    Rilo_MutexLock(&obj->mutex);
    YuvFrame *frame = Tavo_VideoProc_AllocOutFrame(obj.get());
    Rilo_MutexUnLock(&obj->mutex);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 320);
    Tavo_VideoProc_FreeOutFrame(frame);
    Tavo_VideoProc_Stop(obj.get());  // before the receiver goes
}

TEST(VideoObj, SizeChangeFailureChangesNothing) {
    videotest::FailGuard fail;
    ObjPtr obj = Create(Param(64, 48, 25));
    ASSERT_NE(obj, nullptr);
    RiloTest_FailAfter(RILO_FAIL_MALLOC, 1, 1);  // the new work frame's chroma
    VideoProcParam next = Param(320, 240, 25);
    EXPECT_EQ(Tavo_VideoProc_UpdateParam(obj.get(), &next), 0);
    RiloTest_FailReset();
    EXPECT_EQ(obj->param.width, 64);
    EXPECT_EQ(obj->pstWorkFrame->width, 64);
    // The old work frame must still be whole. A rebuild that released the old planes before the
    // new ones were complete would be caught here.
    EXPECT_NE(obj->pstWorkFrame->planeU, nullptr);
}

TEST(VideoObj, StartAndStop) {
    videotest::LogCapture log;
    // 200 fps gives an interval of 5 ms, which keeps the waits for frames short.
    ObjPtr obj = Create(Param(64, 48, 200));
    ASSERT_NE(obj, nullptr);
    Deliveries d;
    Tavo_VideoProc_SetFrameOutCB(obj.get(), &d, Deliveries::Record);
    Tavo_VideoProc_Stop(obj.get());  // never started: only the state changes
    EXPECT_EQ(obj->runState.load(), VIDEO_RUN_STOPPED);
    EXPECT_EQ(log.Count("stop"), 1u);
    EXPECT_FALSE(PushAccepted(obj.get()));

    ASSERT_EQ(Tavo_VideoProc_Start(obj.get()), 0);
    EXPECT_TRUE(PushAccepted(obj.get()));
    ASSERT_TRUE(d.WaitForMore(2));
    // A second start while the worker runs keeps that worker: one thread delivers.
    ASSERT_EQ(Tavo_VideoProc_Start(obj.get()), 0);
    // Waiting for more frames gives a second worker, if one had been started, time to deliver and
    // leave its thread id in `d.threads`.
    ASSERT_TRUE(d.WaitForMore(4));

    Tavo_VideoProc_Stop(obj.get());
    EXPECT_EQ(obj->runState.load(), VIDEO_RUN_STOPPED);
    EXPECT_FALSE(PushAccepted(obj.get()));
    EXPECT_EQ(RiloTest_LogCountMatching("TAVO_VPLS", "exit thread"), 1u);  // one worker, joined
    {
        std::lock_guard<std::mutex> lock(d.m);
        EXPECT_EQ(d.threads.size(), 1u);
    }

    // The thread ids were checked before this restart because the new worker may add an id of its
    // own.
    ASSERT_EQ(Tavo_VideoProc_Start(obj.get()), 0);  // a stopped object starts again
    EXPECT_TRUE(d.WaitForMore(2));
    Tavo_VideoProc_Stop(obj.get());
}

// Every call that stops, restarts or frees the compositor is refused from its frame-out
// callback (the worker's own thread) with a warning and the failure value; the object goes on.
struct SelfCalls {
    VideoObj *obj = nullptr;
    std::atomic<bool> done{false};
    // Both results start at values a refusal does not return, 0 against 1 and -1 against 0, so a
    // call that was never made fails the test.
    int startResult = 0;
    int updateResult = -1;
};

int CallControlFromCallback(void *user, YuvFrame *, int, uint64_t) {
    SelfCalls *calls = static_cast<SelfCalls *>(user);
    // The calls are made for one frame only; repeating them would break the count of one warning
    // for each call.
    if (!calls->done.load()) {
        VideoProcParam bigger = Param(128, 96, 25);
        calls->startResult = Tavo_VideoProc_Start(calls->obj);
        calls->updateResult = Tavo_VideoProc_UpdateParam(calls->obj, &bigger);
        Tavo_VideoProc_Stop(calls->obj);
        Tavo_VideoProc_DelObj(calls->obj);
        // Stored last: once the test thread loads true, it can also read the two plain result
        // fields without a race.
        calls->done.store(true);
    }
    return 1;
}

TEST(VideoObj, ControlCallsFromTheWorkerThreadAreRefused) {
    videotest::LogCapture log;
    ObjPtr obj = Create(Param(64, 48, 100));
    ASSERT_NE(obj, nullptr);
    SelfCalls calls;
    calls.obj = obj.get();
    Tavo_VideoProc_SetFrameOutCB(obj.get(), &calls, CallControlFromCallback);
    ASSERT_EQ(Tavo_VideoProc_Start(obj.get()), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!calls.done.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(calls.done.load());
    EXPECT_EQ(calls.startResult, 1);
    EXPECT_EQ(calls.updateResult, 0);
    for (const char *name :
         {"Tavo_VideoProc_Start", "Tavo_VideoProc_UpdateParam", "Tavo_VideoProc_Stop", "Tavo_VideoProc_DelObj"}) {
        SCOPED_TRACE(name);
        // UpdateParam would return 0 anyway while a callback is registered, so only this line
        // proves that the thread check refused it.
        EXPECT_EQ(log.Count((std::string(name) + " refused on the compositor's own thread").c_str()), 1u);
    }
    EXPECT_EQ(obj->runState.load(), VIDEO_RUN_RUNNING);  // still running, still alive
    EXPECT_EQ(obj->param.width, 64);
    Tavo_VideoProc_Stop(obj.get());
}

TEST(VideoObj, StopLogsTheObjectAddress) {
    videotest::LogCapture log;
    ObjPtr obj = Create(Param(64, 48, 25));
    ASSERT_NE(obj, nullptr);
    Tavo_VideoProc_Stop(obj.get());
    char text[64];
    // With a 64-bit address this takes at most 14 + 16 + 5 characters and the terminator, 36 of
    // the 64 bytes.
    snprintf(text, sizeof text, "pstVideoObj:0x%" PRIxPTR " stop", reinterpret_cast<uintptr_t>(obj.get()));
    EXPECT_EQ(log.Count(text), 1u);
}

TEST(VideoObj, WorkerThreadFailure) {
    videotest::LogCapture log;
    videotest::FailGuard fail;
    ObjPtr obj = Create(Param(64, 48, 25));
    ASSERT_NE(obj, nullptr);
    // Only the next thread creation fails, so the second Start below succeeds without a reset.
    RiloTest_FailAfter(RILO_FAIL_THREAD_CREATE, 0, 1);
    EXPECT_EQ(Tavo_VideoProc_Start(obj.get()), 1);
    EXPECT_EQ(log.Count("Rilo_ThreadCreate failed"), 1u);
    EXPECT_FALSE(PushAccepted(obj.get()));  // not running: sources keep refusing frames
    EXPECT_EQ(Tavo_VideoProc_Start(obj.get()), 0);
    EXPECT_TRUE(PushAccepted(obj.get()));
    Tavo_VideoProc_Stop(obj.get());
}

// Null and foreign pointers (a block the library never made) get the failure values and
// leave every real object alone.
TEST(VideoObj, InvalidObjectsAreRefused) {
    ObjPtr obj = Create(Param(64, 48, 25));
    ASSERT_NE(obj, nullptr);
    // Sized and aligned like a real object and filled with zeros, so the loop at the end can find
    // a changed byte. It lives on the stack, so a delete that accepted it would free memory that
    // never came from the heap.
    alignas(VideoObj) unsigned char foreignBytes[sizeof(VideoObj)] = {};
    VideoObj *foreign = reinterpret_cast<VideoObj *>(foreignBytes);
    VideoObj *objects[] = {nullptr, foreign};
    for (VideoObj *o : objects) {
        VideoProcParam p = Param(128, 96, 30);
        EXPECT_EQ(Tavo_VideoProc_UpdateParam(o, &p), 0);
        EXPECT_EQ(Tavo_VideoProc_Start(o), 1);
        EXPECT_EQ(Tavo_VideoProc_D3DEnabled(o), 0);
        Tavo_VideoProc_Stop(o);
        Tavo_VideoProc_SetFrameOutCB(o, nullptr, KeepFrame);
        Tavo_VideoProc_SetPreviewCB(o, nullptr, nullptr);
        EXPECT_EQ(Tavo_VideoChildProc_CreateObj(o), nullptr);
        Tavo_VideoProc_DelObj(o);
    }
    for (size_t i = 0; i < sizeof foreignBytes; ++i) {
        ASSERT_EQ(foreignBytes[i], 0) << "byte " << i << " of the foreign block was written";
    }
    EXPECT_FALSE(PushAccepted(obj.get()));  // the real object was not started by the calls
    EXPECT_EQ(obj->param.width, 64);
    Tavo_VideoProc_FreeOutFrame(nullptr);
}

TEST(VideoObj, CallbackSettersStoreAndClear) {
    ObjPtr obj = Create(Param(64, 48, 25));
    ASSERT_NE(obj, nullptr);
    int user = 0;
    Tavo_VideoProc_SetFrameOutCB(obj.get(), &user, KeepFrame);
    EXPECT_EQ(obj->frameOutCb, &KeepFrame);
    EXPECT_EQ(obj->frameOutUser, &user);
    Tavo_VideoProc_SetFrameOutCB(obj.get(), nullptr, nullptr);
    EXPECT_EQ(obj->frameOutCb, nullptr);
    // A lambda without captures converts to the plain function pointer the setter takes; adding a
    // capture would stop this from compiling.
    auto preview = [](void *, struct PreviewFrame *) { return 0; };
    Tavo_VideoProc_SetPreviewCB(obj.get(), &user, preview);
    EXPECT_NE(obj->preview.cb, nullptr);
    EXPECT_EQ(obj->preview.user, &user);
}

}  // namespace
