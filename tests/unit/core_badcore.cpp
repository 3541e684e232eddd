// Stand-ins for a broken scan core, built under the core's file name: without the
// factory (KAVRIN1_BADCORE_NULL undefined, no CreateInstance at all), or with a
// factory that returns no object.
#ifdef KAVRIN1_BADCORE_NULL
extern "C" __attribute__((visibility("default"))) void *CreateInstance() { return nullptr; }
#else
extern "C" __attribute__((visibility("default"))) int not_the_factory() { return 0; }
#endif
