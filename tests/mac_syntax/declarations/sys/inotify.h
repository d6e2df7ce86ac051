// A Linux header macOS does not have.
#error "<sys/inotify.h> is Linux-only"
