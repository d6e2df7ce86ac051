// A Linux header macOS does not have.
#error "<sys/sendfile.h> is Linux-only"
