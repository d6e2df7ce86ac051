// A Linux header macOS does not have.
#error "<sys/eventfd.h> is Linux-only"
