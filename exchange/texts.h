// The texts exchange/ tells the user (messages, reasons for a skip), through
// Qt's translation; their source language is Russian. Texts that are data
// (column names, captions a file's header is made of, labels read from
// files) do not go through it: a translation would change what is written
// and read.
#pragma once

#include <QCoreApplication>
#include <QString>

namespace exchange {

inline QString Text(const char* source) { return QCoreApplication::translate("exchange", source); }

}  // namespace exchange
