// Qt text in test messages.
#pragma once

#include <QString>
#include <string>

namespace ui::testing {

// UTF-8, so that gtest prints a QString as text and not as its code units.
inline std::string ToStd(const QString& text) { return text.toStdString(); }

}  // namespace ui::testing
