// A Linux header macOS does not have.
#error "<sys/prctl.h> is Linux-only"
