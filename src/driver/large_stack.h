#ifndef UNCHUNK_DRIVER_LARGE_STACK_H
#define UNCHUNK_DRIVER_LARGE_STACK_H

#include <functional>

// Runs work on a thread with a stack of a gigabyte (reserved, not used
// until touched) and returns its result. The syntax tree is walked
// recursively, and the compiler writes chains like a + b + ... + z of any
// length as trees as deep: a thread's usual few megabytes hold some
// thousands of levels, this one some hundred thousands. Where threads with
// a chosen stack size are not available, work runs on the caller's stack.
int onLargeStack(const std::function<int()>& work);

#endif
