// The reader thread of a media input and its two feeds' ends.
#include "input_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "test_patterns.h"
#include "y4m_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// A file's reader stays this far ahead of what is shown and heard, and no further.
constexpr size_t kFilePicturesAhead = 8;
constexpr size_t kMostPictures = 48;
constexpr double kFileSoundAhead = 0.5;
constexpr double kMostSound = 10;
// The sound follows the input's time line: it jumps when it strays further than this (a mended
// jump, a new connection) and otherwise is drawn back by at most kSoundStep per buffer, so that
// the small moves of a live edge do not click.
constexpr double kSoundSlack = 0.015;
constexpr double kSoundStep = 0.0005;

class InputMaker : public FrameMaker {
  public:
    explicit InputMaker(std::shared_ptr<InputReader> input) : input_(std::move(input)) {}
    ~InputMaker() override {
        Y4m_FreeFrame(held_);
        free(heldAlpha_);
        free(alpha_);
    }
    YuvFrame *Next(int) override {
        free(alpha_);
        alpha_ = nullptr;
        if (held_ != nullptr) {
            YuvFrame *frame = held_;
            held_ = nullptr;
            alpha_ = heldAlpha_;
            heldAlpha_ = nullptr;
            return frame;
        }
        bool preroll = false;
        YuvFrame *frame = input_->TakePicture(due_, seconds_, preroll, alpha_);
        if (preroll && frame != nullptr) {
            // A source shows once it holds two pictures: the first goes out twice.
            held_ = frame;
            heldAlpha_ = alpha_;
            frame = copyOf(*frame);
            alpha_ =
                heldAlpha_ != nullptr ? copyOf(heldAlpha_, static_cast<size_t>(held_->width) * held_->height) : nullptr;
        }
        return frame;
    }
    uint8_t *TakeAlpha() override {
        uint8_t *alpha = alpha_;
        alpha_ = nullptr;
        return alpha;
    }
    bool Placement(int32_t &x, int32_t &y, int32_t &width, int32_t &height) const override {
        if (!input_->opened()) {
            return false;
        }
        x = input_->offsetX();
        y = input_->offsetY();
        width = input_->width();
        height = input_->height();
        return width > 0 && height > 0;
    }
    bool DueAt(std::chrono::steady_clock::time_point &when) const override {
        when = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due_)));
        return true;
    }
    bool PictureSeconds(double &seconds) const override {
        seconds = seconds_;
        return true;
    }
    void Interrupt() override { input_->Stop(); }
    int Reconnects() const override { return input_->reconnects(); }
    const char *State() const override { return input_->StateName(); }
    std::string Refusal() const override { return input_->Refusal(); }

  private:
    static YuvFrame *copyOf(const YuvFrame &frame) {
        YuvFrame *copy = Pattern_NewFrame(frame.width, frame.height);
        if (copy != nullptr) {
            const size_t y = static_cast<size_t>(frame.strideY) * frame.height;
            const size_t c = static_cast<size_t>(frame.strideU) * ((frame.height + 1) / 2);
            std::copy(frame.planeY, frame.planeY + y, copy->planeY);
            std::copy(frame.planeU, frame.planeU + c, copy->planeU);
            std::copy(frame.planeV, frame.planeV + c, copy->planeV);
        }
        return copy;
    }
    static uint8_t *copyOf(const uint8_t *plane, size_t size) {
        uint8_t *copy = static_cast<uint8_t *>(malloc(size));
        if (copy != nullptr) {
            std::copy(plane, plane + size, copy);
        }
        return copy;
    }

    std::shared_ptr<InputReader> input_;
    double due_ = 0, seconds_ = 0;
    YuvFrame *held_ = nullptr;      // the first picture, after its copy went out
    uint8_t *heldAlpha_ = nullptr;  // and its alpha plane
    uint8_t *alpha_ = nullptr;      // of the frame Next gave last, until taken
};

}  // namespace

InputReader::InputReader(MediaInputSettings settings, bool loop, std::shared_ptr<const InputRunClock> clock)
    : settings_(std::move(settings)), loop_(loop), clock_(std::move(clock)), edge_(clock_->maxLatency) {}

InputReader::~InputReader() {
    Stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    for (Picture &p : pictures_) {
        Y4m_FreeFrame(p.frame);
        free(p.alpha);
    }
}

