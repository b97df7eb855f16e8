#pragma once

// Clang's thread-safety annotations; other compilers see nothing.

#if defined(__clang__)
#define CORVQXIA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CORVQXIA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) CORVQXIA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY CORVQXIA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) CORVQXIA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) CORVQXIA_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) CORVQXIA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) CORVQXIA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) CORVQXIA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) CORVQXIA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) CORVQXIA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS CORVQXIA_THREAD_ANNOTATION(no_thread_safety_analysis)
