#pragma once
// Typed registry of shared state objects: one object per type, the first
// registration wins, and asking for a type that was never registered is a
// programming error that stops the program.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include <cxxabi.h>

namespace quenari::platform {

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  /// Registers `value` unless an object of type T is already present.
  /// Answers true when this call registered it.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return entries_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::type_index(typeid(T)));
    if (it == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  /// The registered object; stops the program when none is registered.
  template <class T>
  T& get() const {
    if (auto value = try_get<T>()) return *value;
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
    std::fprintf(stderr, "state not managed for type %s; register it before use\n", name ? name : typeid(T).name());
    std::free(name);
    std::abort();
  }

  template <class T>
  std::shared_ptr<T> get_shared() const {
    get<T>();
    return try_get<T>();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace quenari::platform
