/*
 * Ties GObject references and GLib memory to scope. Copying a pointer adds a reference, moving
 * hands the existing one over and leaves the source null, and destruction or reset drops it. The
 * constructor adopts a reference the caller already holds, while retain first takes a new one for
 * a borrowed pointer.
 */
#pragma once
// RAII ownership of GObject references and GLib allocations.

#include <glib-object.h>

#include <utility>

namespace quenari::platform::gtk {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  /// Takes ownership of one reference.
  explicit GObjectPtr(T* adopted) : ptr_(adopted) {}
  ~GObjectPtr() { reset(); }
  GObjectPtr(const GObjectPtr& other) : ptr_(other.ptr_) {
    if (ptr_) g_object_ref(ptr_);
  }
  GObjectPtr& operator=(const GObjectPtr& other) {
    if (this != &other) {
      reset();
      ptr_ = other.ptr_;
      if (ptr_) g_object_ref(ptr_);
    }
    return *this;
  }
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }

  static GObjectPtr retain(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }

  void reset() {
    // The member becomes null before the unref runs, so code reached from a finalizer finds
    // nothing left to release twice.
    if (ptr_) g_object_unref(std::exchange(ptr_, nullptr));
  }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};

struct GErrorDeleter {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};

}  // namespace quenari::platform::gtk
