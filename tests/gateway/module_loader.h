// Loading a MEX module by path and finding its exports: the one place where
// the driver differs between the POSIX loader and the Windows one.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>

using module_handle = HMODULE;

inline module_handle open_module(const std::string& path) { return LoadLibraryA(path.c_str()); }

inline void* find_export(module_handle module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

inline std::string loader_error() {
  return "Windows error " + std::to_string(GetLastError());
}
#else
#include <dlfcn.h>

using module_handle = void*;

// RTLD_LOCAL: each module keeps its own symbols, as two MEX files in one
// host process do.
inline module_handle open_module(const std::string& path) {
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

inline void* find_export(module_handle module, const char* name) { return dlsym(module, name); }

inline std::string loader_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}
#endif
