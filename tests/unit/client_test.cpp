// The call engine against scripted servers: the back-off schedule with an
// injected clock, one attempt's receive loop and dispatch, and the sender's
// passes with injected ticks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "call/call_state.h"
#include "call/device_texts.h"
#include "call/status_texts.h"
#include "client/audio_device.h"
#include "client/call_session.h"
#include "client/mic_processing.h"
#include "client/probe_setup.h"
#include "client/speakers.h"
#include "tests/unit/client_fakes.h"
#include "tests/unit/video_test_pictures.h"
#include "video/frame_codec.h"

namespace orvalen {
namespace {

using testing::Audio;
using testing::Bytes;
using testing::Down;
using testing::FakePiece;
using testing::Net;
using testing::Notices;

std::u16string Text(const char16_t* s) { return s == nullptr ? std::u16string() : s; }

int CountNotices(uint32_t message) {
  int n = 0;
  for (const testing::Notice& notice : Notices()) n += notice.message == message ? 1 : 0;
  return n;
}

std::vector<std::u16string> StatusTexts() {
  std::vector<std::u16string> texts;
  for (const testing::Notice& notice : Notices()) {
    if (notice.message == WM_CALL_STATUS) texts.push_back(Text(notice.text));
  }
  return texts;
}

class ClientTest : public ::testing::Test {
 protected:
  // The attempt runs on the test's thread, which codes pictures like the
  // network thread does.
  void SetUp() override {
    BeginCodecThread();
    testing::ResetFakes();
  }
  void TearDown() override {
    RegisterNoticeSink(nullptr, nullptr);
    EndCodecThread();
  }
};

// --- Back-off schedule -----------------------------------------------------

// A scripted run of attempts: each lasts `lengths[i]` ms on the fake clock
// and answers `statuses[i]` (101 when the list is shorter).
struct LoopScript {
  std::vector<uint32_t> lengths;
  std::vector<int32_t> statuses;
  uint32_t now = 1000;
  size_t attempts = 0;
  std::vector<uint32_t> waits;  // sleeps of 50 ms per wait, one entry per wait
  bool inWait = false;
  int leaveAfterSleeps = -1;  // sets leaveRequested after that many sleeps
  int sleeps = 0;
};

int32_t ScriptedAttempt(void* context, uint32_t* startTick) {
  LoopScript* s = static_cast<LoopScript*>(context);
  s->inWait = false;
  *startTick = s->now;
  const size_t i = s->attempts++;
  s->now += i < s->lengths.size() ? s->lengths[i] : 100;
  return i < s->statuses.size() ? s->statuses[i] : 101;
}
uint32_t ScriptedTick(void* context) { return static_cast<LoopScript*>(context)->now; }
void ScriptedSleep(void* context, uint32_t ms) {
  LoopScript* s = static_cast<LoopScript*>(context);
  EXPECT_EQ(ms, 50u);
  if (!s->inWait) s->waits.push_back(0);
  s->inWait = true;
  ++s->waits.back();
  s->now += ms;
  if (++s->sleeps == s->leaveAfterSleeps) gCallState.leaveRequested.store(1);
}

void RunLoop(LoopScript* s) {
  const CallLoopHooks hooks{ScriptedAttempt, ScriptedTick, ScriptedSleep, s};
  EXPECT_EQ(RunCallLoop(hooks), 0);
}

struct BackoffCase {
  const char* name;
  std::vector<uint32_t> lengths;
  std::vector<int32_t> statuses;
  std::vector<uint32_t> waits;  // in 50 ms steps
  size_t attempts;
  const char16_t* finalText;
};

TEST_F(ClientTest, BackoffScheduleAndFinalTexts) {
  const std::vector<BackoffCase> cases = {
      {"unreachable", {}, {0, 0, 0, 0, 0}, {10, 20, 40, 80}, 5, kTextCouldNotConnect},
      {"long call resets the run",
       {100, 100, 30001},
       {},
       {10, 20, 10, 20, 40, 80},
       7,
       kTextCouldNotConnect},
      {"exactly 30000 ms is short",
       {100, 100, 30000},
       {},
       {10, 20, 40, 80},
       5,
       kTextCouldNotConnect},
      {"wrong key", {}, {403}, {}, 1, kTextInvalidKey},
      {"no credential", {}, {0, 401}, {10}, 2, kTextInvalidKey},
      {"room full", {}, {409}, {}, 1, kTextRoomFull},
      {"other http status retries",
       {},
       {500, 404, 302, 0, 0},
       {10, 20, 40, 80},
       5,
       kTextCouldNotConnect},
  };
  for (const BackoffCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ResetFakes();
    LoopScript s;
    s.lengths = c.lengths;
    s.statuses = c.statuses;
    RunLoop(&s);
    EXPECT_EQ(s.attempts, c.attempts);
    EXPECT_EQ(s.waits, c.waits);
    std::vector<std::u16string> expected(c.waits.size(), kTextReconnecting);
    expected.push_back(c.finalText);
    EXPECT_EQ(StatusTexts(), expected);
    ASSERT_FALSE(Notices().empty());
    EXPECT_EQ(Notices().back().message, WM_CALL_OVER);
    EXPECT_EQ(CountNotices(WM_CALL_OVER), 1);
  }
}

TEST_F(ClientTest, BackoffElapsedTimeSurvivesTickWrap) {
  LoopScript s;
  s.now = 0xFFFFF000u;  // the attempt ends after the 32-bit tick wrapped
  s.lengths = {40000};
  s.statuses = {101, 403};
  RunLoop(&s);
  EXPECT_EQ(s.waits, std::vector<uint32_t>{10});
  EXPECT_EQ(StatusTexts().back(), kTextInvalidKey);
}

TEST_F(ClientTest, LeaveDuringWaitEndsWithCallEnded) {
  LoopScript s;
  s.statuses = {0, 0, 0};
  s.leaveAfterSleeps = 13;  // inside the second wait (10 + 3)
  RunLoop(&s);
  EXPECT_EQ(s.attempts, 2u);
  EXPECT_EQ(s.waits, (std::vector<uint32_t>{10, 3}));
  EXPECT_EQ(StatusTexts(),
            (std::vector<std::u16string>{kTextReconnecting, kTextReconnecting, kTextCallEnded}));
  EXPECT_EQ(Notices().back().message, WM_CALL_OVER);
}

TEST_F(ClientTest, RefusalAfterLeaveShowsCallEnded) {
  LoopScript s;
  s.statuses = {401};
  gCallState.leaveRequested.store(0);
  const CallLoopHooks hooks{
      [](void* context, uint32_t* start) {
        gCallState.leaveRequested.store(1);  // Leave pressed during the attempt
        return ScriptedAttempt(context, start);
      },
      ScriptedTick, ScriptedSleep, &s};
  EXPECT_EQ(RunCallLoop(hooks), 0);
  EXPECT_EQ(StatusTexts(), std::vector<std::u16string>{kTextCallEnded});
}

TEST_F(ClientTest, ProbeMakesOneAttemptAndPostsNothing) {
  gCallState.probeMode = 1;
  RegisterNoticeSink(nullptr, nullptr);
  for (const int32_t status : {0, 101, 403, 409}) {
    LoopScript s;
    s.statuses = {status};
    RunLoop(&s);
    EXPECT_EQ(s.attempts, 1u);
    EXPECT_TRUE(s.waits.empty());
  }
  EXPECT_TRUE(Notices().empty());
}

// --- One attempt -------------------------------------------------------------

// `frame` coded as the senders code theirs.
std::vector<uint8_t> Encoded(const VideoFrame& frame) {
  FrameCodec* codec = CreateFrameCodec();
  static uint8_t jpeg[kMaxJpegBytes];
  const int32_t n = EncodeJpeg(codec, &frame, jpeg);
  DestroyFrameCodec(codec);
  EXPECT_GT(n, 0);
  return std::vector<uint8_t>(jpeg, jpeg + (n > 0 ? n : 0));
}

std::vector<uint8_t> EncodedFrame(uint8_t red, uint8_t blue = 40) {
  static VideoFrame frame;
  for (int i = 0; i < kVideoFrameBytes; i += 3) {
    frame.pixels[i] = blue;
    frame.pixels[i + 1] = 90;
    frame.pixels[i + 2] = red;
  }
  return Encoded(frame);
}

// The decoded red of pixel (100, 100) of a frame encoded with `red`.
int DecodedRed(const std::vector<uint8_t>& jpeg) {
  static VideoFrame out;
  FrameCodec* codec = CreateFrameCodec();
  const int ok = DecodeJpeg(codec, jpeg.data(), static_cast<int32_t>(jpeg.size()), &out);
  DestroyFrameCodec(codec);
  return ok != 0 ? out.pixels[kProbeRedOffset] : -1;
}

void Script(std::vector<FakePiece> pieces) {
  std::lock_guard<std::mutex> hold(Net().m);
  Net().script = std::move(pieces);
  Net().next = 0;
}

FakePiece Piece(std::vector<uint8_t> bytes, WsPiece type, bool fail = false) {
  FakePiece p;
  p.bytes = std::move(bytes);
  p.piece = type;
  p.fail = fail;
  return p;
}
FakePiece Msg(std::vector<uint8_t> bytes) { return Piece(std::move(bytes), WsPiece::kMessage); }
FakePiece Check(std::function<void()> f) {
  FakePiece p;
  p.check = std::move(f);
  return p;
}

std::u16string SlotName(int slot) {
  std::lock_guard<std::mutex> hold(gCallState.lock);
  return gCallState.slots[slot].name;
}
int HasVideo(int slot) {
  std::lock_guard<std::mutex> hold(gCallState.lock);
  return gCallState.slots[slot].hasVideo;
}
uint32_t PictureSerial(int slot) {
  std::lock_guard<std::mutex> hold(gCallState.lock);
  return gCallState.slots[slot].pictureSerial;
}
// Pictures of the pool someone holds now.
int32_t HeldPictures() {
  const PicturePoolCounts n = CountPicturePool();
  return n.made - n.free;
}

int32_t Attempt() {
  uint32_t start = 0;
  return RunCallAttempt(&start);
}

TEST_F(ClientTest, JoinThenWelcomeStep) {
  {
    std::lock_guard<std::mutex> hold(gCallState.lock);
    gCallState.pendingJpegLength = 500;  // a picture from before the welcome
  }
  std::vector<uint8_t> firstSent;
  Script({Msg(Down('W', 1, Bytes("Daily stand-up"))), Check([&] {
            EXPECT_EQ(gCallState.connected.load(), 1);
            EXPECT_EQ(gCallState.changeCounter.load(), 1);
            std::lock_guard<std::mutex> hold(gCallState.lock);
            EXPECT_EQ(std::u16string(gCallState.roomTitle), u"Daily stand-up");
            EXPECT_EQ(gCallState.pendingJpegLength, 0);
          })});
  EXPECT_EQ(Attempt(), 101);
  ASSERT_FALSE(Net().sent.empty());
  EXPECT_EQ(Net().sent[0], Bytes("NTester"));
  EXPECT_EQ(StatusTexts(), std::vector<std::u16string>{kTextConnected});
  // Clean-up: connection generation moved again, everything emptied.
  EXPECT_EQ(gCallState.connected.load(), 0);
  EXPECT_EQ(gCallState.changeCounter.load(), 2);
  EXPECT_EQ(gCallState.roomTitle[0], 0);
  EXPECT_EQ(Net().closes, 1);
}

// A picture whose every row differs, coded as the senders code theirs.
std::vector<uint8_t> EncodedGradient() {
  static VideoFrame frame;
  for (int y = 0; y < kVideoHeight; ++y) {
    for (int x = 0; x < kVideoWidth; ++x) {
      uint8_t* p = frame.pixels + y * kVideoStride + x * 3;
      p[0] = static_cast<uint8_t>(x / 2);
      p[1] = static_cast<uint8_t>(y * 7 / 10);
      p[2] = static_cast<uint8_t>((x + 3 * y) / 6);
    }
  }
  return Encoded(frame);
}

// The network thread decodes the rows the window published for the slot
// (all where it published none) and keeps the file of a part.
TEST_F(ClientTest, PicturesAreDecodedInTheRowsTheWindowReads) {
  const std::vector<uint8_t> picture = EncodedGradient();
  static VideoFrame whole;
  static VideoFrame part;
  const PictureRows crop = {45, 315};
  FrameCodec* codec = CreateFrameCodec();
  ASSERT_EQ(DecodeJpeg(codec, picture.data(), static_cast<int32_t>(picture.size()), &whole), 1);
  // What the platform's codec holds of those rows: exactly them, or all.
  const PictureRows cropHeld =
      DecodeJpegRows(codec, picture.data(), static_cast<int32_t>(picture.size()), crop, &part);
  DestroyFrameCodec(codec);
  gCallState.shownRows[1].store(PackPictureRows(crop));
  // Slot `slot` holds `rows` of the picture, and its file when not whole.
  auto expectHeld = [&](int slot, PictureRows rows) {
    std::lock_guard<std::mutex> hold(gCallState.lock);
    const ParticipantSlot& s = gCallState.slots[slot];
    ASSERT_NE(s.frame, nullptr);
    EXPECT_EQ(s.rows.first, rows.first);
    EXPECT_EQ(s.rows.end, rows.end);
    const int32_t bytes = (rows.end - rows.first) * kVideoStride;
    EXPECT_EQ(std::memcmp(s.frame->pixels + rows.first * kVideoStride,
                          whole.pixels + rows.first * kVideoStride, static_cast<size_t>(bytes)),
              0);
    const bool part = rows.first != 0 || rows.end != kVideoHeight;
    ASSERT_EQ(s.jpegLength, part ? static_cast<int32_t>(picture.size()) : 0);
    if (part) {
      EXPECT_EQ(std::memcmp(s.jpeg, picture.data(), picture.size()), 0);
    }
  };
  Script({
      Msg(Down('W', 0, {})),
      Msg(Down('V', 1, picture)),
      Msg(Down('V', 2, picture)),
      Check([&] {
        expectHeld(1, cropHeld);
        expectHeld(2, kAllPictureRows);
        gCallState.shownRows[1].store(0);  // the window now reads every row
      }),
      Msg(Down('V', 1, picture)),
      Check([&] { expectHeld(1, kAllPictureRows); }),
  });
  EXPECT_EQ(Attempt(), 101);
  EXPECT_EQ(Net().next, Net().script.size());
}

TEST_F(ClientTest, DispatchTable) {
  const std::vector<uint8_t> picture = EncodedFrame(200);
  const std::string longName(64, 'x');
  int changedBefore = 0;
  uint32_t serial = kNoPictureSerial;
  static VideoFrame decoded;
  const SharedPicture* reader = nullptr;  // a painter's reference to slot 2's first picture
  const int32_t held = HeldPictures();
  auto markChanged = [&] { changedBefore = CountNotices(WM_CALL_CHANGED); };
  auto expectChanged = [&](int n) { EXPECT_EQ(CountNotices(WM_CALL_CHANGED) - changedBefore, n); };
  Script({
      Msg(Down('W', 0, {})),  // empty title
      Check([&] {
        std::lock_guard<std::mutex> hold(gCallState.lock);
        EXPECT_EQ(std::u16string(gCallState.roomTitle), u"Guest");
      }),
      Check(markChanged),
      Msg(Down('N', 2, Bytes("Ana\xC3\xAF"))),
      Check([&] {
        EXPECT_EQ(SlotName(2), u"Ana\u00ef");
        expectChanged(1);
      }),
      Msg(Down('N', 3, {0xC3, 0x28})),  // invalid UTF-8
      Msg(Down('N', 1, {})),            // empty
      Msg(Down('N', 0, Bytes(longName.c_str()))),
      Check([&] {
        EXPECT_EQ(SlotName(3), u"Guest");
        EXPECT_EQ(SlotName(1), u"Guest");
        EXPECT_EQ(SlotName(0), std::u16string(64, u'x'));
      }),
      Msg(Down('N', 3, {0x00})),                 // a lone NUL would read as a free slot
      Msg(Down('N', 1, {0x00, 'B', 'o', 'b'})),  // so would a name that starts with one
      Check([&] {
        EXPECT_EQ(SlotName(3), u"Guest");
        EXPECT_EQ(SlotName(1), u"Guest");
      }),
      Msg(Down('V', 2, picture)),
      Check([&] {
        EXPECT_EQ(HasVideo(2), 1);
        serial = PictureSerial(2);
        EXPECT_NE(serial, kNoPictureSerial);
        // The slot holds the decoded picture, every byte of it.
        FrameCodec* codec = CreateFrameCodec();
        ASSERT_EQ(DecodeJpeg(codec, picture.data(), static_cast<int32_t>(picture.size()), &decoded),
                  1);
        DestroyFrameCodec(codec);
        std::lock_guard<std::mutex> hold(gCallState.lock);
        ASSERT_NE(gCallState.slots[2].frame, nullptr);
        EXPECT_EQ(std::memcmp(gCallState.slots[2].frame->pixels, decoded.pixels, kVideoFrameBytes),
                  0);
        reader = gCallState.slots[2].frame;  // held on, as a painter does until it has scaled
        HoldPicture(reader);
      }),
      // Every stored picture gets a new serial, even with the same bytes:
      // a painter that kept the last one must never take it as unchanged.
      Msg(Down('V', 2, picture)),
      Check([&] {
        EXPECT_NE(PictureSerial(2), serial);
        EXPECT_NE(PictureSerial(2), kNoPictureSerial);
        serial = PictureSerial(3);
        std::lock_guard<std::mutex> hold(gCallState.lock);
        EXPECT_NE(gCallState.slots[2].frame, reader);  // a new picture, not the held one rewritten
      }),
      Msg(Down('V', 0, EncodedFrame(120, 200))),  // decoded while the painter still holds one
      Check(markChanged),
      Msg(Down('V', 3,
               std::vector<uint8_t>(testing::kGrey640x480,
                                    testing::kGrey640x480 + sizeof(testing::kGrey640x480)))),
      Msg(Down('V', 3, {0xFF, 0xD8, 0xFF})),
      Check([&] {
        EXPECT_EQ(HasVideo(3), 0);
        EXPECT_EQ(PictureSerial(3), serial);
        expectChanged(0);  // undecodable pictures are dropped silently
        // The decodes since, good and bad, went into other buffers.
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(std::memcmp(reader->pixels, decoded.pixels, kVideoFrameBytes), 0);
        ReleasePicture(reader);
      }),
      Msg(Down('C', 2)),
      Check([&] { EXPECT_EQ(HasVideo(2), 0); }),
      Msg(Down('A', 1, std::vector<uint8_t>(1280, 7))),  // starts the open, dropped
      Check([] { WaitForSpeakerThread(); }),
      Msg(Down('A', 1, std::vector<uint8_t>(1280, 7))),
      Msg(Down('A', 1, std::vector<uint8_t>(1280, 7))),
      Check(markChanged),
      Msg(Down('A', 1, std::vector<uint8_t>(1279, 7))),
      Msg(Down('Z', 1)),
      Msg(Down('W', 1, Bytes("Second"))),
      Msg(Down('H', 0)),
      Check([&] {
        EXPECT_EQ(Audio().played, 2);
        EXPECT_EQ(Audio().playbackOpenCalls, 1);
        expectChanged(3);  // short audio, unknown kind, second welcome; not "H"
        std::lock_guard<std::mutex> hold(gCallState.lock);
        EXPECT_EQ(std::u16string(gCallState.roomTitle), u"Guest");
      }),
      Check(markChanged),
      Msg(Down('L', 1)),
      Check([&] {
        WaitForSpeakerThread();
        EXPECT_EQ(SlotName(1), u"");
        EXPECT_EQ(Audio().closed, 1);  // its playback device went with it
        expectChanged(1);
      }),
      Msg(Down('N', 1, Bytes("Back"))),
      Check([&] {
        EXPECT_EQ(SlotName(1), u"Back");
        EXPECT_EQ(HasVideo(1), 0);
      }),
  });
  EXPECT_EQ(Attempt(), 101);
  EXPECT_EQ(Net().next, Net().script.size());  // every step was reached
  EXPECT_EQ(HeldPictures(), held);  // the slots' and the decoder's pictures went back, once each
  std::lock_guard<std::mutex> hold(gCallState.lock);
  for (const ParticipantSlot& slot : gCallState.slots) {
    EXPECT_EQ(slot.name[0], 0);
    EXPECT_EQ(slot.hasVideo, 0);
    EXPECT_EQ(slot.frame, nullptr);
  }
}

struct EndCase {
  const char* name;
  std::vector<FakePiece> pieces;
};

TEST_F(ClientTest, MessagesThatEndTheConnection) {
  const FakePiece welcome = Msg(Down('W', 0, Bytes("Room")));
  FakePiece text = Msg(Down('H', 0));
  text.piece = WsPiece::kOther;
  const std::vector<EndCase> cases = {
      {"name before welcome", {Msg(Down('N', 0, Bytes("Eve")))}},
      {"heartbeat before welcome", {Msg(Down('H', 0))}},
      {"slot above 3", {welcome, Msg(Down('H', 4))}},
      {"one byte", {welcome, Msg({'H'})}},
      {"text or close frame", {welcome, text}},
      {"receive error", {welcome, Piece({}, WsPiece::kMessage, true)}},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ResetFakes();
    bool reached = false;
    std::vector<FakePiece> pieces = c.pieces;
    pieces.push_back(Check([&] { reached = true; }));
    Script(pieces);
    EXPECT_EQ(Attempt(), 101);
    EXPECT_FALSE(reached);
    EXPECT_EQ(gCallState.connected.load(), 0);
  }
}

TEST_F(ClientTest, FragmentedMessageUpToTheLimit) {
  // A "V" of 65538 bytes in all (a real picture padded to 65536 data bytes)
  // is assembled and shown; one byte more ends the connection.
  std::vector<uint8_t> full = Down('V', 2, EncodedFrame(120));
  full.resize(kMaxDownMessageBytes, 0);
  auto split = [](const std::vector<uint8_t>& m, size_t first, WsPiece last) {
    FakePiece a = Piece(std::vector<uint8_t>(m.begin(), m.begin() + static_cast<long>(first)),
                        WsPiece::kFragment);
    FakePiece b = Piece(std::vector<uint8_t>(m.begin() + static_cast<long>(first), m.end()), last);
    return std::vector<FakePiece>{a, b};
  };
  {
    bool shown = false;
    std::vector<FakePiece> pieces = {Msg(Down('W', 0, Bytes("Room")))};
    for (FakePiece& p : split(full, 30000, WsPiece::kMessage)) pieces.push_back(p);
    pieces.push_back(Check([&] { shown = HasVideo(2) == 1; }));
    Script(pieces);
    EXPECT_EQ(Attempt(), 101);
    EXPECT_TRUE(shown);
  }
  {
    testing::ResetFakes();
    bool reached = false;
    std::vector<FakePiece> pieces = {Msg(Down('W', 0, Bytes("Room")))};
    for (FakePiece& p : split(full, 30000, WsPiece::kFragment)) pieces.push_back(p);
    pieces.push_back(Msg({0}));  // byte 65539
    pieces.push_back(Check([&] { reached = true; }));
    Script(pieces);
    EXPECT_EQ(Attempt(), 101);
    EXPECT_FALSE(reached);
  }
}

TEST_F(ClientTest, RefusedUpgradeReturnsItsStatus) {
  for (const int32_t status : {0, 401, 403, 409, 302}) {
    testing::ResetFakes();
    Net().openSucceeds = false;
    Net().openStatus = status;
    EXPECT_EQ(Attempt(), status);
    EXPECT_TRUE(Net().sent.empty());
    EXPECT_EQ(CountNotices(WM_CALL_CHANGED), 0);
  }
}

TEST_F(ClientTest, LeaveBeforeJoinSendsNothing) {
  gCallState.leaveRequested.store(1);
  EXPECT_EQ(Attempt(), 101);
  EXPECT_TRUE(Net().sent.empty());
  EXPECT_EQ(Net().closes, 1);
}

// A speaker that cannot be opened is retried at the slot's audio messages
// no sooner than a back-off of 1 s, doubling; one text per failure run; a
// device lost while playing starts a new run.
TEST_F(ClientTest, SpeakerRetriesBackOffAndAreAnnouncedOncePerRun) {
  struct Step {
    uint32_t now;
    bool opens;  // the sound service lets a speaker open
    bool lost;   // the open speaker reports itself lost
    int openCalls, played, texts;
  };
  const Step steps[] = {
      {0, false, false, 1, 0, 1},     // first audio: the open fails, announced
      {500, false, false, 1, 0, 1},   // within 1 s: dropped without an open
      {1000, false, false, 2, 0, 1},  // retried, the same run: no second text
      {2999, false, false, 2, 0, 1},  // the back-off is 2 s now
      {3000, true, false, 3, 0, 1},   // opens; the block itself was dropped
      {3040, true, false, 3, 1, 1},   // plays
      {3080, true, true, 3, 1, 2},    // lost: closed, a new run, announced
      {4079, true, false, 3, 1, 2},   // 1 s back-off from the loss
      {4080, true, false, 4, 1, 2},   // reopened
      {4120, true, false, 4, 2, 2},
  };
  const std::vector<uint8_t> block(kAudioFrameBytes, 5);
  SpeakerSet* set = CreateSpeakerSet();
  ASSERT_NE(set, nullptr);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now);
    Audio().playbackOpens = step.opens;
    Audio().playbackLost = step.lost;
    PlaySpeakerAudio(set, 2, block.data(), step.now);
    WaitForSpeakerThread();
    EXPECT_EQ(Audio().playbackOpenCalls, step.openCalls);
    EXPECT_EQ(Audio().played, step.played);
    EXPECT_EQ(StatusTexts(), std::vector<std::u16string>(step.texts, kTextSpeakerUnavailable));
  }
  EXPECT_EQ(Audio().closed, 1);  // the lost one
  Audio().playbackLost = false;
  ReleaseSpeakerSet(set);
  WaitForSpeakerThread();
  EXPECT_EQ(Audio().closed, 2);
}

