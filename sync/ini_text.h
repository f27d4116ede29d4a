// The text of an INI file as QSettings (QSettings::IniFormat) reads it,
// for the settings this program writes whole itself.
#pragma once

#include <QByteArray>
#include <QString>
#include <map>

namespace carddav {

// Groups by name, each its keys and their string values; the group with
// no name holds the keys outside any group.
using IniGroups = std::map<QString, std::map<QString, QString>>;

// `groups` in UTF-8, each value read back by QSettings as the same string.
QByteArray IniText(const IniGroups& groups);

}  // namespace carddav
