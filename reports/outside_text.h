// Text that came from outside (a file's or card's contents, a server's
// answer or address, another process's name, a path) made safe where it
// leaves the program: it is data, and no character of it may act on what
// shows it. One function for each place it can go.
#pragma once

#include <QString>
#include <QStringList>

namespace reports {

// For a terminal: every C0 and C1 control, DEL and bidi control (U+202A to
// U+202E, U+2066 to U+2069) shown as a visible escape, "\x1B" or
// "\u202E", so that none moves the cursor, clears the screen, sets the
// title or turns the text around; a line end too, so that a line is one
// line. All else as it is.
QString ForTerminal(const QString& text);

// For the body or summary of a desktop notification, whose server may
// read simple markup: "&", "<", ">" and quotes as entities, so that no
// link, image or heading is ever made from it.
QString ForNotification(const QString& text);

// For a place that guesses whether its text is markup (a tooltip): the
// text as markup that shows exactly its characters.
QString ForGuessingWidget(const QString& text);

}  // namespace reports