// The speaker thread may hang in an open (a sound service that accepts and
// never answers): the network thread drops that slot's audio, plays the
// others, and neither a leave nor the end of the connection waits for it.
TEST_F(ClientTest, HungSpeakerOpenHoldsNobody) {
  const std::vector<uint8_t> block(kAudioFrameBytes, 5);
  SpeakerSet* set = CreateSpeakerSet();
  ASSERT_NE(set, nullptr);
  PlaySpeakerAudio(set, 1, block.data(), 0);
  WaitForSpeakerThread();
  testing::HoldPlaybackOpens(true);
  PlaySpeakerAudio(set, 0, block.data(), 40);  // its open hangs
  for (uint32_t t = 80; t < 400; t += 40) {
    PlaySpeakerAudio(set, 0, block.data(), t);  // dropped, no second open
    PlaySpeakerAudio(set, 1, block.data(), t);  // plays
  }
  EXPECT_EQ(Audio().played, 8);
  CloseSpeaker(set, 1);
  ReleaseSpeakerSet(set);  // returns while the open still hangs
  testing::HoldPlaybackOpens(false);
  WaitForSpeakerThread();
  EXPECT_EQ(Audio().playbackOpenCalls, 2);
  EXPECT_EQ(Audio().closed, 2);  // slot 1's and the late one of slot 0
  EXPECT_TRUE(StatusTexts().empty());
}

