// Starting another program and, when asked, waiting for its end.
#pragma once

#include <string>
#include <vector>

// Starts the program with exactly these arguments: no shell is involved, each argument reaches
// the program unchanged. arguments[0] is the name the program sees as its own; with no
// arguments it is the program path. A program path without "/" is searched in PATH. The child
// runs in a session of its own (it is not stopped by the caller's terminal), with the caller's
// environment and current folder, default signal handling and no open files beyond standard
// input, output and error.
// Returns -1 when the program cannot be started; without wait 0 at once; with wait its exit code
// once it has ended (-1 when it was ended by a signal, which leaves no exit code).
int RunProcessAndWait(const std::u16string& program, const std::vector<std::u16string>& arguments, bool wait);

// Starts the program (a path, not searched in PATH) with exactly these UTF-8 arguments, set up
// as RunProcessAndWait sets up its children (own session, so the child leads a process group
// of its own that killpg(pid, ...) reaches whole), with standard input from /dev/null and
// standard output and error both written to `outputFd`. Does not wait: the caller reaps the
// child. False when it cannot be started.
bool SpawnProcessGroup(const std::string& program, const std::vector<std::string>& arguments, int outputFd,
                       int& pid);

// Starts the program (a path, not searched in PATH) with no arguments, an environment of only
// the sanitizers' settings, in a session of its own, with standard input from /dev/null, the
// caller's standard output and error, and channelFd as its descriptor 3; it gets no other
// descriptor. Does not wait: the caller reaps the child. 0, or the errno code of why it cannot
// be started.
int SpawnWithChannel(const std::string& program, int channelFd, int& pid);

// The same from an application path and a command line, either of which may be null. The
// command line is split into arguments by SplitCommandLine; without an application path its
// first argument names the program.
int RunProcessAndWait(const char16_t* application, const char16_t* commandLine, bool wait);

// Splits a command line as the C runtime of the system's programs split theirs: blanks separate
// arguments; double quotes group (inside quotes "" is one quote); backslashes are literal except
// before a quote, where each pair gives one backslash and an odd one makes the quote literal.
// The first argument, the program name, ends at its closing quote or first blank, with no
// escapes.
std::vector<std::u16string> SplitCommandLine(const std::u16string& commandLine);
