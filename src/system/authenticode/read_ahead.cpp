#include "system/authenticode/read_ahead.h"

#include <algorithm>
#include <system_error>

namespace cvca::system::authenticode {

ReadAhead::ReadAhead(platform::ImageReader& image, std::size_t end, std::size_t pieceBytes)
    : image_(image),
      end_(end),
      pieceBytes_(std::max<std::size_t>(pieceBytes, 1)),
      pieces_(end / pieceBytes_ + (end % pieceBytes_ != 0 ? 1 : 0)) {
  const std::size_t bufferBytes = std::min(end_, pieceBytes_);
  slots_[0].bytes.reset(new std::uint8_t[bufferBytes]);
  if (pieces_ < 2) return;
  slots_[1].bytes.reset(new std::uint8_t[bufferBytes]);
  try {
    reader_ = std::thread([this] { ReadAll(); });
  } catch (const std::system_error&) {
    // No thread to be had: the caller reads each piece itself.
  }
}

ReadAhead::~ReadAhead() {
  if (!reader_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

bool ReadAhead::Fill(std::size_t index, Slot& slot) {
  const std::size_t offset = index * pieceBytes_;
  slot.size = std::min(pieceBytes_, end_ - offset);
  return image_.ReadAt(offset, {slot.bytes.get(), slot.size});
}

// The reader's side: a slot's bytes are the reader's while it is free, the
// caller's once it is full or failed, until the caller hands it back; the
// state changes only under the lock.
void ReadAhead::ReadAll() {
  for (std::size_t index = 0; index < pieces_; ++index) {
    Slot& slot = slots_[index % 2];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || slot.state == State::kFree; });
      if (stop_) return;
    }
    const bool read = Fill(index, slot);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      slot.state = read ? State::kFull : State::kFailed;
    }
    changed_.notify_all();
    if (!read) return;
  }
}

bool ReadAhead::Next(std::span<const std::uint8_t>& piece) {
  piece = {};
  if (failed_) return false;
  if (next_ == pieces_) return true;
  if (!reader_.joinable()) {
    failed_ = !Fill(next_, slots_[0]);
    if (failed_) return false;
    piece = {slots_[0].bytes.get(), slots_[0].size};
    ++next_;
    return true;
  }
  Slot& slot = slots_[next_ % 2];
  State state;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The piece before this one goes back to the reader.
    if (next_ > 0) {
      slots_[(next_ - 1) % 2].state = State::kFree;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return slot.state != State::kFree; });
    state = slot.state;
  }
  if (state == State::kFailed) {
    failed_ = true;
    return false;
  }
  piece = {slot.bytes.get(), slot.size};
  ++next_;
  return true;
}

}  // namespace cvca::system::authenticode