TEST_F(ClientTest, ProbeCountsOnlyTestSignals) {
  gCallState.probeMode = 1;
  std::vector<uint8_t> good(1280, '%');
  std::vector<uint8_t> middle = good;
  middle[640] = 0;
  std::vector<uint8_t> lastWrong = good;
  lastWrong[1279] = '$';
  // Find frames whose decoded red at (100, 100) is exactly each bound.
  std::vector<std::vector<uint8_t>> byRed(256);
  auto allFound = [&] {
    return !byRed[165].empty() && !byRed[166].empty() && !byRed[194].empty() && !byRed[195].empty();
  };
  for (int blue = 0; blue <= 250 && !allFound(); blue += 10) {
    for (int red = 150; red <= 210; ++red) {
      std::vector<uint8_t> jpeg =
          EncodedFrame(static_cast<uint8_t>(red), static_cast<uint8_t>(blue));
      const int decoded = DecodedRed(jpeg);
      if (decoded >= 0 && byRed[decoded].empty()) byRed[decoded] = jpeg;
    }
  }
  for (const int red : {165, 166, 194, 195}) ASSERT_FALSE(byRed[red].empty()) << red;
  Script({Msg(Down('W', 0, Bytes("Room"))), Msg(Down('A', 1, good)), Msg(Down('A', 1, middle)),
          Msg(Down('A', 1, lastWrong)), Msg(Down('V', 1, byRed[165])),
          Msg(Down('V', 1, byRed[166])), Msg(Down('V', 1, byRed[194])),
          Msg(Down('V', 1, byRed[195])), Check([] { EXPECT_EQ(HasVideo(1), 1); })});
  EXPECT_EQ(Attempt(), 101);
  EXPECT_EQ(gCallState.probeAudioCount.load(), 2);
  EXPECT_EQ(gCallState.probeVideoCount.load(), 2);
  EXPECT_EQ(Audio().played, 0);  // the probe never plays
}

