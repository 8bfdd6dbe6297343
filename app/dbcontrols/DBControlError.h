// What a data-aware control does with an error raised by its dataset while handling user
// input: EAbort passes silently, any other error is shown in a message box, as the
// application's default handler would.
#pragma once

#include <exception>

class QWidget;

namespace lapora {

void ShowDataError(QWidget* Control, const std::exception& Error);

// Runs Action, turning an exception into ShowDataError (exceptions must not cross Qt's
// event loop).
template <typename Action>
void GuardDataAction(QWidget* Control, Action&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    ShowDataError(Control, error);
  }
}

}  // namespace lapora
