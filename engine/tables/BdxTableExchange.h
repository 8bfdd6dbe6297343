// Replacing the files of a table by a complete set of new files built under work names,
// so that a process that dies at any point leaves what the next opening of the table
// turns into either the old table or the new one, never a mix and never a lost file.
//
// An exchange list (a small file next to the table, "<table>.$rs") says what is going
// on while anything is: during the build it names the work table, and during the
// exchange the old files and the moves. A finished or abandoned rewrite deletes it, so
// only a process that died leaves it behind; Recover then finishes or undoes its work:
//   build:     the work files are deleted;
//   exchange:  the old files are renamed to backups ("<name>~"), the table file last;
//              that rename is the commit. The work files then take the real names, the
//              table file last, and the backups are deleted, the table file's last.
//              Before the commit Recover puts the backups back and deletes the work
//              files; after it, it completes the moves and deletes the backups.
//   renaming:  the table's files take a new name, the table file last (the commit); the
//              list is kept under both names, so that opening either one puts the files
//              back under the old name or finishes the moves.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qwFileSystem.h"

namespace brindex {

// Pairs of file names: (from, to).
using TBdxFileMoves = std::vector<std::pair<std::u16string, std::u16string>>;

// Files of the directory of Prefix whose paths start with Prefix (letter case ignored).
std::vector<std::u16string> FilesStartingWith(TqwFileSystem& FileSystem,
                                              const std::u16string& Prefix);

class TBdxTableExchange {
 public:
  enum class TOutcome { Nothing, BuildRemoved, RolledBack, Completed };

  // The exchange of table file TableFileName in FileSystem; JournalFileSystem (may be
  // null) holds the page journals, of which the work table's goes with its files.
  TBdxTableExchange(TqwFileSystem& FileSystem, TqwFileSystem* JournalFileSystem,
                    std::u16string TableFileName);

  static std::u16string ListFileName(const std::u16string& TableFileName);
  // Whether a list (of a running or an interrupted rewrite) exists.
  bool Pending();

  // A work table file name next to the table naming no existing table file or store.
  std::u16string ChooseWorkName();
  // Writes the list of a build of the work table WorkTableFileName.
  void BeginBuild(const std::u16string& WorkTableFileName);
  // Deletes the work files of the build and the list (a build that failed).
  void DiscardBuild();
  // Replaces the files Old (existing files of the table, its table file among them) by
  // the work files of Moves (work name -> real name, the table file's move among them),
  // then deletes the list. Raises EBdxEngine 3 naming a file that could not be renamed;
  // Recover then sorts out the files.
  void Exchange(const std::vector<std::u16string>& Old, const TBdxFileMoves& Moves);

  // Gives the files of the table new names (Moves: real name -> new name, the table
  // file's move among them), keeping the lists of the old and the new table name while it
  // does, then deletes them. Raises EBdxEngine 3 naming a file that could not be renamed
  // (Recover then sorts out the files); a list that cannot be deleted after the last
  // rename stays for the next opening.
  void RenameTable(const TBdxFileMoves& Moves);

  // Finishes or undoes what the list says. Raises EBdxEngine 3 naming a file that cannot
  // be renamed or deleted (the list then stays for another try), 2 for a damaged list
  // when the table file is missing.
  TOutcome Recover();

 private:
  enum class TState : uint8_t { Building = 1, Exchanging = 2, Renaming = 3 };
  struct TList {
    TState State = TState::Building;
    // The work table of a rewrite; the table's new file name while it is renamed.
    std::u16string WorkTableFileName;
    std::vector<std::u16string> Old;
    TBdxFileMoves Moves;
  };
  void WriteList(const TList& List, const std::u16string& FileName);
  // False when the list cannot be read or is damaged.
  bool ReadList(TList& List);
  bool ValidList(const TList& List) const;
  void DeleteList();
  TOutcome RecoverRenaming(const TList& List);
  void RemoveBuild(const std::u16string& WorkTableFileName);
  void Rename(const std::u16string& From, const std::u16string& To);
  void Delete(const std::u16string& Name);

  TqwFileSystem& FFileSystem;
  TqwFileSystem* FJournalFileSystem;
  std::u16string FTableFileName;
  std::u16string FListFileName;
};

}  // namespace brindex