void InputReader::Start() {
    thread_ = std::thread(&InputReader::run, this);
}

void InputReader::Stop() {
    input_.Stop();  // ends a blocking open or read
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    wake_.notify_all();
}

bool InputReader::WaitOpened(Clock::time_point deadline, std::string &error) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool answered =
        wake_.wait_until(lock, deadline, [&] { return state_ != State::kOpening || !error_.empty(); });
    error = everOpened_.load() ? "" : error_;
    return answered;
}

std::unique_ptr<FrameMaker> InputReader::Video() {
    return std::make_unique<InputMaker>(shared_from_this());
}

AudioFill InputReader::Sound() {
    std::shared_ptr<InputReader> self = shared_from_this();
    return [self](int16_t *pcm, size_t frames, uint64_t first) { self->FillSound(pcm, frames, first); };
}

MediaFailure InputReader::failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void InputReader::AudioStarted(double outputSeconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sample 0 lies at outputSeconds - audioPathDelay on the encoders' time line; a picture
    // pushed when it is due lies there half an output period later, on average.
    audioZero_ = outputSeconds - clock_->audioPathDelay - clock_->outputPeriod / 2;
    audioStarted_ = true;
}

InputReader::State InputReader::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

const char *InputReader::StateName() const {
    switch (state()) {
    case State::kOpening:
        return "opening";
    case State::kPlaying:
        return "playing";
    case State::kEnded:
        return "ended";
    case State::kReconnecting:
        return "reconnecting";
    case State::kFailed:
        break;
    }
    return "failed";
}

const std::string &InputReader::lastError() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void InputReader::setState(State state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
    wake_.notify_all();
}

// The size and place of the pictures of the input as it was opened.
void InputReader::noteShape() {
    width_.store(input_.width());
    height_.store(input_.height());
    offsetX_.store(input_.offsetX());
    offsetY_.store(input_.offsetY());
}

void InputReader::pause(std::chrono::milliseconds length) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, length, [&] { return stop_; });
}

// A file is due by its timestamps from the run's start (or, opened during the run, from its
// first picture); a live input at its edge. Negative: not known yet.
double InputReader::dueOf_locked(double seconds) {
    if (settings_.live) {
        return edge_.known() ? edge_.Due(seconds) : -1;
    }
    const double start = clock_->start.load();
    if (fileStart_ <= 0 && start > 0 && sawUnit_) {
        fileStart_ = std::max(start, firstUnitAt_);
    }
    return fileStart_ > 0 ? fileStart_ + seconds - firstSeconds_ : -1;
}

YuvFrame *InputReader::TakePicture(double &due, double &seconds, bool &preroll, uint8_t *&alpha) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(50);
    for (;;) {
        wake_.wait_until(lock, until, [&] { return stop_ || !pictures_.empty(); });
        const double now = Media_NowSeconds();
        // Pictures that went stale while they waited (a live input whose feed fell behind).
        while (settings_.live && pictures_.size() > 1 && edge_.TooOld(pictures_.front().seconds, now)) {
            Y4m_FreeFrame(pictures_.front().frame);
            free(pictures_.front().alpha);
            pictures_.pop_front();
            picturesDropped_.fetch_add(1);
        }
        if (stop_ || pictures_.empty()) {
            return nullptr;
        }
        due = dueOf_locked(pictures_.front().seconds);
        if (due < 0 && !settings_.live && !prerolled_) {
            due = now;  // a file's first picture goes out before the run's first output frame
            prerolled_ = true;
            preroll = true;
        }
        if (due >= 0) {
            break;
        }
        // The next ones wait for the run to start.
        if (wake_.wait_until(lock, std::min(until, Clock::now() + std::chrono::milliseconds(5)),
                             [&] { return stop_; }) ||
            Clock::now() >= until) {
            return nullptr;
        }
    }
    const Picture picture = pictures_.front();
    pictures_.pop_front();
    wake_.notify_all();  // room for the reader
    seconds = picture.seconds;
    alpha = picture.alpha;
    return picture.frame;
}

