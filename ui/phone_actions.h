// A number handed on in one step: dialled through the desktop's program for
// tel: links, or copied in the form other programs dial.
#pragma once

#include <QString>
#include <optional>

namespace ui {

// Whether the desktop names a program for tel: links (a phone's companion,
// a softphone): in the user's or the system's mimeapps.list, the menu
// entries' cache, or a menu entry of the user's own.
bool HasTelHandler();

// For the number the number field shows ("8-(912)-345-67-89"): its tel:
// link, "tel:+79123456789", and its written form, "+7 912 345-67-89".
// None where the number is not whole (stored without its last two
// digits): a wrong number is never dialled.
std::optional<QString> TelLinkOf(const QString& shown);
std::optional<QString> CopyFormOf(const QString& shown);

}  // namespace ui
