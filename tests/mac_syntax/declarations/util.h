// forkpty and openpty, which macOS declares in <util.h> (glibc: <pty.h>),
// declared from Apple's openpty(3) manual page.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <sys/ioctl.h>

extern "C" pid_t forkpty(int* amaster, char* name, struct termios* termp, struct winsize* winp);
extern "C" int openpty(int* amaster, int* aslave, char* name, struct termios* termp, struct winsize* winp);
