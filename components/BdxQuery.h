// The query component: BrindexSQL text handed to an engine statement through the statement
// operations of the handle interface, with named parameters, prepared on demand, executed,
// and opened as a dataset on the statement's result. States: unprepared (no statement
// handle) -> prepared -> open; an open of an unprepared query prepares, executes and
// unprepares again, keeping only the result's cursor. Every change of SQL closes and
// unprepares.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BdxDataSet.h"
#include "DBDataSource.h"
#include "DBParams.h"

namespace brindex::bdxquery {

class TBdxQuery;

// The statement's lines; every change (Clear, Add, SetText) tells the query.
class TBdxSQLLines {
 public:
  explicit TBdxSQLLines(TBdxQuery& Query) : FQuery(Query) {}
  void Clear();
  void Add(const std::string& Line);
  // Replaces all lines by Text split at line breaks.
  void SetText(const std::string& Text);
  // The lines joined with line breaks.
  std::string Text() const;
  int Count() const { return static_cast<int>(FLines.size()); }
  const std::string& operator[](int Index) const { return FLines.at(static_cast<size_t>(Index)); }

 private:
  TBdxQuery& FQuery;
  std::vector<std::string> FLines;
};

class TBdxQuery : public bdxdataset::TBdxDataSet {
 public:
  explicit TBdxQuery(dbframework::TComponent* AOwner = nullptr);
  ~TBdxQuery() override;

  TBdxSQLLines& SQL() { return FSQL; }
  // Assigns the lines only when their text differs (closing and unpreparing first).
  void SetSQL(const std::vector<std::string>& Lines);
  dbframework::TParams& Params() { return FParams; }
  void SetParams(const dbframework::TParams& Value);
  dbframework::TParam& ParamByName(const std::string& Name) { return FParams.ParamByName(Name); }
  bool ParamCheck = true;
  // A master whose fields give unbound parameters their values; a change of its row
  // reopens the query. A source linked back to this query is refused.
  dbframework::TDataSource* DataSource() const { return FMasterLink.DataSource(); }
  void SetDataSource(dbframework::TDataSource* Value);
  bool RequestLive = true;
  bool RequestStable = false;
  bool Local = true;
  bool UniDirectional = false;
  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value) { Value ? Prepare() : UnPrepare(); }
  int32_t RowsAffected() const { return FRowsAffected; }
  int32_t StatementHandle() const { return FStmtHandle; }
  // The text with ":name" markers as "?" (what the parameter parser derived).
  const std::string& ParsedText() const { return FParsedText; }

  void Prepare();
  void UnPrepare();
  void ExecSQL();
  bool CanModify() override { return TBdxDataSet::CanModify() && RequestLive; }
  dbframework::TDataSource* GetDataSource() const override { return DataSource(); }

 protected:
  std::unique_ptr<bdxdataset::TBdxTableHandle> OpenTableHandle() override;
  void InternalClose() override;

 private:
  friend class TBdxSQLLines;
  // A master data link: a new row or state of the master reopens the query.
  class TMasterLink : public dbframework::TDataLink {
   public:
    explicit TMasterLink(TBdxQuery& Query) : FQuery(Query) {}

   protected:
    void ActiveChanged() override { FQuery.MasterChanged(); }
    void DataSetChanged() override { FQuery.MasterChanged(); }
    void DataSetScrolled(int) override { FQuery.MasterChanged(); }

   private:
    TBdxQuery& FQuery;
  };

  void SQLChanged();
  void MasterChanged();
  void SetParamsFromMaster();
  void SendParams();
  [[noreturn]] void RaiseSyntaxError();
  void CheckText() const;

  TBdxSQLLines FSQL;
  dbframework::TParams FParams;
  TMasterLink FMasterLink;
  int32_t FStmtHandle = 0;
  bool FPrepared = false;
  int32_t FRowsAffected = 0;
  std::string FText;
  std::string FParsedText;
  bool FSettingText = false;
};

}  // namespace brindex::bdxquery
