// The event-loop half of the application object, on QtCore alone: the jobs
// wait in it whether a window runs them or not. The window layer's
// application object forwards to it.
#pragma once

namespace win {

// Handles every pending event and returns; never sleeps.
void ProcessMessages();
// Sleeps in the event loop until something happens (an event arrives,
// a child ends, a posted close is due) and handles it. Costs no CPU.
void WaitMessage();
// The same, but back after at most ms milliseconds when nothing happens.
void WaitMessageFor(int ms);

// Tavro was told to end: every wait returns.
bool Terminated();
// Sets Terminated and wakes a sleeping WaitMessage.
void Terminate();
// Tests start each case fresh.
void resetTerminatedForTesting();

// What the default error report shows for an error that tells nothing.
inline constexpr const char* kUnknownError = "Unknown error";

}  // namespace win
