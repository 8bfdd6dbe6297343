// The entry viewer window.
#include "Unit2.h"

#include <QFrame>
#include <QScreen>
#include <QTextCharFormat>

#include "DBMemo.h"
#include "DBNavigator.h"
#include "DBText.h"
#include "LexiconText.h"
#include "VclStyle.h"

namespace lapora {

namespace {

// The background of a marked occurrence of the searched text.
const QColor kMarked(0xFF, 0xE0, 0x66);

// A panel with a lowered bevel and a border of the given width around its child area.
QFrame* BevelPanel(QWidget* parent, int y, int height) {
  auto* panel = new QFrame(parent);
  panel->setGeometry(0, y, 654, height);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  return panel;
}

}  // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
  setWindowTitle(" Találat:");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(654, 586);
  setModal(true);
  setAccessibleName("Találat");

  Panel1 = new QFrame(this);
  Panel1->setGeometry(0, 0, 654, 81);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  DBText1 = new TDBText(Panel1);
  DBText1->setGeometry(17, 16, 620, 49);
  DBText1->setWordWrap(true);
  QFont headword = PixelFont("Tahoma", 15, true, true);
  // setFamilies lists the families to try in order, so the headword still gets a bold italic face
  // where Tahoma is missing.
  headword.setFamilies({"Tahoma", "DejaVu Sans"});
  DBText1->setFont(headword);
  DBText1->setAccessibleName("Címszó");
  // Each headword that DBText1 reports through valueShown goes through MarkHeadword, which
  // replaces the label's text with the marked version.
  connect(DBText1, &TDBText::valueShown, this, &TForm2::MarkHeadword);

  // Panels stack down the dialog's full 654-pixel width: 0–81 for the headword, 81–514 for the
  // description, 514–586 for the navigator. Their heights 81 + 433 + 72 add up to the fixed height
  // of 586.
  Panel2 = BevelPanel(this, 81, 433);
  DBMemo1 = new TDBMemo(Panel2);
  DBMemo1->setGeometry(17, 16, 620, 401);
  DBMemo1->SetReadOnly(true);
  DBMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  DBMemo1->setAccessibleName("Leírás");
  // Extra selections hold positions in the memo's current text, so each new description has its
  // marks computed again.
  connect(DBMemo1, &TDBMemo::textChanged, this, &TForm2::MarkDescription);

  Panel4 = BevelPanel(this, 514, 72);
  DBNavigator2 = new TDBNavigator(Panel4);
  DBNavigator2->setGeometry(19, 15, 615, 42);
  DBNavigator2->setAccessibleName("Navigátor");
  Panel1->setAccessibleName("Címszó");
  Panel2->setAccessibleName("Leírás");
  Panel4->setAccessibleName("Lapozás");
}

TForm2::~TForm2() {
  // Unbinds all three controls through SetDataSource(nullptr) while they still exist; the field
  // names are set again but with no source.
  SetDataSource(nullptr);
}

void TForm2::SetDataSource(dbframework::TDataSource* Source) {
  DBText1->SetDataSource(Source);
  DBText1->SetDataField("CIMSZO");
  DBMemo1->SetDataSource(Source);
  DBMemo1->SetDataField("LEIRAS");
  DBNavigator2->SetDataSource(Source);
}

void TForm2::SetSearchedText(const QString& Text) {
  FSearchedText = Text;
  // The searched text changed while the row did not, so the stored unmarked headword is marked
  // again without waiting for a new valueShown.
  MarkHeadword(FHeadword);
  MarkDescription();
}

void TForm2::MarkHeadword(const QString& Headword) {
  // Kept unmarked because DBText1 may hold HTML after marking, and SetSearchedText needs the
  // original text to mark it again.
  FHeadword = Headword;
  std::vector<TTextMatch> matches = FindSearchedText(Headword, FSearchedText);
  // With no match the label shows plain text, so characters such as '<' in a headword appear as
  // they are.
  if (matches.empty()) {
    DBText1->setTextFormat(Qt::PlainText);
    DBText1->setText(Headword);
    return;
  }
  QString marked;
  int at = 0;
  // The loop walks `at` forward and copies the text between matches, so it relies on matches in
  // ascending, non-overlapping order. Example: headword "abcab", searched "ab", matches (0,2) and
  // (3,2) give span "ab", then "c", then span "ab".
  for (const TTextMatch& match : matches) {
    // Each piece of headword text is escaped on its own, so only the span tags act as markup.
    marked += Headword.mid(at, match.Start - at).toHtmlEscaped();
    marked += "<span style=\"background-color:" + kMarked.name() + "\">" +
              Headword.mid(match.Start, match.Length).toHtmlEscaped() + "</span>";
    at = match.Start + match.Length;
  }
  // The tail after the last match, or nothing when the last match ends the headword.
  marked += Headword.mid(at).toHtmlEscaped();
  DBText1->setTextFormat(Qt::RichText);
  DBText1->setText(marked);
}

void TForm2::MarkDescription() {
  // Extra selections colour ranges on top of the document without editing it, so the read-only
  // text and its field stay unchanged.
  QList<QTextEdit::ExtraSelection> selections;
  QTextCharFormat format;
  format.setBackground(kMarked);
  // No matches leave the list empty, and setExtraSelections then clears the marks of the previous
  // description.
  for (const TTextMatch& match : FindSearchedText(DBMemo1->toPlainText(), FSearchedText)) {
    QTextEdit::ExtraSelection selection;
    selection.cursor = QTextCursor(DBMemo1->document());
    selection.cursor.setPosition(match.Start);
    // The first setPosition sets the anchor and KeepAnchor extends the selection, covering [Start,
    // Start + Length).
    selection.cursor.setPosition(match.Start + match.Length, QTextCursor::KeepAnchor);
    selection.format = format;
    selections << selection;
  }
  DBMemo1->setExtraSelections(selections);
}

void TForm2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (QScreen* screen = this->screen()) {
    // Moves the window so that its centre lands on the centre of the screen's available area;
    // nothing moves when the window has no screen.
    move(screen->availableGeometry().center() - rect().center());
  }
}

}  // namespace lapora
