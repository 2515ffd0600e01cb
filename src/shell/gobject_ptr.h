// Move-only owners of GLib and GObject references.
#pragma once

#include <glib-object.h>

#include <utility>

namespace zelk {

// Holds one strong reference to a GObject and drops it once. Main thread
// only, like the objects it holds.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() noexcept = default;
  // Takes over a reference the caller owns (a "transfer full" result).
  static GObjectPtr adopt(T* object) noexcept { return GObjectPtr(object); }
  // Takes a new reference of its own.
  static GObjectPtr share(T* object) noexcept {
    if (object != nullptr) g_object_ref(object);
    return GObjectPtr(object);
  }
  ~GObjectPtr() { reset(); }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;

  T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  void reset() noexcept {
    if (T* old = std::exchange(object_, nullptr)) g_object_unref(old);
  }

 private:
  explicit GObjectPtr(T* object) noexcept : object_(object) {}
  T* object_ = nullptr;
};

// A g_malloc'd block (strings from GLib), freed once.
class GCharPtr {
 public:
  explicit GCharPtr(char* text) noexcept : text_(text) {}
  ~GCharPtr() { g_free(text_); }
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  const char* get() const noexcept { return text_; }

 private:
  char* text_;
};

}  // namespace zelk
