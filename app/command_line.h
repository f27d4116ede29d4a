// The program started with options: it exports or imports entries of the
// data file in the working directory, says what it did, and ends, with no
// window and no display.
#pragma once

// Runs the options in argv; returns the exit status.
int RunCommandLine(int argc, char* argv[]);
