#ifndef QUENFOLD_EXPORTS_H
#define QUENFOLD_EXPORTS_H

// Keeps an entry point visible in the shared library whatever the default
// symbol visibility of the build.
#if defined(_WIN32)
#define QUENFOLD_EXPORT
#else
#define QUENFOLD_EXPORT __attribute__((visibility("default")))
#endif

#endif