// --- Sender passes -------------------------------------------------------------

class SenderTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    link.socket = nullptr;
    link.stopping.store(0);
    link.lastReceiveTick.store(kStart);
    sender = UplinkSender{};
    sender.link = &link;
    sender.buffer = buffer.data();
    sender.startTick = kStart;
    sender.lastHeartbeatTick = kStart;
    sender.lastProbeAudioTick = 0;
  }
  void Publish(size_t bytes) {
    std::lock_guard<std::mutex> hold(gCallState.lock);
    std::memset(gCallState.pendingJpeg, 0xAB, bytes);
    gCallState.pendingJpeg[0] = 0xFF;
    gCallState.pendingJpeg[1] = 0xD8;
    gCallState.pendingJpegLength = static_cast<int32_t>(bytes);
  }
  std::string Kinds() {
    std::string kinds;
    for (const std::vector<uint8_t>& m : Net().sent) kinds += static_cast<char>(m[0]);
    Net().sent.clear();
    return kinds;
  }
  static constexpr uint32_t kStart = 0xFFFFFF00u;  // the tick wraps during the tests
  SessionLink link;
  UplinkSender sender{};
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kMaxJpegBytes + 1);
};

TEST_F(SenderTest, CameraOffNoticeOncePerPictureRun) {
  uint32_t t = kStart;
  gCallState.cameraOn.store(1);
  EXPECT_EQ(UplinkSenderPass(&sender, t += 6), 1);
  EXPECT_EQ(Kinds(), "");  // nothing published yet
  Publish(kMaxJpegBytes);
  EXPECT_EQ(UplinkSenderPass(&sender, t += 6), 1);
  ASSERT_EQ(Net().sent.size(), 1u);
  EXPECT_EQ(Net().sent[0].size(), static_cast<size_t>(kMaxJpegBytes) + 1);
  EXPECT_EQ(Kinds(), "V");
  EXPECT_EQ(gCallState.pendingJpegLength, 0);
  EXPECT_EQ(UplinkSenderPass(&sender, t += 6), 1);
  EXPECT_EQ(Kinds(), "");  // the same picture never goes twice
  gCallState.cameraOn.store(0);
  EXPECT_EQ(UplinkSenderPass(&sender, t += 6), 1);
  EXPECT_EQ(Kinds(), "C");
  EXPECT_EQ(UplinkSenderPass(&sender, t += 6), 1);
  EXPECT_EQ(Kinds(), "");  // off again without a picture: no second "C"
  gCallState.cameraOn.store(1);
  EXPECT_EQ(UplinkSenderPass(&sender, t += 6), 1);
  gCallState.cameraOn.store(0);
  EXPECT_EQ(UplinkSenderPass(&sender, t += 6), 1);
  EXPECT_EQ(Kinds(), "");  // on and off with no picture sent
}

