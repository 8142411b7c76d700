// Owners of resources a C library hands out: a std::unique_ptr whose deleter
// calls the one function that releases the object. Every owner of the library
// is written this way, one alias a kind of object, e.g.
//   using BioOwner = Owner<BIO, BIO_free_all>;
#pragma once
#include <cstdlib>
#include <memory>

namespace cvca {

// The deleter that hands an object to Release (a function, not a macro).
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* object) const {
    Release(object);
  }
};

template <class T, auto Release>
using Owner = std::unique_ptr<T, ReleaseWith<Release>>;

// A block from the C heap (malloc, or a library that says to release its
// result with free()).
inline void FreeBlock(void* block) { std::free(block); }
template <class T>
using HeapOwner = Owner<T, FreeBlock>;

}  // namespace cvca
