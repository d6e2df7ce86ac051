// The owner of the test binaries' precompiled GoogleTest headers: a program of
// its own, so that the header is built with an executable's code model.
int main() {
    return 0;
}
