// The demo's output sinks.
#include "demo_outputs.h"

#include <algorithm>
#include <cstdio>

#include "base/rilo.h"
#include "demo_options.h"

// Takes the preview pictures, the composited frames and the mixed audio through static callbacks
// whose `user` pointer is the receiving object, and turns them into PNGs, a Y4M file, encoder
// input and timing records. For a composited or mixed frame the return value settles ownership: 1
// leaves its release to the library, 0 makes the sink responsible for it. A composited frame is
// offered to the encoders and the tap first, then recorded and, with a Y4M file open, queued for
// the writer thread. Finish drains that queue and joins the thread before it closes the file.
Snapshots::Snapshots(int count, uint64_t runMs, bool quiet) : quiet_(quiet) {
    for (int k = 0; k < count; ++k) {
        // The middle of each of `count` equal slices: 4 over 5000 ms gives 625, 1875, 3125 and
        // 4375. Multiplying first keeps the division from losing precision.
        moments_.push_back(runMs * static_cast<uint64_t>(2 * k + 1) / static_cast<uint64_t>(2 * count));
    }
}

int Snapshots::OnPreview(void *user, PreviewFrame *frame) {
    Snapshots *s = static_cast<Snapshots *>(user);
    const uint64_t ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s->start_).count());
    // The number of pictures taken is also the index of the next moment, so its bound is tested
    // before the lookup. One frame serves one moment, even if it arrives after several are due.
    if (s->pictures_.size() >= s->moments_.size() || ms < s->moments_[s->pictures_.size()] ||
        frame->format != TAVO_FORMAT_ARGB || frame->data == nullptr) {
        return 0;
    }
    s->pictures_.push_back(Rgb_FromArgb(frame->data, frame->width, frame->height, frame->width * 4));
    s->takenAt_.push_back(ms);
    if (!s->quiet_) {
        std::printf("snapshot %zu of the preview at %.2f s\n", s->pictures_.size(), static_cast<double>(ms) / 1000.0);
    }
    return 0;
}

bool Snapshots::Write(const std::string &dir, std::string &error) const {
    // Having no pictures counts as success with no file written, and keeps pictures_[0] below
    // valid.
    if (pictures_.empty()) {
        return true;
    }
    const int32_t thumbW = 320;
    // The first picture's shape sets the height of all thumbnails: 1280x720 gives 320x180. The
    // minimums prevent a division by zero and a vanishing row.
    const int32_t thumbH =
        std::max<int32_t>(2, pictures_[0].height * thumbW / std::max<int32_t>(1, pictures_[0].width));
    const int32_t pad = 8, caption = kTextHeight * 2 + 8;
    // Four pictures make a sheet 8 + 4 * 328 = 1320 pixels wide.
    RgbImage sheet(pad + static_cast<int32_t>(pictures_.size()) * (thumbW + pad), pad + thumbH + caption + pad,
                   Rgb{24, 24, 24});
    for (size_t i = 0; i < pictures_.size(); ++i) {
        const std::string path = dir + "/snapshot-" + std::to_string(i + 1) + ".png";
        if (!Png_WriteRgb(path, pictures_[i], error)) {
            return false;
        }
        const int32_t x = pad + static_cast<int32_t>(i) * (thumbW + pad);
        Rgb_DrawScaled(pictures_[i], sheet, x, pad, thumbW, thumbH);
        char label[48];
        std::snprintf(label, sizeof label, "%zu: t = %.2f s", i + 1, static_cast<double>(takenAt_[i]) / 1000.0);
        Text_Draw(sheet, x, pad + thumbH + 6, label, Rgb{230, 230, 230}, 2);
    }
    return Png_WriteRgb(dir + "/contact-sheet.png", sheet, error);
}

MediaOutputSettings Outputs_Settings(const DemoOptions &o, const std::string &target, bool stream, int32_t audioRate) {
    MediaOutputSettings settings;
    settings.target = target;
    settings.stream = stream;
    settings.width = o.width, settings.height = o.height, settings.fps = o.fps;
    settings.videoKbps = o.bitrate;
    settings.audioRate = audioRate;
    settings.preset = o.preset;
    return settings;
}

// Only the pointer is kept, so an encoder must be removed before it is destroyed while pushes can
// still come.
void EncoderList::Add(MediaOutput *encoder) {
    std::lock_guard<std::mutex> lock(mutex_);
    encoders_.push_back(encoder);
}

void EncoderList::Remove(MediaOutput *encoder) {
    std::lock_guard<std::mutex> lock(mutex_);
    encoders_.erase(std::remove(encoders_.begin(), encoders_.end(), encoder), encoders_.end());
}

void EncoderList::PushVideo(const uint8_t *const planes[3], const int32_t strides[3], uint64_t ts) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (MediaOutput *encoder : encoders_) {
        encoder->PushVideo(planes, strides, ts);
    }
}

void EncoderList::PushAudio(const int16_t *pcm, size_t samples, uint64_t ts) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (MediaOutput *encoder : encoders_) {
        encoder->PushAudio(pcm, samples, ts);
    }
}

VideoSink::VideoSink(AudioObj *mixer, bool quiet) : mixer_(mixer), quiet_(quiet) {}

VideoSink::~VideoSink() {
    // Destroying a joinable thread would terminate the program. After an explicit Finish the
    // thread is already joined and this does nothing.
    if (thread_.joinable()) {
        std::string ignored;
        Finish(ignored);
    }
}