TEST_F(SenderTest, PictureTakenButCameraSwitchedOffIsNotSent) {
  // Camera off between the pass's first look and the send: the picture is
  // taken from the slot but does not go out.
  Publish(100);
  gCallState.cameraOn.store(0);
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 6), 1);
  EXPECT_EQ(Kinds(), "");
}

TEST_F(SenderTest, HeartbeatAndSilenceLimit) {
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 4999), 1);
  EXPECT_EQ(Kinds(), "");
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 5000), 1);
  EXPECT_EQ(Kinds(), "H");
  EXPECT_EQ(Net().sent.size(), 0u);
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 9999), 1);
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 10001), 1);
  EXPECT_EQ(Kinds(), "H");
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 17000), 1);
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 17001), 0);
  // The network thread stamped a tick a moment after the pass read its own.
  link.lastReceiveTick.store(kStart + 20000);
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 19999), 1);
}

TEST_F(SenderTest, FailedSendEndsThePass) {
  Net().sendFailsAfter = 0;
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 5000), 0);
}

TEST_F(SenderTest, ProbeAudioRhythmAndDuration) {
  gCallState.probeMode = 1;
  // The last probe audio tick starts at 0, so the first test block goes at
  // once whatever the tick: also past 2^31 ms and just before the wrap.
  for (const uint32_t t0 : {123456u, 0x80000100u, kStart}) {
    SCOPED_TRACE(t0);
    Net().sent.clear();
    sender.lastProbeAudioTick = 0;
    sender.startTick = sender.lastHeartbeatTick = t0;
    link.lastReceiveTick.store(t0);
    EXPECT_EQ(UplinkSenderPass(&sender, t0), 1);
    ASSERT_EQ(Net().sent.size(), 1u);
    std::vector<uint8_t> expected(1281, '%');
    expected[0] = 'A';
    EXPECT_EQ(Net().sent[0], expected);
    Net().sent.clear();
    EXPECT_EQ(UplinkSenderPass(&sender, t0 + 39), 1);
    EXPECT_EQ(Kinds(), "");
    EXPECT_EQ(UplinkSenderPass(&sender, t0 + 40), 1);
    EXPECT_EQ(Kinds(), "A");
    EXPECT_EQ(UplinkSenderPass(&sender, t0 + 2999), 1);
    EXPECT_EQ(UplinkSenderPass(&sender, t0 + 3000), 0);
  }
  EXPECT_EQ(Audio().captureOpenCalls, 0);  // never the microphone
}

