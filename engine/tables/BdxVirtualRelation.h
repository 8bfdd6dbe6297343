// A second named view of an open relation, so that one table can appear several times in
// one statement. It keeps its own column list copy, record buffer and listeners, and
// forwards every record, index, lock, memo and blob operation to the base relation, whose
// listener it is while it is set up.
#pragma once

#include "BdxRelation.h"

namespace brindex {

// As a relation it answers its callers with the base relation's data, and as a listener it is
// registered with the base by Setup and relays the base's events. The overrides below read through
// FBaseRelation on every call, so later changes to the base show without a new Setup.
class TBdxVirtualRelation : public TBdxRelation, public IRelationListener {
 public:
  // BaseRelation must outlive this relation (virtual relations live as long as their base).
  TBdxVirtualRelation(TBdxServices& Services, TBdxRelation& BaseRelation, std::u16string Name);
  // Calls CloseFiles, so the base relation drops this listener before the object is gone.
  ~TBdxVirtualRelation() override;

  // The relation that every forwarding call goes to; never null, because the constructor takes a
  // reference.
  TBdxRelation& BaseRelation() const { return *FBaseRelation; }
  // Must run before the copied column list, record buffer and system index numbers mean anything.
  // OpenFiles calls it, and Force is ignored.
  int16_t Setup(bool Force = false) override;

  // These flags are asked of the base on each call, so this relation is active, read-only or
  // exclusive exactly when its base is.
  bool GetActive() override { return FBaseRelation->GetActive(); }
  bool GetReadOnly() override { return FBaseRelation->GetReadOnly(); }
  bool GetExclusive() override { return FBaseRelation->GetExclusive(); }
  // The fixed "VirtualRelation_" prefix sets this full name apart from the given name;
  // GetListenerName returns the same text.
  std::u16string GetFullName() override { return u"VirtualRelation_" + FName; }
  // The name given at construction, not the base relation's name.
  std::u16string GetName() override { return FName; }
  int GetLevel() override { return FBaseRelation->GetLevel(); }
  int32_t GetRecordSize() override { return FBaseRelation->GetRecordSize(); }
  int32_t GetRecordCount() override { return FBaseRelation->GetRecordCount(); }
  int32_t GetCapacity() override { return FBaseRelation->GetCapacity(); }
  int GetConstraintCount() override { return FBaseRelation->GetConstraintCount(); }
  const TBdxCheckDef* GetConstraint(int Index) override {
    return FBaseRelation->GetConstraint(Index);
  }
  int GetIntegrityRuleCount() override { return FBaseRelation->GetIntegrityRuleCount(); }
  const TBdxForeignKeyDef* GetIntegrityRule(int Index) override {
    return FBaseRelation->GetIntegrityRule(Index);
  }
  // Compares only with FName, never with the base relation's name.
  bool IsSameTableName(const std::u16string& Name) override;
  std::u16string GetDirectory() override { return FBaseRelation->GetDirectory(); }
  TqwCryptor* GetCryptor() override { return FBaseRelation->GetCryptor(); }
  // The returned reference belongs to the base relation.
  const TBdxSortDef& GetNativeSortDef() const override { return FBaseRelation->GetNativeSortDef(); }

  // Record numbers are the base relation's, so a position found through this relation is valid in
  // the base and the other way round.
  int32_t GetFirstRecordNo() override { return FBaseRelation->GetFirstRecordNo(); }
  int32_t GetNextRecordNo(int32_t RecNo) override { return FBaseRelation->GetNextRecordNo(RecNo); }
  int32_t GetPrevRecordNo(int32_t RecNo) override { return FBaseRelation->GetPrevRecordNo(RecNo); }
  int32_t GetLastRecordNo() override { return FBaseRelation->GetLastRecordNo(); }
  // Reads into the caller's buffer, not into FRecBuffer.
  int16_t ReadRecord(int32_t RecNo, uint8_t* RecBuffer) override {
    return FBaseRelation->ReadRecord(RecNo, RecBuffer);
  }
  int16_t InitRecord(uint8_t* RecBuffer, bool Preset) override {
    return FBaseRelation->InitRecord(RecBuffer, Preset);
  }
  // Appends, replacements and deletions change the base table itself; this relation holds no
  // records of its own.
  int32_t AppendRecord(uint8_t* RecBuffer, const TBdxBlobDataList* Blobs) override {
    return FBaseRelation->AppendRecord(RecBuffer, Blobs);
  }
  int16_t ReplaceRecord(uint8_t* RecBuffer, const uint8_t* OrigRecBuffer, int32_t RecNo,
                        const TBdxBlobDataList* Blobs) override {
    return FBaseRelation->ReplaceRecord(RecBuffer, OrigRecBuffer, RecNo, Blobs);
  }
  int16_t DeleteRecord(uint8_t* RecBuffer, int32_t RecNo) override {
    return FBaseRelation->DeleteRecord(RecBuffer, RecNo);
  }
  int16_t BerechneFormeln(uint8_t* ARecordPtr, uint8_t Purposes) override {
    return FBaseRelation->BerechneFormeln(ARecordPtr, Purposes);
  }
  int16_t SetAutoNum(uint8_t* RecBuffer) override { return FBaseRelation->SetAutoNum(RecBuffer); }
  int16_t AdjustRecordId(uint8_t* RecBuffer) override {
    return FBaseRelation->AdjustRecordId(RecBuffer);
  }
  int16_t CancelAutoNum(int32_t RecordId) override {
    return FBaseRelation->CancelAutoNum(RecordId);
  }
  int32_t ReadNextRecordId() override { return FBaseRelation->ReadNextRecordId(); }

