// Stands between the product and the real shm_open of this test binary:
// records every name asked for and, on request, makes the next name collide.
#pragma once

#include <string>
#include <vector>

namespace kovira::test {

// Names passed to shm_open since the last call to this function.
std::vector<std::string> takeShmOpenNames();
// The next shm_open finds its name already taken by an object of the spy's own.
void collideOnNextShmOpen();

}  // namespace kovira::test
