// The lexicon database as the main window uses it: a location, a password, connect and
// disconnect. While connected it holds the database file open as a single-file container,
// so the file can be deleted only after Disconnect.
#pragma once

#include <QString>
#include <memory>

namespace brindex {
class TqwCompoundFileIntf;
}

namespace lapora {

class TLexiconDatabase {
 public:
  TLexiconDatabase();
  ~TLexiconDatabase();

  QString Location;
  QString Password;
  bool LoginPrompt = true;

  // Opens the database at Location; raises std::exception when it cannot be opened.
  void Connect();
  void Disconnect();
  bool Connected() const;

  // The names of the files inside the connected database.
  QStringList FileNames() const;

 private:
  std::unique_ptr<brindex::TqwCompoundFileIntf> FContainer;
};

}  // namespace lapora
