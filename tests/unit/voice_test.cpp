// The microphone stage on its own: remote speech played through a simulated
// room into the microphone, with and without near-end speech and noise,
// block by block on the tick timeline (which wraps during every run).
#include <gtest/gtest.h>

#include "tests/unit/voice_signals.h"

namespace orvalen {
namespace {

using namespace voice;

// Each test gets its own processor and both recordings at full scale: far_ is what the loudspeaker
// plays, near_ the local talker. Tests that run several cases restart the processor between them
// instead of reopening it.
class MicProcessingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    far_ = LoadSpeech("far.raw");
    near_ = LoadSpeech("near.raw");
    // LoadSpeech returns an empty signal when the file can't be opened, so a missing fixture first
    // shows here. The minimum lengths also matter to the windows below: with more than 10 s of far
    // end, a talker entering at 6 s meets at least 4 s of double talk.
    ASSERT_GT(far_.size(), At(10.0)) << "speech fixture missing: " << ORVALEN_VOICE_FIXTURE;
    ASSERT_GT(near_.size(), At(6.0));
    processor_ = OpenMicProcessor();
    ASSERT_NE(processor_, nullptr);
  }
  void TearDown() override { CloseMicProcessor(processor_); }

  Signal far_, near_;
  MicProcessor* processor_ = nullptr;
};

struct EchoCase {
  EchoPath path;
  const char* room;
};

TEST_F(MicProcessingTest, RemoteSpeechEchoIsCancelledWithinTwoSeconds) {
  const EchoCase cases[] = {
      {{40, 0.5f, 20}, "desk, near speaker"},
      {{120, 0.3f, 40}, "laptop in a room"},
      {{200, 0.7f, 30}, "loud speaker, long device path"},
  };
  const double farEnd = static_cast<double>(far_.size()) / kRate;
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.room);
    // Without the restart a later room would begin with what the stage learned in the one before,
    // and the two seconds allowed for adapting would not be tested.
    ASSERT_EQ(RestartMicProcessor(processor_), 1);
    const Signal far = Place(far_, 0.0, farEnd, 1.0f);
    const Signal mic = Sum(Through(far, c.path), WhiteNoise(farEnd, 3.0f, 1));
    const Signal out = Process(processor_, far, mic);
    // The first two seconds are left out as adaptation time. 25 dB means the output keeps at most
    // about 1/316 of the microphone's energy.
    EXPECT_GE(ReductionDb(mic, out, At(2.0), At(farEnd - 0.5)), 25.0);
    const uint32_t found = MicProcessorEchoDelayMs(processor_);
    // Zero means that no delay is reported, which is accepted as long as the echo is reduced. A
    // reported delay must lie within 16 ms of the simulated one, so 24 to 56 for the 40 ms path.
    if (found != 0) {
      EXPECT_NEAR(static_cast<double>(found), c.path.delayMs, 16.0);
    }
  }
}

// A block now and then never reaches the stage (the sender woke late and
// the device kept only the newer of two): the echo stays cancelled in the
// blocks around it.
TEST_F(MicProcessingTest, MissedBlocksDoNotUndoTheCancellation) {
  const double farEnd = static_cast<double>(far_.size()) / kRate;
  const Signal far = Place(far_, 0.0, farEnd, 1.0f);
  Signal mic = Sum(Through(far, {120, 0.4f, 30}), WhiteNoise(farEnd, 3.0f, 6));
  constexpr size_t kMissed = 13;  // about two a second
  const Signal out = Process(processor_, far, mic, kMissed);
  // Process leaves the output silent for blocks 12, 25, 38 and so on. The same blocks are zeroed
  // in the input after the run, since otherwise their silence would count as cancellation and
  // raise the measured reduction.
  for (size_t n = 0; n + kBlock <= mic.size(); n += kBlock) {
    if (n / kBlock % kMissed == kMissed - 1)
      std::fill(mic.begin() + n, mic.begin() + n + kBlock, 0);
  }
  EXPECT_GE(ReductionDb(mic, out, At(2.0), At(farEnd - 0.5)), 25.0);
}

