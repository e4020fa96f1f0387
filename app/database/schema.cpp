#include "database/schema.h"

#include <stdexcept>

namespace tpos {

void createSchema(Db&) { throw std::logic_error("schema creation not built yet"); }
void upgradeSchema(Db&, int) { throw std::logic_error("schema upgrade not built yet"); }

}  // namespace tpos