  // Memo and blob fields are read and written in the base relation's storage, with the field
  // numbers of the column list that Setup copied from it.
  int32_t GetMemoLength(const uint8_t* ARecordPtr, int FieldNo) override {
    return FBaseRelation->GetMemoLength(ARecordPtr, FieldNo);
  }
  int16_t ReadMemoString(const uint8_t* ARecordPtr, int FieldNo, std::string& MemoStr,
                         int32_t MaxLen, bool SupressCrLf) override {
    return FBaseRelation->ReadMemoString(ARecordPtr, FieldNo, MemoStr, MaxLen, SupressCrLf);
  }
  int32_t GetBlobLength(const uint8_t* ARecordPtr, int FieldNo) override {
    return FBaseRelation->GetBlobLength(ARecordPtr, FieldNo);
  }
  int32_t GetBlobType(const uint8_t* ARecordPtr, int FieldNo) override {
    return FBaseRelation->GetBlobType(ARecordPtr, FieldNo);
  }
  int16_t ReadBlobData(const uint8_t* ARecordPtr, int FieldNo, std::string& Data) override {
    return FBaseRelation->ReadBlobData(ARecordPtr, FieldNo, Data);
  }
  int16_t ReadBlobDataWide(const uint8_t* ARecordPtr, int FieldNo, std::u16string& Data) override {
    return FBaseRelation->ReadBlobDataWide(ARecordPtr, FieldNo, Data);
  }
  int16_t WriteMemoString(uint8_t* ARecordPtr, int FieldNo, const std::string& MemoStr) override {
    return FBaseRelation->WriteMemoString(ARecordPtr, FieldNo, MemoStr);
  }
  int16_t WriteBlobData(uint8_t* ARecordPtr, int FieldNo, const std::string& Data) override {
    return FBaseRelation->WriteBlobData(ARecordPtr, FieldNo, Data);
  }
  int16_t WriteBlobDataWide(uint8_t* ARecordPtr, int FieldNo, const std::u16string& Data) override {
    return FBaseRelation->WriteBlobDataWide(ARecordPtr, FieldNo, Data);
  }

  // Index numbers are the base relation's. Creating, removing or moving an index through this
  // relation changes the base.
  int GetFirstIndexNo() override { return FBaseRelation->GetFirstIndexNo(); }
  int GetLastIndexNo() override { return FBaseRelation->GetLastIndexNo(); }
  int GetIndexCount() override { return FBaseRelation->GetIndexCount(); }
  TBdxIndexFile* GetIndexFile(int Index) override { return FBaseRelation->GetIndexFile(Index); }
  std::u16string GetRealIndexName(int IndexNo) override {
    return FBaseRelation->GetRealIndexName(IndexNo);
  }
  int16_t CheckIndexOpen(int IndexNo) override { return FBaseRelation->CheckIndexOpen(IndexNo); }
  int16_t NewIndex(const std::u16string& IndexName, const TBdxSortDef& IndexDef, int32_t Capacity,
                   const TBdxProgress& ProgFun) override {
    return FBaseRelation->NewIndex(IndexName, IndexDef, Capacity, ProgFun);
  }
  int16_t RemoveInd(int IndexNo) override { return FBaseRelation->RemoveInd(IndexNo); }
  int16_t MoveIndex(int IndexNoFrom, int IndexNoTo) override {
    return FBaseRelation->MoveIndex(IndexNoFrom, IndexNoTo);
  }
  std::u16string CalcIndexFileName(const std::u16string& IndexName) override {
    return FBaseRelation->CalcIndexFileName(IndexName);
  }
  TqwFileSystem* GetIndexFileSystem() override { return FBaseRelation->GetIndexFileSystem(); }
  uint8_t* GetIndexWorkInfo(int IndexNo, int Which) override {
    return FBaseRelation->GetIndexWorkInfo(IndexNo, Which);
  }
  int FindIndex(const TBdxSortDef& IndexDef, TBdxIndexFindOptions Options, bool& Reverse) override {
    return FBaseRelation->FindIndex(IndexDef, Options, Reverse);
  }
  int16_t FindFirstIndexInfo(int IndexNo, uint8_t* IndexInfo) override {
    return FBaseRelation->FindFirstIndexInfo(IndexNo, IndexInfo);
  }
  int16_t FindLastIndexInfo(int IndexNo, uint8_t* IndexInfo) override {
    return FBaseRelation->FindLastIndexInfo(IndexNo, IndexInfo);
  }
  int16_t FindNextIndexInfo(int IndexNo, uint8_t* IndexInfo) override {
    return FBaseRelation->FindNextIndexInfo(IndexNo, IndexInfo);
  }
  int16_t FindPrevIndexInfo(int IndexNo, uint8_t* IndexInfo) override {
    return FBaseRelation->FindPrevIndexInfo(IndexNo, IndexInfo);
  }
  int16_t FindSortInfo(int AccessId, const uint8_t* SearchInfo, uint8_t* FoundInfo) override {
    return FBaseRelation->FindSortInfo(AccessId, SearchInfo, FoundInfo);
  }
  int16_t FindSortInfoNear(int AccessId, const uint8_t* SearchInfo, uint8_t* FoundInfo) override {
    return FBaseRelation->FindSortInfoNear(AccessId, SearchInfo, FoundInfo);
  }

