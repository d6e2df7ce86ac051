// Test entry: runs every test without a controlling terminal, so that the
// platform's terminal dialogs never wait for a person.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (setsid() < 0) {
        // A process-group leader cannot start a session; its child can.
        const pid_t child = fork();
        if (child < 0) {
            return 1;
        }
        if (child > 0) {
            int status = 0;
            while (waitpid(child, &status, 0) < 0) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        setsid();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
