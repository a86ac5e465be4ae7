// How the pieces of the process runner call one another: spawning
// (spawn.cpp), the program's output (output.cpp), its end (instances.cpp),
// its console (consolelink.cpp), what it is handed (environment.cpp) and
// what goes on after Tavro (drainer.cpp).
#pragma once

#include <QString>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/proc/registry.h"

namespace win::detail {

// Reads what is there (at most maxChunks reads, so a flood cannot hold the
// loop), keeps its lines and passes it on to the console or our output.
void readOutput(Instance& in, int maxChunks);
// The output is over: its last line without '\n' is kept.
void closeOutput(Instance& in);
bool hasText(const std::string& s);
std::string withoutCr(std::string s);

// Watches for the program's end and its output.
void watch(Instance& in);
// Stops and frees a notifier, which may be inside its own signal.
void dropNotifier(QSocketNotifier*& n);
// Reaps the program if it has ended and takes down what watched it.
void programEnded(UINT handle);
// Both the program and its window are over: frees what the instance holds,
// keeps its outcome.
void retireIfOver(Instance& in);

// Where the tool finds its progress channel.
constexpr int kProgressChildFd = 3;
// What every program inherits, with our progress channel when asked (its
// entry kept in progressEntry), and the variables set for programs in place
// of ours of the same name. Ends with a null.
std::vector<char*> childEnvironment(bool withProgress, std::string& progressEntry);

// Whether programs started now get a console window.
bool consolesWanted();
// The console of a program just started, shown as `show` asks.
void openConsole(Instance& in, const QString& programName, UINT show);
// A line of the program's figures, on its console or our terminal.
void showProgress(UINT handle, const std::string& line);
// The object a sleeping wait is woken through; made with the application.
QObject* waker();

// Once: at Tavro's end, programs that run on get the drainer.
void installExitHooks();

}  // namespace win::detail
