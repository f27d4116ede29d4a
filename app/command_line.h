// The program started with options: it exports or imports entries of the
// data file in the working directory, says what it did, and ends, with no
// window and no display.
#pragma once

#include <QStringList>
#include <string>

// Runs the options in argv; returns the exit status.
int RunCommandLine(int argc, char* argv[]);

namespace app {

// The files named where the arguments are files alone, each one there (as
// a desktop's "Open with" gives them), each with its whole path; none where
// any argument is an option or names no file.
QStringList FilesToOpen(int argc, char* argv[]);

// `files` as one line of text for the window that runs already, and back.
std::string FilesText(const QStringList& files);
QStringList FilesOfText(const std::string& text);

}  // namespace app
