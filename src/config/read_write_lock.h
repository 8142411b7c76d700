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

 private:
  BinarySemaphore entryQueue_;
  BinarySemaphore readerGate_;
  BinarySemaphore readerCountGuard_;
  BinarySemaphore writerCountGuard_;
  BinarySemaphore resource_;
  std::int32_t readers_ = 0;
  std::int32_t writers_ = 0;
};

class ReadGuard {
 public:
  explicit ReadGuard(ReadWriteLock& lock) : lock_(lock) { lock_.AcquireRead(); }
  ~ReadGuard() { lock_.ReleaseRead(); }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

 private:
  ReadWriteLock& lock_;
};

class WriteGuard {
 public:
  explicit WriteGuard(ReadWriteLock& lock) : lock_(lock) { lock_.AcquireWrite(); }
  ~WriteGuard() { lock_.ReleaseWrite(); }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  ReadWriteLock& lock_;
};

}  // namespace cvca::config
