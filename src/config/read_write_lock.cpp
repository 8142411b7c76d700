/*
 * Builds the writer-preferring lock from five binary semaphores. entryQueue_ lets one arrival at a
 * time register, readerGate_ is closed while any writer holds or waits, the two count guards
 * protect readers_ and writers_, and resource_ is held either by the readers as a group or by one
 * writer.
 */
#include "config/read_write_lock.h"

namespace cvca::config {

void BinarySemaphore::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  available_.wait(lock, [this] { return free_; });
  free_ = false;
}

void BinarySemaphore::Give() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    free_ = true;
  }
  available_.notify_one();
}

void ReadWriteLock::AcquireRead() {
  entryQueue_.Take();
  readerGate_.Take();
  readerCountGuard_.Take();
  // The first reader takes resource_ for the whole group and the last one gives it back, possibly
  // on a different thread.
  if (readers_++ == 0) resource_.Take();
  readerCountGuard_.Give();
  readerGate_.Give();
  entryQueue_.Give();
}

void ReadWriteLock::ReleaseRead() {
  readerCountGuard_.Take();
  if (--readers_ == 0) resource_.Give();
  readerCountGuard_.Give();
}

void ReadWriteLock::AcquireWrite() {
  entryQueue_.Take();
  writerCountGuard_.Take();
  // The first writer closes readerGate_, so readers that arrive later block here until the last
  // writer leaves.
  if (writers_++ == 0) readerGate_.Take();
  writerCountGuard_.Give();
  entryQueue_.Give();
  // resource_ is taken after entryQueue_ is given back, so further writers can register while this
  // one waits for readers to drain.
  resource_.Take();
}

void ReadWriteLock::ReleaseWrite() {
  resource_.Give();
  writerCountGuard_.Take();
  if (--writers_ == 0) readerGate_.Give();
  writerCountGuard_.Give();
}

std::int32_t ReadWriteLock::WritersForTesting() {
  writerCountGuard_.Take();
  const std::int32_t writers = writers_;
  writerCountGuard_.Give();
  return writers;
}

}  // namespace cvca::config
