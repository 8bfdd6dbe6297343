// Connecting and disconnecting, and the registered datasets.
#include "DBConnection.h"

#include <algorithm>

#include "DBDataSet.h"

namespace dbframework {

// Setting the state the connection already has runs no events and calls neither DoConnect nor
// DoDisconnect.
void TCustomConnection::SetConnected(bool Value) {
  if (GetConnected() == Value) return;
  if (Value) {
    if (BeforeConnect) BeforeConnect(*this);
    DoConnect();
    if (AfterConnect) AfterConnect(*this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(*this);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(*this);
  }
}

void TCustomConnection::RegisterClient(TDataSet* DataSet) {
  if (std::find(FClients.begin(), FClients.end(), DataSet) == FClients.end())
    FClients.push_back(DataSet);
}

void TCustomConnection::UnRegisterClient(TDataSet* DataSet) {
  std::erase(FClients, DataSet);
}

void TCustomConnection::CloseDataSets() {
  // The bound is checked again on each pass, so a list shortened while a dataset closes is never
  // read past its end.
  for (size_t i = FClients.size(); i > 0; --i) {
    if (i <= FClients.size()) FClients[i - 1]->Close();
  }
}

}  // namespace dbframework
