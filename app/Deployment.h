// The deployment content of Lapora (maker's contact lines, links, source line and the
// eight built-in advertisements), read from the embedded file ":/deployment.json".
#pragma once

#include <QString>
#include <array>

namespace lapora {

// One built-in house advertisement.
struct THouseAd {
  QString Title;
  QString Description;
  QString Link;
};

struct TDeployment {
  QString MakerName;
  QString PostalAddress;
  QString Telephone;
  QString Email;
  QString HomePage;
  QString SecondSite;
  QString ThirdSite;
  QString GooglePlay;
  QString SourceLine;
  QString DigitalLibrary;
  std::array<THouseAd, 8> Ads;

  // The embedded content; a missing or malformed file gives empty texts.
  static const TDeployment& Embedded();
};

}  // namespace lapora
