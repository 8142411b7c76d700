// The table slot of a virtual member function, for the tests that pin the
// order of an interface's slots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cvca::fakes {

// In the Itanium C++ ABI (GCC, Clang, MinGW) a pointer to a virtual member
// holds 1 + its byte offset in the table.
template <class F>
std::ptrdiff_t SlotOf(F member) {
  struct Representation {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  } representation{};
  static_assert(sizeof(member) == sizeof(representation));
  std::memcpy(&representation, &member, sizeof representation);
  return static_cast<std::ptrdiff_t>((representation.pointer - 1) / sizeof(void*));
}

}  // namespace cvca::fakes
