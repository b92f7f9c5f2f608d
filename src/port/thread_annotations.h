// Clang's thread-safety attributes, spelled as macros so that other compilers see nothing. Shared state
// names the lock that guards it (GUARDED_BY), and functions name the locks they need or must not hold
// (REQUIRES, EXCLUDES); a clang build with -Wthread-safety checks every access at compile time.
#pragma once

#if defined(__clang__)
#define TARVELIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TARVELIN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TARVELIN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TARVELIN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TARVELIN_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TARVELIN_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) TARVELIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TARVELIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TARVELIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TARVELIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TARVELIN_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS TARVELIN_THREAD_ANNOTATION(no_thread_safety_analysis)
