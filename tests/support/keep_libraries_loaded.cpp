// Linked into the address-sanitizer builds of the program and of the window's suites, never into
// a build that ships.
//
// LeakSanitizer looks for leaks at exit, after the system's libraries have had their say: a
// graphics driver that Qt's EGL integration opened (Mesa's swrast_dri.so, say) and closed again
// takes with it the globals that still point at its blocks, and the frames that could name it.
// Its blocks then read as a leak of an "<unknown module>", which no suppression can name, and
// whether the suites pass would depend on the machine's graphics stack. With dlclose a no-op
// every library stays mapped until the process ends, so its globals are scanned as they were
// and its frames keep their names; a leak in the program's own code is reported as before.
//
// The program's definition comes before the C library's (and the sanitizer's interceptor) for
// every caller, the libraries opened at run time included: the link exports it for them.
extern "C" int dlclose(void*) { return 0; }
