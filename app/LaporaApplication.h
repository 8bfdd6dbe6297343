// Application-wide settings of Lapora: name, Hungarian standard buttons, Hungarian
// formats where the system sets no locale; the default error handler.
#pragma once

#include <QString>

class QApplication;

namespace lapora {

void InitializeApplication(QApplication& application);

// The application's default error handler: shows the message of an error that no routine
// caught, in a message box with the program's name as title.
void ShowException(const QString& message);

}  // namespace lapora
