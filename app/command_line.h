// The program started with options: it exports or imports entries of the
// data file in the working directory, says what it did, and ends, with no
// window and no display.
#pragma once

#include <QStringList>
#include <string>

// Runs the options in argv; returns the exit status.
int RunCommandLine(int argc, char* argv[]);

namespace app {

// What a start asks of the window: files to import (as a desktop's "Open
// with" gives them, each with its whole path), an entry to show by its
// stored number (--show, the desktop's search), a search to open
// (--find).
struct WindowRequest {
  QStringList files;
  QString show;
  QString find;
  bool Empty() const { return files.isEmpty() && show.isEmpty() && find.isEmpty(); }
};

// The request the arguments make: files alone, each one there; or --show
// NUMBER; or --find TEXT. Empty for any other arguments, which are the
// command line's.
WindowRequest WindowRequestOf(int argc, char* argv[]);

// A request as one line of text for the window that runs already, and back.
std::string RequestText(const WindowRequest& request);
WindowRequest RequestOfText(const std::string& text);

}  // namespace app
