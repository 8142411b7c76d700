// A writer-preferring reader-writer lock for one configuration document.
//
// Readers share it; a writer has it alone; once a writer waits, new readers
// wait behind it. Not re-entrant. Built of five binary semaphores and two
// counters, the way the agent's other components lock their documents.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace cvca::config {

// A semaphore of count 0 or 1, initially 1, that any thread may give back.
class BinarySemaphore {
 public:
  void Take();
  void Give();

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  bool free_ = true;
};

class ReadWriteLock {
 public:
  void AcquireRead();
  void ReleaseRead();
  void AcquireWrite();
  void ReleaseWrite();
  // Writers that hold the lock or wait for it: a test knows from it that a
  // writer has queued and new readers now wait behind it.
  std::int32_t WritersForTesting();

 private:
  BinarySemaphore entryQueue_;
  BinarySemaphore readerGate_;
  BinarySemaphore readerCountGuard_;
  BinarySemaphore writerCountGuard_;
  BinarySemaphore resource_;
  std::int32_t readers_ = 0;
  std::int32_t writers_ = 0;
};

// Holds a lock for a scope: taken by Acquire when made, given back by Release.
template <void (ReadWriteLock::*Acquire)(), void (ReadWriteLock::*Release)()>
class LockGuard {
 public:
  explicit LockGuard(ReadWriteLock& lock) : lock_(lock) { (lock_.*Acquire)(); }
  ~LockGuard() { (lock_.*Release)(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  ReadWriteLock& lock_;
};

using ReadGuard = LockGuard<&ReadWriteLock::AcquireRead, &ReadWriteLock::ReleaseRead>;
using WriteGuard = LockGuard<&ReadWriteLock::AcquireWrite, &ReadWriteLock::ReleaseWrite>;

}  // namespace cvca::config
