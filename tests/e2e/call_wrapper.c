/* Preloaded into the demo by preload_test.cpp: wraps SDL_GL_SwapWindow and
   XOpenDisplay as frame counters and tracers do, calling on to the real ones
   found after itself (RTLD_NEXT), and writes how often each was called to
   $CALL_WRAPPER_OUT at exit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static long swaps, displays;

void SDL_GL_SwapWindow(void *window) {
  static void (*real)(void *);
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  if (!real) abort(); /* no SDL after this library: what the test is for */
  real(window);
  ++swaps;
}

void *XOpenDisplay(const char *name) {
  static void *(*real)(const char *);
  if (!real) *(void **)&real = dlsym(RTLD_NEXT, "XOpenDisplay");
  if (!real) abort();
  ++displays;
  return real(name);
}

__attribute__((destructor)) static void Report(void) {
  const char *path = getenv("CALL_WRAPPER_OUT");
  FILE *out = path ? fopen(path, "w") : NULL;
  if (!out) return;
  fprintf(out, "%ld %ld\n", swaps, displays);
  fclose(out);
}
