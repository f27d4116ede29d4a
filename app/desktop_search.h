// `phonebook --search-provider`: the book in the desktop's search, as the
// session bus starts it.
#pragma once

namespace app {

// Serves GNOME Shell's and KRunner's searches of the home folder's book
// until a few idle minutes have passed; returns the exit status.
int ServeDesktopSearch(int argc, char* argv[]);

}  // namespace app
