// The pictures of the sample pop-up advertisements, drawn here (no images from elsewhere):
// a JPEG per pop-up row of data/ads/sample.sql. Needs a QGuiApplication for fonts.
#pragma once

#include <QByteArray>
#include <QString>
#include <map>

namespace lapora::testing {

// AZON -> JPEG bytes of the picture of that sample pop-up.
std::map<int, QByteArray> SamplePictures();

// The SQL statements that put the sample pictures into tbl_Hdetes.KEP.
QString SamplePictureStatements();

}  // namespace lapora::testing