void InputReader::FillSound(int16_t *pcm, size_t frames, uint64_t first) {
    const size_t channels = static_cast<size_t>(std::max(1, channels_.load()));
    const double rate = settings_.audioRate;
    std::fill(pcm, pcm + frames * channels, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!audioStarted_) {
        return;
    }
    const double due = audioZero_ + static_cast<double>(first) / rate;
    const double zero = dueOf_locked(0);  // when the line's 0 is due
    if (zero < 0) {
        cursorSet_ = false;
        return;
    }
    const double seconds = due - zero;
    if (!cursorSet_ || std::fabs(seconds - soundCursor_) > kSoundSlack) {
        soundCursor_ = seconds;
        cursorSet_ = true;
    }
    soundCursor_ += std::max(-kSoundStep, std::min(kSoundStep, seconds - soundCursor_));
    // Drop what lies before the cursor; silence where the sound has not arrived.
    const int64_t skip = std::llround((soundCursor_ - soundStart_) * rate);
    const size_t buffered = sound_.size() / channels;
    size_t from = 0;  // frames of silence before the buffered sound
    if (skip > 0) {
        const size_t gone = std::min(buffered, static_cast<size_t>(skip));
        sound_.erase(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(gone * channels));
        soundStart_ += static_cast<double>(gone) / rate;
    } else {
        from = std::min(frames, static_cast<size_t>(-skip));
    }
    const size_t copied = std::min(frames - from, sound_.size() / channels);
    std::copy(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(copied * channels), pcm + from * channels);
    sound_.erase(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(copied * channels));
    soundStart_ += static_cast<double>(copied) / rate;
    soundCursor_ += static_cast<double>(frames) / rate;
    wake_.notify_all();
}

void InputReader::run() {
    if (openFirst()) {
        readLoop();
    }
}

bool InputReader::openFirst() {
    MediaBackoff backoff(kReconnectFirst, kReconnectLongest);
    bool told = false;
    for (;;) {
        std::string error;
        if (input_.Open(settings_, error)) {
            noteShape();
            fps_.store(input_.fps());
            channels_.store(input_.audioChannels());
            everOpened_.store(true);
            std::lock_guard<std::mutex> lock(mutex_);
            error_.clear();
            state_ = State::kPlaying;
            wake_.notify_all();
            return true;
        }
        if (input_.stopped()) {
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = error;
            failure_ = input_.failure();
            if (!settings_.live) {
                state_ = State::kFailed;
            }
            wake_.notify_all();
        }
        if (!settings_.live) {
            return false;
        }
        if (!told) {
            std::fprintf(stderr, "tavo-demo: %s; trying again while the run lasts\n", error.c_str());
            told = true;
        }
        pause(backoff.Next());
    }
}

// Opens the URL again with back-off until it answers or the run stops; logged once each way.
// The run's own end is no failure: nothing is logged then.
bool InputReader::reconnect(const std::string &why) {
    if (input_.stopped()) {
        return false;
    }
    setState(State::kReconnecting);
    std::fprintf(stderr, "tavo-demo: input %s; reconnecting\n", why.c_str());
    MediaBackoff backoff(kReconnectFirst, kReconnectLongest);
    while (!input_.stopped()) {
        pause(backoff.Next());
        std::string error;
        if (!input_.stopped() && input_.Reopen(error)) {
            noteShape();
            std::fprintf(stderr, "tavo-demo: input '%s' reconnected\n", settings_.target.c_str());
            reconnects_.fetch_add(1);
            std::lock_guard<std::mutex> lock(mutex_);
            edge_.Reset();
            state_ = State::kPlaying;
            return true;
        }
    }
    return false;
}

void InputReader::readLoop() {
    for (;;) {
        MediaInput::Unit unit;
        std::string error;
        const MediaInput::Read read = input_.Next(unit, error);
        if (input_.stopped()) {
            // The run ends: the input was playing. What libav still holds in its buffers is left
            // undecoded (a file's buffer is many seconds of compact audio).
            return;
        }
        if (read == MediaInput::Read::kPicture || read == MediaInput::Read::kAudio) {
            if (unit.jumped && !jumpLogged_) {
                std::fprintf(stderr,
                             "tavo-demo: the timestamps of '%s' jump by %+.3f s at %.3f s; it goes on in real time\n",
                             settings_.target.c_str(), unit.jump, unit.seconds);
                jumpLogged_ = true;
            }
            read == MediaInput::Read::kPicture ? handPicture(unit) : handSound(unit);
            if (!settings_.live) {
                waitForRoom();
            }
            continue;
        }
        if (read == MediaInput::Read::kEnd && loop_ && input_.Rewind()) {
            continue;
        }
        if (!Media_IsLiveUrl(settings_.target)) {  // a file, marked live or not, just ends
            if (read == MediaInput::Read::kFailed) {
                std::fprintf(stderr, "tavo-demo: %s; its last picture stays\n", error.c_str());
            }
            setState(State::kEnded);
            return;
        }
        if (!reconnect(read == MediaInput::Read::kEnd ? "'" + settings_.target + "' ended" : error)) {
            return;
        }
    }
}

