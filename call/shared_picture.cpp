// The picture pool: a list of released buffers under a lock of its own.
// Under the address sanitizer a buffer's pixels are poisoned while it is in
// the pool, so a reader that kept reading after its release is caught.
#include "call/shared_picture.h"

#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace orvalen {
namespace {

struct PicturePool {
  std::mutex lock;
  SharedPicture* free = nullptr;  // under lock; linked by nextFree
  int32_t freeCount = 0;          // under lock
  int32_t made = 0;               // under lock; buffers that exist, held or free
};
// Allocated once, never freed: a thread that releases a picture at process
// exit still finds the pool after static destruction.
PicturePool* const gPool = new PicturePool;

void MarkInPool(SharedPicture* p, bool inPool) {
#if defined(__SANITIZE_ADDRESS__)
  if (inPool) {
    ASAN_POISON_MEMORY_REGION(p->pixels, sizeof(p->pixels));
  } else {
    ASAN_UNPOISON_MEMORY_REGION(p->pixels, sizeof(p->pixels));
  }
#else
  (void)p;
  (void)inPool;
#endif
}

}  // namespace

SharedPicture* TakePicture() {
  SharedPicture* p = nullptr;
  {
    std::lock_guard<std::mutex> hold(gPool->lock);
    p = gPool->free;
    if (p != nullptr) {
      gPool->free = p->nextFree;
      --gPool->freeCount;
    }
  }
  if (p == nullptr) {
    p = new (std::nothrow) SharedPicture;
    if (p == nullptr) return nullptr;
    std::lock_guard<std::mutex> hold(gPool->lock);
    ++gPool->made;
  }
  MarkInPool(p, false);
  p->nextFree = nullptr;
  p->refs.store(1, std::memory_order_relaxed);
  return p;
}

void HoldPicture(const SharedPicture* picture) {
  picture->refs.fetch_add(1, std::memory_order_relaxed);
}

void ReleasePicture(const SharedPicture* picture) {
  if (picture == nullptr) return;
  // acq_rel: every holder's reads of the pixels happen before the buffer
  // is written again by its next taker.
  const int32_t before = picture->refs.fetch_sub(1, std::memory_order_acq_rel);
  if (before > 1) return;
  if (before < 1) std::abort();
  // The last reference: nobody else can reach the buffer any more.
  auto* p = const_cast<SharedPicture*>(picture);
  MarkInPool(p, true);
  {
    std::lock_guard<std::mutex> hold(gPool->lock);
    if (gPool->freeCount < kKeptFreePictures) {
      p->nextFree = gPool->free;
      gPool->free = p;
      ++gPool->freeCount;
      return;
    }
    --gPool->made;
  }
  MarkInPool(p, false);
  delete p;
}

PicturePoolCounts CountPicturePool() {
  std::lock_guard<std::mutex> hold(gPool->lock);
  return {gPool->made, gPool->freeCount};
}

}  // namespace orvalen
