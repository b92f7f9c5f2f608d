// Why the probe engine could not open: the parts a program turns into a sentence of its own language, and
// the English sentence the headless programs print. The engine reports only the parts.
#pragma once

#include <string>

namespace tarvelin {

// Why no ICMP socket could be used, in parts: the kind, the system's reason (an error number of the
// system, 0 for none) and, for a missing right, the program's own path for the command that grants it.
struct EngineProblem {
    enum class Kind { None, NotPermitted, SocketRefused, StartFailed };
    Kind kind = Kind::None;
    int error = 0;
    std::string program;
};

// One English sentence for the user that says what went wrong and, for a missing right, what grants it.
std::string EngineProblemSentence(const EngineProblem& problem);

}  // namespace tarvelin
