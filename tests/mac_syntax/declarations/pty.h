// A Linux header macOS does not have.
#error "<pty.h> is Linux-only"
