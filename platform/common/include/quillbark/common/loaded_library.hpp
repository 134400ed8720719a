// A system library loaded at its first use instead of with the program (POSIX only). It is as
// much a dependency as a linked library: when it or one of its functions cannot be found, the
// process stops with the loader's reason, as it would have at start-up.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace qlb {

[[noreturn]] inline void cannot_load_library(const char* what) {
  const char* why = dlerror();
  std::fprintf(stderr, "quillbark: cannot load %s: %s\n", what, why ? why : "unknown error");
  std::abort();
}

// The library by its soname; it stays loaded for the life of the process, as a linked one would.
inline void* load_library(const char* soname) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) cannot_load_library(soname);
  return library;
}

// Sets `target` to the library's function `name`.
template <typename F>
void take_function(void* library, F& target, const char* name) {
  void* symbol = dlsym(library, name);
  if (!symbol) cannot_load_library(name);
  target = reinterpret_cast<F>(symbol);
}

}  // namespace qlb
