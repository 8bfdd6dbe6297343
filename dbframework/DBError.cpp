// Raising the framework's database error.
#include "DBError.h"

#include "DBComponent.h"

namespace dbframework {

void DatabaseError(const std::string& Message, const TComponent* Component) {
  if (Component && !Component->Name().empty())
    throw EDatabaseError(Component->Name() + ": " + Message);
  throw EDatabaseError(Message);
}

}  // namespace dbframework
