// The components' field types (TBdxDataType, distinct from the engine's value types of the
// same name) with their engine column types and framework field types, and the persistent
// field definitions FieldDefsBdx, each with a twin among the framework's definitions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DBFieldDefs.h"

namespace brindex::bdxdataset {

enum TBdxDataType {
  dtUnknown,
  dtString,
  dtInteger,
  dtSmallInt,
  dtFloat,
  dtByte,
  dtBoolean,
  dtDate,
  dtMemo,
  dtEnum,
  dtAutoInc,
  dtLink,
  dtBlob,
  dtTime,
  dtRelation,
  dtDateTime,
  dtWideString,
  dtWideMemo,
  dtLargeInt,
  dtGuid
};

// The engine column type of a component type (-1 for dtUnknown).
int32_t BdxToEngineType(TBdxDataType Type);
// The component type of an engine column type (low byte); unknown codes are dtDate.
TBdxDataType EngineToBdxType(int32_t EngineType);
dbframework::TFieldType BdxToFieldType(TBdxDataType Type);
TBdxDataType FieldToBdxType(dbframework::TFieldType Type);

class TBdxFieldDefs;

class TBdxFieldDef {
 public:
  std::string Name;
  int Size = 0;
  int Precision = 0;
  bool Required = false;
  bool IsSpecial = false;
  std::string CalcExpression;
  std::string Specification;
  // Internal: numbers, where the value lies in the record, the column's option byte.
  int FieldNo = 0;
  int InitialFieldNo = 0;
  int BufferPosition = 0;
  int BufferSize = 0;
  int32_t Options = 0;
  int32_t EngineType = 0;  // as the cursor reported it, high byte included
  int32_t CodePage = 0;    // of the 8-bit characters of text and memo columns

  // Re-synchronised with the twin when the twin's type was changed directly.
  TBdxDataType DataTypeBdx();
  void SetDataTypeBdx(TBdxDataType Value);
  dbframework::TFieldDef* Twin() const;

 private:
  friend class TBdxFieldDefs;
  TBdxFieldDefs* FOwner = nullptr;
  int FTwinIndex = -1;
  TBdxDataType FDataType = dtUnknown;
};

class TBdxFieldDefs {
 public:
  // Tied to the framework's definitions: every item gets a twin there.
  explicit TBdxFieldDefs(dbframework::TFieldDefs& Twins) : FTwins(Twins) {}
  // A new item; an auto-increment item starts with the default number format and an
  // enumeration with a sample value list.
  TBdxFieldDef& Add(const std::string& Name, TBdxDataType Type, int Size = 0,
                    bool Required = false);
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  TBdxFieldDef& operator[](int Index) const { return *FItems.at(static_cast<size_t>(Index)); }
  TBdxFieldDef* Find(const std::string& Name) const;

 private:
  friend class TBdxFieldDef;
  dbframework::TFieldDefs& FTwins;
  std::vector<std::unique_ptr<TBdxFieldDef>> FItems;
};

}  // namespace brindex::bdxdataset
