// The bytes [0, end) of an image in pieces, read one piece ahead of the
// caller by a thread of its own: while the caller hashes one piece, the next
// is read into the other of two buffers. Reading out of the file cache costs
// about a third of hashing, so with a second processor free the copy hides
// behind the hash; with none, the order of the work is the same as reading
// in the caller.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "platform/trust_provider.h"

namespace cvca::system::authenticode {

class ReadAhead {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

  // Reads `end` bytes of `image`, which the reader must hold at least; no
  // thread is started for a single piece, or when none can be.
  ReadAhead(platform::ImageReader& image, std::size_t end, std::size_t pieceBytes = kPieceBytes);
  // Stops the reader where it is and waits for its current read to end.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next piece in order, valid until the next call (empty after the
  // last); false once a read failed or came short (the file shrank), and from
  // then on.
  bool Next(std::span<const std::uint8_t>& piece);

 private:
  enum class State { kFree, kFull, kFailed };
  struct Slot {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    State state = State::kFree;
  };

  // Reads piece `index` into the slot's bytes and sets its size; false when
  // the read failed.
  bool Fill(std::size_t index, Slot& slot);
  void ReadAll();

  platform::ImageReader& image_;
  const std::size_t end_;
  const std::size_t pieceBytes_;
  const std::size_t pieces_;
  Slot slots_[2];
  std::size_t next_ = 0;  // the piece the caller takes next
  bool failed_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread reader_;
};

}  // namespace cvca::system::authenticode
