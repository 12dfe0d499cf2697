// Keeps windows painted during a long operation on the user-interface thread: pending
// events are processed except user input, so no command can start inside the operation.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>

namespace plat::ui {

inline void ProcessMessages() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace plat::ui
