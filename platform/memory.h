#pragma once

// Large objects that the tools set aside once, allocated so that running out
// of memory is a value the caller checks, never an exception: when memory is
// this short, the C++ runtime may have none left to throw std::bad_alloc
// with, and would end the process instead.

#include <cstdlib>
#include <memory>
#include <new>

namespace zdk::platform {

template <typename T>
struct MallocDeleter {
  void operator()(T* object) const {
    object->~T();
    std::free(object);
  }
};

template <typename T>
using MallocPtr = std::unique_ptr<T, MallocDeleter<T>>;

// A default-initialized T (its arrays left as they are), or null when there
// is no memory for it.
template <typename T>
MallocPtr<T> allocate_checked() {
  void* memory = std::malloc(sizeof(T));
  if (memory == nullptr) return nullptr;
  return MallocPtr<T>(new (memory) T);
}

}  // namespace zdk::platform
