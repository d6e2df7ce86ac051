// A Linux header macOS does not have.
#error "<linux/fs.h> is Linux-only"
