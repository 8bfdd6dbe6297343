// Sessions, tables and listeners for the relation tests: a session over a container or a
// directory with its lock files in a directory of their own, the lexicon database built
// once per test run, and small tables written through the data file layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BdxBaseTable.h"
#include "BdxRelation.h"
#include "BdxServices.h"
#include "TempDir.h"
#include "qwCompoundFile.h"
#include "qwOSFileSystem.h"
#include "qwText.h"

namespace brindex::testing {

// One engine session: its services, its own page manager, the database's file system and
// a directory file system for lock files.
class TestSession {
 public:
  // Database: a container file (opened read-only when asked) or a directory.
  TestSession(const std::string& Database, const std::string& LockDir, int32_t SessionHdl = 1,
              bool ReadOnlyContainer = false)
      : FServices(SessionHdl, &FManager) {
    FManager.RegisterClient(SessionHdl, 40960);
    if (std::filesystem::is_directory(Database)) {
      FData = std::make_unique<TqwOSFileSystem>(Utf8ToUtf16(Database));
    } else {
      auto container = std::make_unique<TqwCompoundFileIntf>(Utf8ToUtf16(Database));
      container->SetReadOnly(ReadOnlyContainer);
      container->Open();
      FData = std::move(container);
      FServices.FDataBaseType = dbtSingleFile;
    }
    FLocks = std::make_unique<TqwOSFileSystem>(Utf8ToUtf16(LockDir));
    FServices.FDataFileSystem = FData.get();
    FServices.FLockFileSystem = FLocks.get();
    FServices.FStation = 1000 + SessionHdl;
  }
  ~TestSession() {
    if (FData) FData->Close();
  }

  TBdxServices& Services() { return FServices; }
  TqwFileSystem& Data() { return *FData; }

  // A base table of the session by file name, opened (and set up) with Rights.
  std::unique_ptr<TBdxBaseTable> Open(const std::u16string& FileName, uint32_t Rights,
                                      bool Setup = true, const std::u16string& Key = {}) {
    auto table = std::make_unique<TBdxBaseTable>(FServices);
    table->SetRltnIdx(1);
    table->SetFileName(FileName);
    table->SetRights(Rights);
    table->SetKey(Key);
    EXPECT_EQ(table->Open(), 0) << FServices.LastErrorMsg();
    if (Setup) {
      EXPECT_EQ(table->Setup(), 0) << FServices.LastErrorMsg();
    }
    return table;
  }

 private:
  TBdxPageManager FManager;
  std::unique_ptr<TqwFileSystem> FData;
  std::unique_ptr<TqwOSFileSystem> FLocks;
  TBdxServices FServices;
};

// The lexicon database, built from data/lexicon once per test run.
inline const std::string& LexiconDatabase() {
  static TempDir dir;
  static std::string path = [] {
    std::string database = dir / "Data.bdxd";
    std::string command =
        std::string(LEXIKON_BUILD_PATH) + " '" + LEXICON_DIR + "' '" + database + "' >/dev/null";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "lexikon-build failed";
    return database;
  }();
  return path;
}

// Records every notification a relation sends.
class RecordingListener : public IRelationListener {
 public:
  std::u16string GetListenerName() override { return u"RecordingListener"; }
  void RecordDeleted(int32_t Deleted, int32_t Moved) override {
    Events.push_back("deleted " + std::to_string(Deleted) + " " + std::to_string(Moved));
  }
  void RecordChanged(int32_t RecordNo) override {
    Events.push_back("changed " + std::to_string(RecordNo));
  }
  void RelationChanged() override { Events.push_back("relation changed"); }
  void RelationEmptied() override { Events.push_back("emptied"); }
  void CanRemoveIndex(int, bool& Allowed) override {
    if (KeepIndexes) Allowed = false;
  }
  void IndexRemoved(int IndexNo) override {
    Events.push_back("index removed " + std::to_string(IndexNo));
  }
  bool IsEditingRecord(int32_t RecordNo) override { return RecordNo == EditingRecord; }