bool VideoSink::Open(const std::string &path, int32_t width, int32_t height, int32_t fps, std::string &error) {
    if (path.empty()) {
        return true;
    }
    if (!writer_.Open(path, width, height, fps, error)) {
        return false;
    }
    // Set only once the file is open, because OnFrame keeps frames on the strength of it and the
    // writer thread must exist to release them.
    writing_ = true;
    thread_ = std::thread(&VideoSink::WriteLoop, this);
    return true;
}

int VideoSink::OnFrame(void *user, YuvFrame *frame, int format, uint64_t ts) {
    VideoSink *sink = static_cast<VideoSink *>(user);
    if (format != TAVO_FORMAT_I420 || !sink->open_.load()) {
        return 1;
    }
    // Read before the encoders and the tap run, so their time does not distort the offset. Zero
    // records no offset.
    const uint64_t audioTs = sink->mixer_ != nullptr ? Tavo_AudioProc_GetCurrentAudioTs(sink->mixer_) : 0;
    sink->CountCustomData(*frame, ts);
    const uint8_t *const planes[3] = {frame->planeY, frame->planeU, frame->planeV};
    const int32_t strides[3] = {frame->strideY, frame->strideU, frame->strideV};
    if (sink->encoders_ != nullptr) {
        sink->encoders_->PushVideo(planes, strides, ts);
    }
    if (sink->tap_) {
        sink->tap_(*frame, ts);
    }
    // Locked only now: CountCustomData takes the same non-recursive mutex and would deadlock under
    // it.
    std::lock_guard<std::mutex> lock(sink->mutex_);
    sink->arrivals.push_back(std::chrono::steady_clock::now());
    sink->timestamps.push_back(ts);
    if (audioTs != 0) {
        // Signed, since either side may lead: a frame at 1000 with audio at 1040 gives -40.
        sink->avOffsets.push_back(static_cast<int64_t>(ts) - static_cast<int64_t>(audioTs));
    }
    if (!sink->writing_) {
        return 1;  // the library releases it
    }
    // Once the lock is released the writer may free the frame, so nothing may touch it after this
    // block.
    sink->queue_.push_back({frame, ts});
    sink->wake_.notify_one();
    return 0;  // kept: the writer releases it
}

// Prints the items of a custom-data batch as they arrive (the batch's own mutex guards its list).
void VideoSink::CountCustomData(const YuvFrame &frame, uint64_t ts) {
    CustomDataBatch *batch = frame.pstCustomData;
    if (batch == nullptr) {
        return;
    }
    Rilo_MutexLock(&batch->mutex);
    RiloListIter iter;
    for (CustomDataItem *item = static_cast<CustomDataItem *>(Rilo_ListLoopHead(&batch->itemList, &iter));
         item != nullptr; item = static_cast<CustomDataItem *>(Rilo_ListLoopNext(&batch->itemList, &iter))) {
        if (!quiet_) {
            std::printf("custom data on frame %llu ms (sync %llu): \"%.60s\"\n", static_cast<unsigned long long>(ts),
                        static_cast<unsigned long long>(batch->relative ? batch->syncTsRelative : batch->syncTsClock),
                        item->data != nullptr ? item->data : "");
        }
        // Taken inside the batch's mutex; code holding this one must not then lock a batch.
        std::lock_guard<std::mutex> lock(mutex_);
        ++customItems;
    }
    Rilo_MutexUnLock(&batch->mutex);
}

void VideoSink::WriteLoop() {
    for (;;) {
        Queued next{nullptr, 0};
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return done_ || !queue_.empty(); });
            // Woken with an empty queue means done_ is set, so the thread leaves only after
            // writing what was queued.
            if (queue_.empty()) {
                return;
            }
            next = queue_.front();
            queue_.pop_front();
        }
        // Written outside the lock, so a slow disk does not hold up OnFrame. A failure sticks, yet
        // later frames are still tried and released.
        writeFailed_ |= !writer_.Write(*next.frame);
        Tavo_VideoProc_FreeOutFrame(next.frame);
    }
}

bool VideoSink::Finish(std::string &error) {
    {
        // Changing done_ under the mutex keeps the writer from missing the wake-up between its
        // test and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    // writeFailed_ needs no lock here because the join has ended its only writer. The file is
    // closed even after a failed write.
    const bool closed = !writing_ || writer_.Close(error);
    return closed && !writeFailed_;
}

size_t VideoSink::Delivered() {
    // The status line calls this while frames still arrive.
    std::lock_guard<std::mutex> lock(mutex_);
    return timestamps.size();
}

int AudioSink::OnFrame(void *user, AudioFrame *frame) {
    AudioSink *sink = static_cast<AudioSink *>(user);
    if (!sink->open.load()) {
        return 1;
    }
    const int16_t *pcm = reinterpret_cast<const int16_t *>(frame->data);
    if (sink->encoders != nullptr) {
        // `len` is in bytes, two to a sample: 1920 bytes are 960 samples.
        sink->encoders->PushAudio(pcm, static_cast<size_t>(frame->len / 2), frame->ts);
    }
    std::lock_guard<std::mutex> lock(sink->mutex);
    if (sink->keepSamples) {
        sink->samples.insert(sink->samples.end(), pcm, pcm + frame->len / 2);
    }
    // Counted even when the samples are not kept, so the total holds without audio.wav.
    sink->sampleCount += static_cast<size_t>(frame->len / 2);
    sink->timestamps.push_back(frame->ts);
    return 1;  // the mixer releases the frame
}
