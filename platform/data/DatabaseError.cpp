#include "platform/data/DatabaseError.h"

#include <string>

namespace plat::data {

void DatabaseError(const std::string& Message) { throw EDatabaseError(Message); }

}  // namespace plat::data
