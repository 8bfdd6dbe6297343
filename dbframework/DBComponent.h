// The smallest component model the framework needs: a name, an owner that knows the
// components it owns, and the loading/designing/destroying flags.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace dbframework {

enum TComponentStateFlag : unsigned { csLoading = 1, csDesigning = 2, csDestroying = 4 };

class TComponent {
 public:
  // The owner is not owned back: it only lists its components (for lookups by name).
  explicit TComponent(TComponent* AOwner = nullptr) : FOwner(AOwner) {
    if (FOwner) FOwner->FComponents.push_back(this);
  }
  virtual ~TComponent() {
    if (FOwner) std::erase(FOwner->FComponents, this);
    for (TComponent* child : FComponents) child->FOwner = nullptr;
  }
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  unsigned ComponentState = 0;

  const std::string& Name() const { return FName; }
  virtual void SetName(const std::string& Value) { FName = Value; }

  TComponent* Owner() const { return FOwner; }
  const std::vector<TComponent*>& Components() const { return FComponents; }
  bool Loading() const { return (ComponentState & csLoading) != 0; }
  bool Designing() const { return (ComponentState & csDesigning) != 0; }

 private:
  std::string FName;
  TComponent* FOwner;
  std::vector<TComponent*> FComponents;
};

}  // namespace dbframework
