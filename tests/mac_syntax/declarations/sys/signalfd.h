// A Linux header macOS does not have.
#error "<sys/signalfd.h> is Linux-only"