  std::vector<std::string> Events;
  bool KeepIndexes = false;
  int32_t EditingRecord = 0;
};

// The definitions of a small test table: NAME (string 40), NOTE (memo), N (integer); with
// WithRecordId a record-id column ID first.
inline TBdxTableDefs SmallTableDefs(int Level, bool WithRecordId = false) {
  TBdxTableDefs defs;
  defs.CollationName = u"Hungarian_ci_as";
  std::vector<TBdxColumnSpec> specs;
  if (WithRecordId) specs.push_back(ColumnSpec(u"ID", ctRecordId, false));
  specs.push_back(ColumnSpec(u"NAME", ctString, true, 40));
  specs.push_back(ColumnSpec(u"NOTE", ctMemo));
  specs.push_back(ColumnSpec(u"N", ctInteger));
  for (const TBdxColumnSpec& spec : specs) {
    defs.ColumnDefs.Add(BuildColumnDef(defs.ColumnDefs, spec, Level, defs.CollationName,
                                       DefaultExpressionFactory()));
  }
  return defs;
}

// Creates a table of Count records: NAME "name<n>" (in reverse order of n), NOTE "note
// <n>", N = n, ID = n. Returns it open with all rights.
inline std::unique_ptr<TBdxBaseTable> MakeSmallTable(TestSession& Session,
                                                     const std::u16string& FileName, int Count,
                                                     bool WithRecordId = false,
                                                     TqwEncryptionMethod Method = emNone,
                                                     const std::u16string& Key = {}) {
  auto table = std::make_unique<TBdxBaseTable>(Session.Services());
  table->SetRltnIdx(1);
  table->SetFileName(FileName);
  table->SetKey(Key);
  EXPECT_EQ(table->NewFile(SmallTableDefs(6, WithRecordId), 6, Method), 0)
      << Session.Services().LastErrorMsg();
  const int name = table->FindColumn(u"NAME");
  const int note = table->FindColumn(u"NOTE");
  const int number = table->FindColumn(u"N");
  std::vector<uint8_t> record(static_cast<size_t>(table->GetRecordSize()));
  for (int n = 1; n <= Count; ++n) {
    std::fill(record.begin(), record.end(), 0);
    char text[32];
    std::snprintf(text, sizeof text, "name%04d", Count + 1 - n);
    table->SetWideString(record.data(), name, AsciiToUtf16(text));
    table->SetInt32(record.data(), number, n);
    if (WithRecordId) table->SetInt32(record.data(), 1, n);
    EXPECT_EQ(table->WriteMemoString(record.data(), note, "note " + std::to_string(n)), 0);
    EXPECT_EQ(table->DataFile()->InsertRecord(record.data()), n);
  }
  EXPECT_EQ(table->Flush(), 0);
  return table;
}

// "name|note|n" of every record of a small table in record-number order.
inline std::vector<std::string> SmallTableRows(TBdxBaseTable& Table) {
  std::vector<std::string> rows;
  std::vector<uint8_t> record(static_cast<size_t>(Table.GetRecordSize()));
  const int name = Table.FindColumn(u"NAME");
  const int note = Table.FindColumn(u"NOTE");
  const int number = Table.FindColumn(u"N");
  for (int32_t n = 1; n <= Table.GetRecordCount(); ++n) {
    EXPECT_EQ(Table.ReadRecord(n, record.data()), 0);
    std::string text;
    if (Table.GetBlockIdx(record.data(), note) > 0) {
      EXPECT_EQ(Table.ReadMemoString(record.data(), note, text), 0);
    }
    rows.push_back(Table.GetAsStringA(record.data(), name) + "|" + text + "|" +
                   Table.GetAsStringA(record.data(), number));
  }
  return rows;
}

}  // namespace brindex::testing