TEST_F(MicProcessingTest, NearEndSpeechSurvivesDoubleTalk) {
  const double seconds = 15.0;
  const Signal far = Place(far_, 0.0, seconds, 1.0f);
  // The talker enters after six seconds of far end alone, so the echo path can be learned before
  // double talk begins.
  const Signal talker = Place(near_, 6.0, seconds, 0.5f);
  const Signal mic = Sum(Sum(Through(far, {120, 0.4f, 30}), talker), WhiteNoise(seconds, 3.0f, 2));
  const Signal out = Process(processor_, far, mic);
  // Splits the talker's time into double talk and near end alone. The second check needs active
  // speech between this point and 15 s, because SpeechGainDb returns -100 for a range without any.
  const size_t farStop = std::min(far_.size(), At(seconds));
  size_t lag = 0;
  // -3 dB keeps about 71% of the talker's amplitude.
  EXPECT_GE(SpeechGainDb(out, talker, At(6.0), farStop, &lag), -3.0)
      << "near end lost in double talk";
  EXPECT_LE(lag, kBlock) << "the stage delays the microphone by more than one block";
  EXPECT_GE(SpeechGainDb(out, talker, farStop, At(seconds)), -3.0)
      << "near end lost after the far end stopped";
}

TEST_F(MicProcessingTest, SteadyNoiseIsReducedWhileSpeechPasses) {
  const double seconds = 14.0;
  struct NoiseCase {
    Signal noise;
    const char* kind;
  };
  const NoiseCase cases[] = {
      {WhiteNoise(seconds, 300.0f, 3), "white"},
      {FanNoise(seconds, 300.0f, 4), "fan"},
  };
  const Signal silentFar(At(seconds), 0.0f);
  const Signal talker = Place(near_, 4.0, seconds, 0.5f);
  // The noise window after the talker starts 0.3 s past this point and must end by 14 s, so near_
  // has to stay shorter than 9.7 s.
  const size_t talkEnd = At(4.0) + near_.size();
  for (const NoiseCase& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(RestartMicProcessor(processor_), 1);
    const Signal mic = Sum(talker, c.noise);
    const Signal out = Process(processor_, silentFar, mic);
    // The talker is silent in this window, so the noise alone is the whole microphone input. 12 dB
    // leaves about 1/16 of its energy.
    EXPECT_GE(ReductionDb(c.noise, out, At(2.0), At(4.0)), 12.0) << "noise before the talker";
    EXPECT_GE(ReductionDb(c.noise, out, talkEnd + At(0.3), At(seconds)), 12.0)
        << "noise after the talker";
    EXPECT_GE(SpeechGainDb(out, talker, At(4.0), talkEnd), -3.0) << "speech held back";
  }
}

TEST_F(MicProcessingTest, SilenceStaysSilence) {
  const double seconds = 6.0;
  const struct {
    Signal far;
    const char* what;
  } cases[] = {
      {Signal(At(seconds), 0.0f), "nobody talks"},
      {Place(far_, 0.0, seconds, 1.0f), "remote speech on headphones"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(RestartMicProcessor(processor_), 1);
    const Signal out = Process(processor_, c.far, Signal(At(seconds), 0.0f));
    float loudest = 0;
    for (float v : out) loudest = std::fmax(loudest, std::fabs(v));
    // Output samples are whole 16-bit values, so this allows -1, 0 and 1.
    EXPECT_LE(loudest, 1.0f);
  }
}

TEST_F(MicProcessingTest, RestartForgetsTheOldRoom) {
  const double farEnd = static_cast<double>(far_.size()) / kRate;
  const Signal far = Place(far_, 0.0, farEnd, 1.0f);
  const Signal first = Through(far, {200, 0.6f, 30});
  Process(processor_, far, first);
  // A delay must have been found first, or the zero after the restart would prove nothing.
  ASSERT_NE(MicProcessorEchoDelayMs(processor_), 0u);
  ASSERT_EQ(RestartMicProcessor(processor_), 1);
  EXPECT_EQ(MicProcessorEchoDelayMs(processor_), 0u);
  // The new path is 140 ms shorter than the old one, and the stage gets the same two seconds to
  // adapt as a fresh one.
  const Signal second = Sum(Through(far, {60, 0.5f, 20}), WhiteNoise(farEnd, 3.0f, 5));
  const Signal out = Process(processor_, far, second);
  EXPECT_GE(ReductionDb(second, out, At(2.0), At(farEnd - 0.5)), 25.0);
}

}  // namespace
}  // namespace orvalen
