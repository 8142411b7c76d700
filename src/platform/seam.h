// The one seam between the core and the operating system.
//
// Every platform interface is reached through Seam<Interface>::Get(). The
// platform backend (posix/ or win32/) defines Seam<Interface>::Default() for
// each interface it implements; a test swaps in a fake for its own scope with
// ScopedOverride. The core never learns which backend it runs on.
#pragma once

namespace cvca::platform {

template <class Interface>
class Seam {
 public:
  static Interface& Get() { return override_ != nullptr ? *override_ : Default(); }
  static Interface& Default();  // defined by the platform backend

 private:
  template <class>
  friend class ScopedOverride;
  static inline Interface* override_ = nullptr;
};

// Replaces one interface for the lifetime of this object (tests only).
template <class Interface>
class ScopedOverride {
 public:
  explicit ScopedOverride(Interface& replacement) : previous_(Seam<Interface>::override_) {
    Seam<Interface>::override_ = &replacement;
  }
  ~ScopedOverride() { Seam<Interface>::override_ = previous_; }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  Interface* previous_;
};

template <class Interface>
Interface& Get() {
  return Seam<Interface>::Get();
}

}  // namespace cvca::platform
