// Starting a child that only sets itself up and runs another program.
#pragma once

#include <sys/types.h>

// Starts a child that runs `child(context)`, which must only make system calls and end in an
// exec or _exit, never return. The child borrows the caller's memory until then (vfork), so a
// large, busy process pays no page-table copy and no copy-on-write faults for every program it
// starts. The child starts with the caller's signal mask and every handled signal at its
// default. The child's pid, or -1 with errno set.
pid_t StartExecChild(void (*child)(const void* context), const void* context);
