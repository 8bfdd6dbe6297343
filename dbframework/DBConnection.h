// The connection component: a connected state with its events, the login prompt setting,
// and the datasets registered with it (closed when the connection goes down).
#pragma once

#include <functional>
#include <vector>

#include "DBComponent.h"

namespace dbframework {

class TDataSet;

class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
  ~TCustomConnection() override = default;

  bool Connected() { return GetConnected(); }
  // Connecting runs BeforeConnect, DoConnect, AfterConnect; disconnecting BeforeDisconnect,
  // DoDisconnect, AfterDisconnect. A failing DoConnect leaves the connection down.
  void SetConnected(bool Value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  bool LoginPrompt = false;

  std::function<void(TCustomConnection&)> BeforeConnect, AfterConnect, BeforeDisconnect,
      AfterDisconnect;

  // Datasets that use this connection, in the order they registered.
  void RegisterClient(TDataSet* DataSet);
  void UnRegisterClient(TDataSet* DataSet);
  int DataSetCount() const { return static_cast<int>(FClients.size()); }
  TDataSet* DataSets(int Index) const { return FClients.at(static_cast<size_t>(Index)); }

 protected:
  virtual bool GetConnected() = 0;
  virtual void DoConnect() = 0;
  virtual void DoDisconnect() = 0;
  // Closes every registered dataset, the last first.
  void CloseDataSets();

 private:
  std::vector<TDataSet*> FClients;
};

}  // namespace dbframework
