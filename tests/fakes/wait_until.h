// Waiting in a test for what another thread or process does: the condition
// is polled until it holds or the bound passes. A busy machine only makes
// the wait longer; the bound matters only when the condition never comes.
#pragma once
#include <chrono>
#include <thread>

namespace cvca::fakes {

inline constexpr std::chrono::milliseconds kWaitBound{60000};

// True once condition() holds; false when it still does not after bound.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds bound = kWaitBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace cvca::fakes
