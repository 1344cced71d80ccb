#pragma once
// Owner types for GLib, GObject and toolkit handles: each releases what it
// holds exactly once, and none can be copied.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace quenari::platform::gtk {

/// Calls `Release` on a non-null pointer.
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* pointer) const {
    if (pointer) Release(pointer);
  }
};

/// Sole owner of a `T*` that `Release` gives back.
template <class T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

/// Sole owner of one GObject reference.
template <class T>
using GObjectPtr = Owned<T, g_object_unref>;

/// Takes one more reference to `borrowed` and owns it.
template <class T>
GObjectPtr<T> retain(T* borrowed) {
  if (borrowed) g_object_ref(borrowed);
  return GObjectPtr<T>(borrowed);
}

using GCharPtr = Owned<gchar, g_free>;
using GErrorPtr = Owned<GError, g_error_free>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;

/// The message of a GLib error, or `fallback` when there is none.
inline const char* message_of(const GErrorPtr& error, const char* fallback) {
  return error && error->message ? error->message : fallback;
}

}  // namespace quenari::platform::gtk
