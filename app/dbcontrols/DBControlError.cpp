// Showing a dataset's error to the user.
#include "DBControlError.h"

#include <QMessageBox>

#include "DBError.h"

namespace lapora {

void ShowDataError(QWidget* Control, const std::exception& Error) {
  if (dynamic_cast<const dbframework::EAbort*>(&Error)) return;
  QMessageBox::critical(Control, QString(), QString::fromUtf8(Error.what()));
}

}  // namespace lapora
