// The runs of Tavro without a window: --unzip, --list, --help, --version and
// the report of a bad command line. They need only a QCoreApplication: no
// display, no GUI platform.
#pragma once

#include "app/commandline.h"

namespace app {

// Its exit status, one of jobs::Outcome.
int runWithoutWindow(const CommandLine& commandLine);

// Standard input, output and error that are closed are opened on /dev/null,
// before anything else opens a file: a closed descriptor would otherwise be
// handed to the next file opened, and the tool's output would land there.
// A run without a window whose standard output was closed has lost its
// output, as one that could not write it.
void keepStandardStreams();

}  // namespace app