TEST_F(SenderTest, MicrophoneThatCannotOpen) {
  Audio().captureOpens = false;
  gCallState.microphoneOn.store(1);
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 6), 1);
  EXPECT_EQ(gCallState.microphoneOn.load(), 0);
  EXPECT_EQ(StatusTexts(), std::vector<std::u16string>{kMicrophoneUnavailableText});
  EXPECT_EQ(Notices().back().message, WM_CALL_CHANGED);
  EXPECT_EQ(Kinds(), "");
  EXPECT_EQ(UplinkSenderPauseMs(&sender), 40u);
}

TEST_F(SenderTest, MicrophoneLostMidCallIsTurnedOff) {
  Audio().captured = 1;
  gCallState.microphoneOn.store(1);
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 6), 1);
  EXPECT_EQ(Kinds(), "A");
  Audio().captured = 1;
  Audio().captureLost = true;  // the sound service went away
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 12), 1);
  EXPECT_EQ(Kinds(), "");  // nothing more
  EXPECT_EQ(gCallState.microphoneOn.load(), 0);
  EXPECT_EQ(Audio().closed, 1);
  EXPECT_EQ(StatusTexts(), std::vector<std::u16string>{kMicrophoneUnavailableText});
  EXPECT_EQ(Notices().back().message, WM_CALL_CHANGED);
}

