// Application-wide settings of Lapora: name, Hungarian standard buttons, Hungarian
// formats where the system sets no locale.
#pragma once

class QApplication;

namespace lapora {

void InitializeApplication(QApplication& application);

}  // namespace lapora
