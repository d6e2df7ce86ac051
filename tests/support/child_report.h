// Runs part of a test in a forked child, for what must not touch the test
// process itself (a private mount namespace, a new session, a full descriptor table).
#pragma once

#include <functional>
#include <string>

namespace kovira::test {

// What `body` returned in the child ("threw <what>" for an exception), or
// "exit <status>" when the child ended some other way (a signal, say).
std::string runInChild(const std::function<std::string()>& body);

}  // namespace kovira::test