TEST_F(SenderTest, MicrophoneFramesGoOutWhileOn) {
  Audio().captured = 2;
  gCallState.microphoneOn.store(1);
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 6), 1);
  ASSERT_EQ(Net().sent.size(), 1u);
  EXPECT_EQ(Net().sent[0].size(), 1281u);
  EXPECT_EQ(Kinds(), "A");
  gCallState.microphoneOn.store(0);
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 12), 1);
  EXPECT_EQ(Kinds(), "");
  EXPECT_EQ(Audio().closed, 1);  // the capture device closes with the switch
}

// Teaches the process's microphone stage an echo 80 ms after the far end:
// remote blocks of noise whose loudness changes every 64 ms, and the same
// blocks two blocks later in the microphone. Returns the delay it found.
uint32_t TeachSharedStageAnEcho() {
  MicProcessor* stage = SharedMicProcessor();
  if (stage == nullptr) return 0;
  constexpr int kBlocks = 100;             // 4 s
  constexpr uint32_t kTick = 0xFFFFF000u;  // the tick wraps on the way
  std::vector<std::vector<uint8_t>> far(kBlocks, std::vector<uint8_t>(kAudioFrameBytes));
  uint32_t seed = 12345, level = 0;
  for (int b = 0; b < kBlocks; ++b) {
    for (int i = 0; i < kAudioFrameBytes / 2; ++i) {
      if ((b * kAudioFrameBytes / 2 + i) % 1024 == 0) level = (seed >> 8) % 8000;
      seed = seed * 1664525u + 1013904223u;
      const auto v = static_cast<int16_t>(static_cast<int32_t>((seed >> 16) % 2001) - 1000) *
                     static_cast<int32_t>(level) / 1000;
      far[b][2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
      far[b][2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    }
  }
  for (int b = 0; b < kBlocks; ++b) {
    const uint32_t start = kTick + 40u * static_cast<uint32_t>(b);
    AddFarEndFrame(stage, far[b].data(), start);
    std::vector<uint8_t> mic = b >= 2 ? far[b - 2] : std::vector<uint8_t>(kAudioFrameBytes);
    ProcessMicFrame(stage, mic.data(), start + 40);
  }
  return MicProcessorEchoDelayMs(stage);
}

// With the microphone off nothing is captured or processed: the stage keeps
// what it learnt. Switching it on opens the microphone, starts the stage
// afresh (no delay known) and sends the block processed.
TEST_F(SenderTest, MicrophoneSwitchedOnStartsTheCancellerAfresh) {
  const uint32_t learnt = TeachSharedStageAnEcho();
  ASSERT_NE(SharedMicProcessor(), nullptr);
  EXPECT_NEAR(static_cast<double>(learnt), 80.0, 16.0);
  Audio().captured = 1;
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 6), 1);
  EXPECT_EQ(Audio().captureOpenCalls, 0);
  EXPECT_EQ(Kinds(), "");
  EXPECT_EQ(MicProcessorEchoDelayMs(SharedMicProcessor()), learnt);
  gCallState.microphoneOn.store(1);
  EXPECT_EQ(UplinkSenderPass(&sender, kStart + 12), 1);
  EXPECT_EQ(Audio().captureOpenCalls, 1);
  EXPECT_EQ(MicProcessorEchoDelayMs(SharedMicProcessor()), 0u);
  ASSERT_EQ(Net().sent.size(), 1u);
  const std::vector<uint8_t> captured(kAudioFrameBytes, 0x11);  // what the fake records
  EXPECT_NE(std::vector<uint8_t>(Net().sent[0].begin() + 1, Net().sent[0].end()), captured)
      << "the block went out unprocessed";
}

