// The entry viewer: the headword, the description and a navigator over the rows of the
// main window's list, all on the main window's data source, so the viewer and the list share
// one current row. After a search, what the search found is marked in both texts.
#pragma once

#include <QDialog>
#include <QString>

class QFrame;

namespace dbframework {
class TDataSource;
}

namespace lapora {

class TDBMemo;
class TDBNavigator;
class TDBText;

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);
  ~TForm2() override;

  // Binds the three data controls to Source (null: unbinds them).
  void SetDataSource(dbframework::TDataSource* Source);
  // The text of the last search, whose occurrences are marked; empty marks nothing.
  void SetSearchedText(const QString& Text);
  const QString& SearchedText() const { return FSearchedText; }

  QFrame* Panel1;
  TDBText* DBText1;
  QFrame* Panel2;
  TDBMemo* DBMemo1;
  QFrame* Panel4;
  TDBNavigator* DBNavigator2;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Shows the headword with the searched text marked.
  void MarkHeadword(const QString& Headword);
  void MarkDescription();

  QString FSearchedText;
  QString FHeadword;  // the headword shown, unmarked
};

}  // namespace lapora
