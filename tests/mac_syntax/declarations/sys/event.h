// The kqueue calls the plug-in uses, declared from Apple's kqueue(2) manual
// page: enough to compile the exit watch as a Mac build would.
#pragma once

#include <stdint.h>
#include <time.h>

struct kevent {
    uintptr_t ident;
    int16_t filter;
    uint16_t flags;
    uint32_t fflags;
    intptr_t data;
    void* udata;
};

#define EVFILT_READ (-1)
#define EVFILT_PROC (-5)

#define EV_ADD 0x0001
#define EV_DELETE 0x0002
#define EV_ONESHOT 0x0010

#define NOTE_EXIT 0x80000000U
// With NOTE_EXIT: the exit status, as wait(2) gives it, in `data`.
#define NOTE_EXITSTATUS 0x04000000U

#define EV_SET(event, a, b, c, d, e, f) \
    do {                                \
        struct kevent* kev_ = (event);  \
        kev_->ident = (a);              \
        kev_->filter = (b);             \
        kev_->flags = (c);              \
        kev_->fflags = (d);             \
        kev_->data = (e);               \
        kev_->udata = (f);              \
    } while (0)

extern "C" {
int kqueue(void);
int kevent(int kq, const struct kevent* changelist, int nchanges, struct kevent* eventlist, int nevents,
           const struct timespec* timeout);
}
