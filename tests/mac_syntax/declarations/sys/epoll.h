// A Linux header macOS does not have.
#error "<sys/epoll.h> is Linux-only"