// A file whose timestamps start far from its start time plays from its first unit.
void InputReader::noteFirst_locked(double seconds) {
    if (!sawUnit_ && !settings_.live && std::fabs(seconds) > 1) {
        firstSeconds_ = seconds;
    }
    if (!sawUnit_) {
        firstUnitAt_ = Media_NowSeconds();
    }
    sawUnit_ = true;
}

void InputReader::handPicture(MediaInput::Unit &unit) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        noteFirst_locked(unit.seconds);
        if (settings_.live) {
            edge_.Arrived(unit.seconds, unit.arrival);
            if (edge_.TooOld(unit.seconds, Media_NowSeconds())) {
                picturesDropped_.fetch_add(1);  // not even converted
                return;
            }
        }
    }
    YuvFrame *frame = Pattern_NewFrame(input_.width(), input_.height());
    if (frame == nullptr) {
        return;
    }
    // An input with transparency gives its alpha plane with each picture.
    uint8_t *alpha =
        input_.hasAlpha() ? static_cast<uint8_t *>(malloc(static_cast<size_t>(frame->width) * frame->height)) : nullptr;
    uint8_t *const planes[4] = {frame->planeY, frame->planeU, frame->planeV, alpha};
    const int strides[4] = {frame->strideY, frame->strideU, frame->strideV, frame->width};
    if (!input_.ConvertPicture(planes, strides)) {
        Y4m_FreeFrame(frame);
        free(alpha);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_.push_back({frame, alpha, unit.seconds});
    wake_.notify_all();
}

void InputReader::handSound(MediaInput::Unit &unit) {
    const size_t channels = static_cast<size_t>(std::max(1, channels_.load()));
    const double rate = settings_.audioRate;
    std::lock_guard<std::mutex> lock(mutex_);
    noteFirst_locked(unit.seconds);
    if (settings_.live) {
        edge_.Arrived(unit.seconds, unit.arrival);
    }
    if (sound_.empty()) {
        soundStart_ = unit.seconds;
    }
    // Joined to what is buffered: a gap becomes silence, an overlap is cut.
    const double end = soundStart_ + static_cast<double>(sound_.size() / channels) / rate;
    const int64_t gap = std::llround((unit.seconds - end) * rate);
    size_t skip = 0;
    if (gap > 0) {
        sound_.insert(sound_.end(), static_cast<size_t>(gap) * channels, 0);
    } else {
        skip = std::min(unit.samples.size(), static_cast<size_t>(-gap) * channels);
    }
    sound_.insert(sound_.end(), unit.samples.begin() + static_cast<std::ptrdiff_t>(skip), unit.samples.end());
    const size_t most = static_cast<size_t>(kMostSound * rate) * channels;
    if (sound_.size() > most) {
        const size_t gone = (sound_.size() - most) / channels;
        sound_.erase(sound_.begin(), sound_.begin() + static_cast<std::ptrdiff_t>(gone * channels));
        soundStart_ += static_cast<double>(gone) / rate;
    }
}

// A file is read only a little ahead of what is shown and heard.
void InputReader::waitForRoom() {
    const size_t channels = static_cast<size_t>(std::max(1, channels_.load()));
    const bool video = settings_.video, audio = settings_.audio;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] {
        const double soundAhead = static_cast<double>(sound_.size() / channels) / settings_.audioRate;
        const bool enoughPictures = !video || pictures_.size() >= kFilePicturesAhead;
        const bool enoughSound = !audio || soundAhead >= kFileSoundAhead;
        return stop_ ||
               (pictures_.size() < kMostPictures && soundAhead < kMostSound && !(enoughPictures && enoughSound));
    });
}
