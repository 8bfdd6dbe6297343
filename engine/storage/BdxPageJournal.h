// The page journal of a table: makes one flush of several storages (a table file, its
// memo and blob stores and its indexes) all-or-nothing for a process that dies while it
// writes. Before the flush overwrites anything, the bytes it will overwrite and the files'
// sizes go to a journal file; only then are the storages written, and the journal is
// cleared after the last write. A journal found set (hot) is put back before the
// storages are read again, which returns them to their state before that flush.
//
// The journal is written in order and only a process crash is covered: nothing is
// synced to the device, as the engine syncs nothing anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BdxPageMan.h"
#include "qwFileSystem.h"

namespace brindex {

class TBdxPageJournal {
 public:
  // The journal file FileName in FileSystem (opened on the first flush that needs it).
  TBdxPageJournal(TqwFileSystem& FileSystem, std::u16string FileName);
  ~TBdxPageJournal();
  TBdxPageJournal(const TBdxPageJournal&) = delete;
  TBdxPageJournal& operator=(const TBdxPageJournal&) = delete;

  // Runs Flushes, during which every client storage flushed on this thread is collected
  // instead of written, then writes the collected storages through the journal. Raises
  // EBdxEngine 3 (naming the journal or the storage) when writing fails; the files are
  // then put back as they were, and the tiles stay modified.
  // LogLength: the written length of the table's transaction log, whose changes this flush
  // puts into the files (recorded in the journal for the roll-back after a crash); -1
  // without a log, which keeps the length recorded.
  void Flush(const std::function<void()>& Flushes, int64_t LogLength = -1);
  // Records that the files hold the changes of the first LogLength bytes of the table's
  // transaction log (a new log: its header). Only between flushes. Raises EBdxEngine 3.
  void RecordLogLength(int64_t LogLength);
  // The log length that this journal last recorded (the files hold the changes of that
  // much of the log); 0 before it recorded one.
  int64_t LogLength() const { return FLogLength; }
  // The log length recorded in a journal file (after Recover, the one that matches the
  // files); 0 when none is, or there is no journal.
  static int64_t RecordedLogLength(TqwFileSystem& FileSystem, const std::u16string& FileName);
  // Closes the journal file, and deletes it when it is clear and nobody else has it open.
  void Close();

  // The journal collecting flushes on this thread, or null.
  static TBdxPageJournal* Collecting();
  // Called by TBdxClientStorage::Flush while this journal collects.
  void Defer(TBdxClientStorage& Storage);

  // Puts back a hot journal left behind by a writer that died, into the storages of
  // DataFileSystem that it names, and clears it. True when something was put back; no
  // journal, or a clear one, is nothing to do. Raises EBdxEngine 2 for a journal that
  // cannot be read or is damaged, 3 when a storage cannot be written.
  static bool Recover(TqwFileSystem& FileSystem, const std::u16string& FileName,
                      TqwFileSystem& DataFileSystem);

  // The journal's file name for a table file name: the extension becomes ".bdxj".
  static std::u16string JournalFileName(const std::u16string& TableFileName);

  // Statistics: flushes that wrote a journal, and journal bytes written.
  int64_t JournalCount() const { return FJournalCount; }
  int64_t JournalBytes() const { return FJournalBytes; }

 private:
  // A range of a file that a flush overwrites, and where the journal keeps its bytes.
  struct TSavedRange {
    int64_t Position;
    int32_t Length;
    int64_t JournalPos;
  };
  // The ranges of one storage that a flush overwrites.
  struct TSavedStorage {
    TBdxFlushPlan Plan;
    std::vector<TSavedRange> Ranges;
  };
  void OpenFile();
  // Copies the saved ranges from the files into the journal, and sets it.
  void WriteJournal(std::vector<TSavedStorage>& Saved);
  void ClearJournal();
  static int64_t ReadLogLength(TqwFileSystem& FileSystem, TqwHandle Handle);
  // Has every file system of the storages put its cached writes into its files.
  static void CommitWrites(const std::vector<TSavedStorage>& Saved);
  // Writes the saved bytes back from the journal through the storages' own handles (a
  // failed flush).
  void PutBack(const std::vector<TSavedStorage>& Saved);

  TqwFileSystem* FFileSystem;
  std::u16string FFileName;
  TqwHandle FHandle = kInvalidHandle;
  std::vector<TBdxClientStorage*> FDeferred;
  std::vector<uint8_t> FBuffer;
  bool FCollecting = false;
  int64_t FLogLength = 0;  // the log length the files match, as last recorded here
  int64_t FJournalCount = 0;
  int64_t FJournalBytes = 0;
};

}  // namespace brindex
