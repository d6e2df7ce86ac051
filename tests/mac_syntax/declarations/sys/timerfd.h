// A Linux header macOS does not have.
#error "<sys/timerfd.h> is Linux-only"
