// Reads the embedded deployment content once.
#include "Deployment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace lapora {

namespace {

TDeployment Load() {
  TDeployment content;
  QFile file(":/deployment.json");
  // A missing resource returns content whose texts are all empty.
  if (!file.open(QIODevice::ReadOnly)) return content;
  // Malformed JSON gives a null document with an empty object(), and toString() on a missing key
  // gives an empty string, so bad input yields empty texts rather than an error.
  QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  QJsonObject maker = root["maker"].toObject();
  content.MakerName = maker["name"].toString();
  content.PostalAddress = maker["postalAddress"].toString();
  content.Telephone = maker["telephone"].toString();
  content.Email = maker["email"].toString();
  content.HomePage = maker["homePage"].toString();
  content.SecondSite = maker["secondSite"].toString();
  content.ThirdSite = maker["thirdSite"].toString();
  content.GooglePlay = maker["googlePlay"].toString();
  QJsonObject source = root["source"].toObject();
  content.SourceLine = source["line"].toString();
  content.DigitalLibrary = source["digitalLibrary"].toString();
  QJsonArray ads = root["advertisements"].toArray();
  // At most eight entries are copied. Ten in the file fill every slot and drop the last two; three
  // leave Ads[3] to Ads[7] empty.
  for (qsizetype i = 0; i < ads.size() && i < qsizetype(content.Ads.size()); ++i) {
    QJsonObject ad = ads[i].toObject();
    content.Ads[size_t(i)] = {ad["title"].toString(), ad["description"].toString(),
                              ad["link"].toString()};
  }
  return content;
}

}  // namespace

const TDeployment& TDeployment::Embedded() {
  // The function-local static is built on the first call, and concurrent first calls still
  // initialise it only once, so the file is read at most once per run.
  static const TDeployment content = Load();
  return content;
}

}  // namespace lapora