TEST_F(SenderTest, PauseFollowsTheBlockRhythm) {
  // After a pass that sent a block the pauses skip ahead to one poll before
  // the next block is due, also after a pass in between (a picture woke the
  // sender); then it polls soon, and more slowly once the block is well
  // overdue or before the first block. Without audio (microphone off,
  // pictures only or nothing) the pause is the idle one: a published
  // picture wakes the sender instead.
  struct PauseCase {
    const char* name;
    int32_t probe, microphone, camera, captured;
    uint32_t pauseAfter;
  };
  const PauseCase cases[] = {
      {"microphone, block sent", 0, 1, 0, 1, 37},
      {"microphone, no block yet", 0, 1, 0, 0, 6},
      {"microphone and camera, block sent", 0, 1, 1, 1, 37},
      {"camera only", 0, 0, 1, 0, 40},
      {"nothing on", 0, 0, 0, 0, 40},
      {"probe, test block sent", 1, 0, 1, 0, 37},
  };
  constexpr uint32_t kSent = kStart + 6;  // the first pass; the tick wraps on the way
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    gCallState.probeMode = c.probe;
    gCallState.microphoneOn.store(c.microphone);
    gCallState.cameraOn.store(c.camera);
    Audio().captured = c.captured;
    EXPECT_EQ(UplinkSenderPass(&sender, kSent), 1);
    EXPECT_EQ(UplinkSenderPauseMs(&sender), c.pauseAfter);
    if (c.pauseAfter != 37u) continue;
    EXPECT_EQ(Kinds(), "A");
    // Woken 20 ms later (a picture where the camera is on): the pause
    // still ends one poll before the next block.
    if (c.camera != 0) Publish(100);
    EXPECT_EQ(UplinkSenderPass(&sender, kSent + 20), 1);
    EXPECT_EQ(Kinds(), c.camera != 0 ? "V" : "");
    EXPECT_EQ(UplinkSenderPauseMs(&sender), 17u);
    if (c.probe != 0) continue;  // the probe's next block is due 40 ms after the last
    // No block yet: prompt polls until the block is 12 ms overdue, then slower ones.
    uint32_t t = kSent + 37;
    const uint32_t pauses[] = {3, 3, 3, 3, 6, 6};
    for (const uint32_t pause : pauses) {
      EXPECT_EQ(UplinkSenderPass(&sender, t), 1);
      EXPECT_EQ(Kinds(), "");
      EXPECT_EQ(UplinkSenderPauseMs(&sender), pause);
      t += pause;
    }
  }
}

TEST(UplinkWake, AWakeEndsTheNextPauseOnce) {
  using Clock = std::chrono::steady_clock;
  constexpr uint32_t kLongMs = 60000;
  WaitForUplinkWork(0);  // no wake left over from another test
  // Woken before the wait (a picture published during a pass): the pause
  // ends at once. From another thread during the wait: the same.
  WakeUplinkSender();
  Clock::time_point start = Clock::now();
  WaitForUplinkWork(kLongMs);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kLongMs / 2));
  std::thread waker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WakeUplinkSender();
  });
  start = Clock::now();
  WaitForUplinkWork(kLongMs);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kLongMs / 2));
  waker.join();
  // The wake was used up: the next pause lasts its length.
  start = Clock::now();
  WaitForUplinkWork(30);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
}

TEST_F(SenderTest, ThreadClosesOnlyWhenItStopsFirst) {
  gCallState.leaveRequested.store(1);
  EXPECT_EQ(RunUplinkSender(&link), 0);
  EXPECT_EQ(Net().shutdowns, 1);
  EXPECT_EQ(link.stopping.load(), 1);
  testing::ResetFakes();
  link.stopping.store(1);  // the network thread gave up first
  EXPECT_EQ(RunUplinkSender(&link), 0);
  EXPECT_EQ(Net().shutdowns, 0);
}

// --- Start-up checks ---------------------------------------------------------

TEST(ProbeSetupTest, SessionKeyFromEnvironment) {
  struct KeyCase {
    const char* value;
    int ok;
  };
  const KeyCase cases[] = {
      {"0123456789abcdef0123456789abcdef", 1},
      {"0123456789abcdef0123456789abcdeF", 0},
      {"0123456789abcdef0123456789abcdef0", 0},
      {"0123456789abcdef0123456789abcde", 0},
      {"0123456789abcdef 123456789abcdef", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const KeyCase& c : cases) {
    char16_t key[33];
    std::memset(key, 0x55, sizeof(key));
    EXPECT_EQ(LoadSessionKey(c.value, key), c.ok) << (c.value ? c.value : "(unset)");
    if (c.ok != 0) {
      EXPECT_EQ(std::u16string(key), u"0123456789abcdef0123456789abcdef");
    } else {
      EXPECT_EQ(key[0], 0);
    }
  }
}

TEST(ProbeSetupTest, PortArgumentLikeAtoi) {
  struct PortCase {
    const char* text;
    int32_t port;
  };
  const PortCase cases[] = {
      {"8080", 8080}, {"  9000x", 9000},          {"abc", 0}, {"", 0}, {"-5", -5},
      {"+7", 7},      {"99999999999", INT32_MAX}, {"0", 0}};
  for (const PortCase& c : cases) EXPECT_EQ(ParsePortArgument(c.text), c.port) << c.text;
}

}  // namespace
}  // namespace orvalen