  // Locking through this relation locks the base table, and the lock counts come from the base.
  int16_t BeginRead(bool Wait = true) override { return FBaseRelation->BeginRead(Wait); }
  int16_t EndRead() override { return FBaseRelation->EndRead(); }
  int16_t BeginUpgrade(bool Wait = true) override { return FBaseRelation->BeginUpgrade(Wait); }
  int16_t EndUpgrade() override { return FBaseRelation->EndUpgrade(); }
  int16_t BeginWrite(bool Wait = true) override { return FBaseRelation->BeginWrite(Wait); }
  int16_t EndWrite() override { return FBaseRelation->EndWrite(); }
  int16_t BeginExclusive() override { return FBaseRelation->BeginExclusive(); }
  int16_t EndExclusive() override { return FBaseRelation->EndExclusive(); }
  int NetUsers() override { return FBaseRelation->NetUsers(); }
  int CountReadLocks() override { return FBaseRelation->CountReadLocks(); }
  int CountWriteLocks() override { return FBaseRelation->CountWriteLocks(); }
  bool CheckUpdate() override { return FBaseRelation->CheckUpdate(); }
  int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) override {
    return FBaseRelation->CheckEdit(RecordNo, ExcludedAccessor);
  }
  int16_t SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) override {
    return FBaseRelation->SwitchEdit(RecNoFrom, RecNoTo);
  }
  int16_t EndEdit(int32_t RecordNo) override { return FBaseRelation->EndEdit(RecordNo); }
  // ClearDat, Flush and Undo act on the base table, and so on every relation that forwards to it.
  int16_t ClearDat() override { return FBaseRelation->ClearDat(); }
  int16_t Flush(int32_t NewFileSize = -1) override { return FBaseRelation->Flush(NewFileSize); }
  int16_t Undo() override { return FBaseRelation->Undo(); }
  int32_t Check(TBdxRelation* ReportRelation, const TBdxProgress& ProgFun) override {
    return FBaseRelation->Check(ReportRelation, ProgFun);
  }

  // IRelationListener: the base relation's notifications pass on to this one's listeners.
  std::u16string GetListenerName() override { return GetFullName(); }
  // Each base event is passed on to this relation's own listeners through TBdxRelation's Notify
  // methods, with the base's record numbers unchanged.
  void RecordDeleted(int32_t DeletedRecordNo, int32_t MovedRecordNo) override {
    NotifyRecordDeleted(DeletedRecordNo, MovedRecordNo);
  }
  void RecordChanged(int32_t RecordNo) override { NotifyRecordChanged(RecordNo); }
  void RelationChanged() override { NotifyRelationChanged(); }
  void RelationEmptied() override { NotifyRelationEmptied(); }
  // Only ever clears Allowed, never sets it, so a refusal made earlier stays in force and this
  // relation's listeners can add one of their own.
  void CanRemoveIndex(int IndexNo, bool& Allowed) override {
    if (!NotifyCanRemoveIndex(IndexNo)) Allowed = false;
  }
  void IndexRemoved(int IndexNo) override { NotifyIndexRemoved(IndexNo); }
  bool IsEditingRecord(int32_t RecordNo) override;

 protected:
  // OpenFiles only runs Setup, and CloseFiles only unregisters from the base, leaving the copied
  // column list in place.
  void OpenFiles(bool Force) override;
  void CloseFiles() override;

 private:
  // Not owned; the base relation must outlive this one.
  TBdxRelation* FBaseRelation;
  // The name this relation answers to, kept apart from the base relation's name.
  std::u16string FName;
  // True while this relation is registered as an accessor of the base; it keeps Setup from adding
  // it twice and CloseFiles from removing it when it was never added.
  bool FRegistered = false;
};

}  // namespace brindex
