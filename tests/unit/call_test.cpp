// The pictures the call threads hand to the painters by reference: who
// holds a buffer, when it goes back to the pool, and that a buffer someone
// still reads is never given to a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "call/call_state.h"
#include "call/shared_picture.h"

namespace orvalen {
namespace {

int32_t Held() {
  const PicturePoolCounts n = CountPicturePool();
  return n.made - n.free;
}

// Each holder's reference given up in a different order, with pictures
// taken in between: the buffer is back in the pool after the last one, not
// before, and only once.
TEST(SharedPicture, GoesBackOnceAfterItsLastHolder) {
  struct Case {
    const char* name;
    int holders;                   // references: the taker's, then holders - 1 more
    std::vector<int> takesBefore;  // pictures taken (and kept) before each release
  };
  const Case cases[] = {
      {"the taker alone", 1, {0}},
      {"a slot and a painter", 2, {0, 1}},
      {"a slot, two painters, writers taking meanwhile", 3, {2, 0, 3}},
      {"five holders", 5, {1, 1, 0, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t held = Held();
    SharedPicture* p = TakePicture();
    ASSERT_NE(p, nullptr);
    std::memset(p->pixels, 0x5A, kVideoFrameBytes);
    for (int i = 1; i < c.holders; ++i) HoldPicture(p);
    std::vector<SharedPicture*> others;
    for (int i = 0; i < c.holders; ++i) {
      for (int k = 0; k < c.takesBefore[static_cast<size_t>(i)]; ++k) {
        SharedPicture* o = TakePicture();
        ASSERT_NE(o, nullptr);
        EXPECT_NE(o, p) << "handed out while held";
        std::memset(o->pixels, 0x00, kVideoFrameBytes);
        others.push_back(o);
      }
      EXPECT_EQ(p->pixels[0], 0x5A);
      EXPECT_EQ(p->pixels[kVideoFrameBytes - 1], 0x5A);
      EXPECT_EQ(Held(), held + 1 + static_cast<int32_t>(others.size()));
      ReleasePicture(p);
    }
    EXPECT_EQ(Held(), held + static_cast<int32_t>(others.size()));
    for (SharedPicture* o : others) ReleasePicture(o);
    EXPECT_EQ(Held(), held);
  }
}

#ifndef _WIN32
TEST(SharedPictureDeathTest, AReleaseTooManyEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SharedPicture* p = TakePicture();
        ReleasePicture(p);
        ReleasePicture(p);
      },
      "");
}
#endif

// With nothing free the pool makes new buffers; a released one is used
// again instead of a new allocation; of many released at once it keeps
// only kKeptFreePictures.
TEST(SharedPicture, AnEmptyPoolMakesBuffersAndKeepsOnlySome) {
  std::vector<SharedPicture*> drained;
  while (CountPicturePool().free > 0) drained.push_back(TakePicture());
  const PicturePoolCounts empty = CountPicturePool();
  constexpr int kMany = kKeptFreePictures + 3;
  std::vector<SharedPicture*> many;
  for (int i = 0; i < kMany; ++i) {
    SharedPicture* p = TakePicture();
    ASSERT_NE(p, nullptr);
    for (const SharedPicture* q : many) EXPECT_NE(p, q);
    many.push_back(p);
    EXPECT_EQ(CountPicturePool().made, empty.made + i + 1);
  }
  for (SharedPicture* p : many) ReleasePicture(p);
  for (SharedPicture* p : drained) ReleasePicture(p);
  EXPECT_EQ(CountPicturePool().free, kKeptFreePictures);
  const int32_t made = CountPicturePool().made;
  for (int round = 0; round < 3; ++round) {  // a writer's steady state: no new buffer
    SharedPicture* p = TakePicture();
    ASSERT_NE(p, nullptr);
    ReleasePicture(p);
  }
  EXPECT_EQ(CountPicturePool().made, made);
}

// The call threads' pattern on a slot of their own: a writer stores new
// pictures under the lock and lets the old one go after it; a reader takes
// a reference under the lock and reads the pixels after letting go. Every
// picture the reader sees must hold what its writer put in, whatever was
// stored or reused meanwhile.
TEST(SharedPicture, AReaderSeesItsPictureWhileTheWriterGoesOn) {
  constexpr int kPictures = 3000;
  constexpr size_t kStep = 4099;  // bytes between checked ones: a prime, every row is met
  std::mutex lock;
  ParticipantSlot slot{};
  std::atomic<bool> done{false};
  const int32_t held = Held();
  std::thread writer([&] {
    for (int n = 1; n <= kPictures; ++n) {
      SharedPicture* p = TakePicture();
      if (p == nullptr) {
        ADD_FAILURE() << "no picture";
        break;
      }
      std::memset(p->pixels, n & 0xFF, kVideoFrameBytes);
      const SharedPicture* old = nullptr;
      {
        std::lock_guard<std::mutex> hold(lock);
        old = StoreSlotPicture(slot, p);
      }
      ReleasePicture(old);
    }
    done.store(true);
  });
  int seen = 0;
  int wrong = 0;
  while (!done.load() || seen == 0) {
    const SharedPicture* p = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock);
      p = slot.frame;
      if (p != nullptr) HoldPicture(p);
    }
    if (p == nullptr) continue;
    const uint8_t level = p->pixels[0];
    for (size_t i = 0; i < kVideoFrameBytes; i += kStep) wrong += p->pixels[i] != level;
    wrong += p->pixels[kVideoFrameBytes - 1] != level;
    ReleasePicture(p);
    ++seen;
  }
  writer.join();
  EXPECT_EQ(wrong, 0) << "of " << seen << " pictures read";
  ReleasePicture(slot.frame);
  EXPECT_EQ(Held(), held);
}

}  // namespace
}  // namespace orvalen
