// A Linux header macOS does not have.
#error "<malloc.h> is Linux-only"
