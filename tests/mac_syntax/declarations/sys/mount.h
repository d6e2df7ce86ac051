// A Linux header macOS does not have.
#error "<sys/mount.h> is Linux-only"
